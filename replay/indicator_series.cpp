#include "korvane/replay/indicator_series.h"

#include <limits>

#include "korvane/replay/minute_tables.h"

namespace korvane::replay {

void IndicatorSeries::compute_minute(const MinuteTables& tables, std::size_t k) {
  for (std::size_t p = 0; p < kBarPeriods.size(); ++p) {
    IndicatorSnapshot& slot = snapshots_[k * kBarPeriods.size() + p].snapshot;
    if (const auto s = calc_indicators(tables.closes(p))) {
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
  for (std::size_t k = 0; k < minutes_; ++k) {
    tables.advance(first + k);
    compute_minute(tables, k);
    if (progress && k % 8192 == 0) progress(k, minutes_);
  }
  if (progress) progress(minutes_, minutes_);
}

IndicatorSeries::IndicatorSeries(std::size_t first, std::size_t end)
    : first_(first), minutes_(end > first ? end - first : 0) {
  snapshots_.resize(minutes_ * kBarPeriods.size());
}

void IndicatorSeries::compute(const MinuteSeries& series, std::size_t k_from, std::size_t k_to) {
  MinuteTables tables(series.bars);
  for (std::size_t i = 0; i < first_ + k_from; ++i) tables.advance(i);
  for (std::size_t k = k_from; k < k_to && k < minutes_; ++k) {
    tables.advance(first_ + k);
    compute_minute(tables, k);
  }
}

}  // namespace korvane::replay
