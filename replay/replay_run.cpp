#include "korvane/replay/replay_run.h"

#include <algorithm>
#include <limits>

namespace korvane::replay {

MinuteRange minute_range(const MinuteSeries& series, std::int64_t from_ts, std::int64_t to_ts) {
  const auto& bars = series.bars;
  const auto at = [&](std::int64_t ts) {
    return static_cast<std::size_t>(
        std::lower_bound(bars.begin(), bars.end(), ts,
                         [](const MinuteBar& b, std::int64_t t) { return b.ts < t; }) -
        bars.begin());
  };
  const MinuteRange r{at(from_ts), at(to_ts)};
  if (r.first >= r.end)
    throw ReplayError("no bars between " + utc_minute(from_ts) + " and " + utc_minute(to_ts));
  return r;
}

ReplayResult run_replay(const MinuteSeries& series, const IndicatorSeries& indicators,
                        const ReplayConfig& config) {
  ReplayResult result;
  ReplayAccount account(config, {config});
  result.equity.reserve(indicators.size());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr std::size_t kBandPeriod = 1;  // the chart's bands and EMA: the 15-minute evaluation's
  for (std::size_t k = 0; k < indicators.size(); ++k) {
    const MinuteBar& bar = series.bars[indicators.first() + k];
    InstrumentMinute minute;
    minute.bar = &bar;
    for (std::size_t p = 0; p < kBarPeriods.size(); ++p) minute.pass[p] = indicators.at(k, p);
    const bool going = account.step(bar.ts, {&minute, 1});
    const AccountSample& a = account.sample();
    EquitySample sample{bar.ts, bar.close, bar.low, a.equity_low, a.equity_close,
                        account.contracts(0), a.margin, nan, nan, nan};
    if (const IndicatorSnapshot* s = going ? minute.pass[kBandPeriod] : nullptr) {
      sample.band_middle = s->middle_v;
      sample.band_lower = s->lower_v;
      sample.ema144 = s->b144ema;
    }
    result.equity.push_back(sample);
    if (!going) break;
  }
  account.finish();
  result.summary = account.summary();
  result.trades = account.take_trades();
  result.parked = account.take_parked();
  result.refused = account.take_refused();
  return result;
}

ReplayResult run_replay(const MinuteSeries& series, std::int64_t from_ts, std::int64_t to_ts,
                        const ReplayConfig& config, const ReplayProgress& progress) {
  const MinuteRange range = minute_range(series, from_ts, to_ts);
  return run_replay(series, IndicatorSeries(series, range.first, range.end, progress), config);
}

}  // namespace korvane::replay
