#include "korvane/replay/indicator_series.h"

#include <algorithm>
#include <limits>

#include "korvane/replay/minute_tables.h"

namespace korvane::replay {

// What calc_indicators gives on each period's closes, to the bit: the sums of the closed bars are
// taken again only when a bar starts, and the forming bar's close finishes them.
void IndicatorSeries::compute_minute(const MinuteTables& tables, Sums& sums, std::size_t k) {
  for (std::size_t p = 0; p < kBarPeriods.size(); ++p) {
    IndicatorSnapshot& slot = snapshots_[k * kBarPeriods.size() + p].snapshot;
    const auto closes = tables.closes(p);
    PeriodSums& period = sums[p];
    if (period.bars != tables.bar_count(p)) {
      period.bars = tables.bar_count(p);
      period.sums = IndicatorSums(closes);
    }
    if (const auto s = period.sums.snapshot(closes.back())) {
      slot = *s;
    } else {
      slot = IndicatorSnapshot{};
      slot.np_price = std::numeric_limits<double>::quiet_NaN();  // marks "no snapshot"
    }
  }
}

IndicatorSeries::IndicatorSeries(const MinuteSeries& series, std::size_t first, std::size_t end,
                                 const ReplayProgress& progress)
    : first_(first), minutes_(end > first ? end - first : 0) {
  snapshots_.resize(minutes_ * kBarPeriods.size());
  MinuteTables tables(series.bars);
  for (std::size_t i = 0; i < first; ++i) tables.advance(i);
  Sums sums;
  for (std::size_t k = 0; k < minutes_; ++k) {
    tables.advance(first + k);
    compute_minute(tables, sums, k);
    if (progress && k % 8192 == 0) progress(k, minutes_);
  }
  if (progress) progress(minutes_, minutes_);
}

IndicatorSeries::IndicatorSeries(std::size_t first, std::size_t end)
    : first_(first), minutes_(end > first ? end - first : 0) {
  snapshots_.resize(minutes_ * kBarPeriods.size());
}

namespace {

// Tables that hold at bars[start] what tables built from the series' first bar hold there. They
// start on a bar at the top of an hour (so also of every shorter period) about 200 hours back:
// the bars they keep are then whole, and once every period holds 200 of them the newest 200 are
// the same as the longer tables' ones. Short of that they start at the first bar.
MinuteTables warmed_tables(const std::vector<MinuteBar>& bars, std::size_t start) {
  constexpr std::int64_t kHourMs = 60 * minute_ms;
  constexpr std::int64_t kBack = (candle_limit + 2) * kHourMs;
  const auto on_the_hour = [](std::int64_t ts) { return ((ts % kHourMs) + kHourMs) % kHourMs == 0; };
  if (start < bars.size() && bars[start].ts - bars.front().ts > kBack) {
    const std::int64_t from_ts = bars[start].ts - kBack;
    auto j = static_cast<std::size_t>(
        std::lower_bound(bars.begin(), bars.begin() + static_cast<std::ptrdiff_t>(start), from_ts,
                         [](const MinuteBar& b, std::int64_t t) { return b.ts < t; }) -
        bars.begin());
    while (j < start && !on_the_hour(bars[j].ts)) ++j;
    if (j > 0 && j < start) {
      MinuteTables tables(bars, j);
      for (std::size_t i = j; i < start; ++i) tables.advance(i);
      if (tables.full()) return tables;
    }
  }
  MinuteTables tables(bars);
  for (std::size_t i = 0; i < start; ++i) tables.advance(i);
  return tables;
}

}  // namespace

void IndicatorSeries::compute(const MinuteSeries& series, std::size_t k_from, std::size_t k_to) {
  MinuteTables tables = warmed_tables(series.bars, first_ + k_from);
  Sums sums;
  for (std::size_t k = k_from; k < k_to && k < minutes_; ++k) {
    tables.advance(first_ + k);
    compute_minute(tables, sums, k);
  }
}

}  // namespace korvane::replay
