#include "korvane/replay/portfolio_run.h"

#include <algorithm>
#include <limits>
#include <thread>

#include <sched.h>

#include "korvane/replay/replay_run.h"
#include "work_pool.h"

namespace korvane::replay {

unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

void compute_indicators(std::span<InstrumentData> data, std::int64_t from_ts, std::int64_t to_ts,
                        unsigned jobs, std::size_t piece_minutes) {
  std::vector<MinuteRange> ranges;
  ranges.reserve(data.size());
  for (const auto& d : data) ranges.push_back(minute_range(d.series, from_ts, to_ts));
  const std::size_t piece = std::max<std::size_t>(piece_minutes, 1);
  struct Piece {
    std::size_t instrument, from, to;
  };
  std::vector<Piece> pieces;
  for (std::size_t i = 0; i < data.size(); ++i) {
    data[i].indicators = IndicatorSeries(ranges[i].first, ranges[i].end);
    const std::size_t minutes = ranges[i].end - ranges[i].first;
    for (std::size_t k = 0; k < minutes; k += piece) pieces.push_back({i, k, std::min(minutes, k + piece)});
  }
  run_on_threads(pieces.size(), jobs, [&](std::size_t j) {
    const Piece& p = pieces[j];
    data[p.instrument].indicators.compute(data[p.instrument].series, p.from, p.to);
  });
}

namespace {

// Where instrument i's indicators put each minute: minute ts is bar first_ts + k minutes.
struct Track {
  const InstrumentData* data = nullptr;
  std::int64_t first_ts = 0, end_ts = 0;
  double booked = 0;      // realised less fees so far
  double peak = 0;        // best profit at a close
};

}  // namespace

PortfolioResult run_portfolio(std::span<const InstrumentData> data, const PortfolioConfig& config,
                              std::int64_t from_ts, std::int64_t to_ts, bool record) {
  const std::size_t n = data.size();
  PortfolioResult result;
  result.instruments.resize(n);
  std::vector<Track> tracks(n);
  std::int64_t start = std::numeric_limits<std::int64_t>::max();
  std::int64_t end = std::numeric_limits<std::int64_t>::min();
  for (std::size_t i = 0; i < n; ++i) {
    const IndicatorSeries& ind = data[i].indicators;
    Track& t = tracks[i];
    t.data = &data[i];
    if (ind.size() == 0) continue;
    t.first_ts = data[i].series.bars[ind.first()].ts;
    t.end_ts = t.first_ts + static_cast<std::int64_t>(ind.size()) * minute_ms;
    start = std::min(start, std::max(from_ts, t.first_ts));
    end = std::max(end, std::min(to_ts, t.end_ts));
  }

  ReplayAccount account(config.account, config.instruments);
  account.set_governor(config.governor);
  std::vector<InstrumentMinute> minute(n);
  std::size_t seen = 0;  // the account's trades already attributed
  if (record && end > start) result.equity.reserve(static_cast<std::size_t>((end - start) / minute_ms));
  for (std::int64_t ts = start; ts < end; ts += minute_ms) {
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) {
      const Track& t = tracks[i];
      InstrumentMinute& m = minute[i];
      m = {};
      if (ts < t.first_ts || ts >= t.end_ts) continue;
      const auto k = static_cast<std::size_t>((ts - t.first_ts) / minute_ms);
      m.bar = &t.data->series.bars[t.data->indicators.first() + k];
      for (std::size_t p = 0; p < kBarPeriods.size(); ++p) m.pass[p] = t.data->indicators.at(k, p);
      any = true;
    }
    if (!any) continue;

    // Each instrument's own profit at its low, with what it held coming in: the account's reading.
    for (std::size_t i = 0; i < n; ++i) {
      Track& t = tracks[i];
      if (!minute[i].bar) continue;
      const double at_low = t.booked + account.open_profit(i, minute[i].bar->low);
      InstrumentSummary& s = result.instruments[i];
      if (t.peak - at_low > s.max_drawdown) {
        s.max_drawdown = t.peak - at_low;
        s.max_drawdown_ts = ts;
      }
    }

    const bool going = account.step(ts, minute);

    // The trades this minute added, each to its instrument.
    const auto& trades = account.trades();
    for (; seen < trades.size(); ++seen) {
      const Trade& tr = trades[seen];
      InstrumentSummary& s = result.instruments[tr.instrument];
      ++s.trades;
      s.realised += tr.realised;
      s.fees += tr.fee;
      tracks[tr.instrument].booked += tr.realised - tr.fee;
    }

    for (std::size_t i = 0; i < n; ++i) {
      InstrumentSummary& s = result.instruments[i];
      const int step = account.ladder(i).step;
      s.deepest_rung = std::max(s.deepest_rung, step);
      if (step == 3) ++s.minutes_at_last_rung;
      if (minute[i].bar)
        tracks[i].peak =
            std::max(tracks[i].peak, tracks[i].booked + account.open_profit(i, minute[i].bar->close));
    }
    if (record) result.equity.push_back(account.sample());
    if (!going) break;
  }
  account.finish();

  for (std::size_t i = 0; i < n; ++i) {
    InstrumentSummary& s = result.instruments[i];
    s.governor_holds = account.governor_holds(i);
    // The last close it had in the range, as the account marks it.
    const Track& t = tracks[i];
    const std::int64_t last = std::min(end, t.end_ts) - minute_ms;
    if (t.data->indicators.size() > 0 && last >= t.first_ts) {
      const auto k = static_cast<std::size_t>((last - t.first_ts) / minute_ms);
      s.open_profit = account.open_profit(i, t.data->series.bars[t.data->indicators.first() + k].close);
    }
  }
  result.summary = account.summary();
  if (record) result.trades = account.take_trades();
  result.parked = account.take_parked();
  result.refused = account.take_refused();
  return result;
}

}  // namespace korvane::replay
