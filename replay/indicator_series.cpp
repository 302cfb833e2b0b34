#include "korvane/replay/indicator_series.h"

#include <limits>

#include "korvane/replay/minute_tables.h"

namespace korvane::replay {

IndicatorSeries::IndicatorSeries(const MinuteSeries& series, std::size_t first, std::size_t end,
                                 const ReplayProgress& progress)
    : first_(first), minutes_(end > first ? end - first : 0) {
  IndicatorSnapshot none;
  none.np_price = std::numeric_limits<double>::quiet_NaN();
  snapshots_.assign(minutes_ * kBarPeriods.size(), none);
  MinuteTables tables(series.bars);
  for (std::size_t i = 0; i < first; ++i) tables.advance(i);
  for (std::size_t k = 0; k < minutes_; ++k) {
    tables.advance(first + k);
    for (std::size_t p = 0; p < kBarPeriods.size(); ++p)
      if (const auto s = calc_indicators(tables.closes(p))) snapshots_[k * kBarPeriods.size() + p] = *s;
    if (progress && k % 8192 == 0) progress(k, minutes_);
  }
  if (progress) progress(minutes_, minutes_);
}

IndicatorSeries::IndicatorSeries(std::size_t first, std::size_t end)
    : first_(first), minutes_(end > first ? end - first : 0) {
  IndicatorSnapshot none;
  none.np_price = std::numeric_limits<double>::quiet_NaN();
  snapshots_.assign(minutes_ * kBarPeriods.size(), none);
}

void IndicatorSeries::compute(const MinuteSeries& series, std::size_t k_from, std::size_t k_to) {
  MinuteTables tables(series.bars);
  for (std::size_t i = 0; i < first_ + k_from; ++i) tables.advance(i);
  for (std::size_t k = k_from; k < k_to && k < minutes_; ++k) {
    tables.advance(first_ + k);
    for (std::size_t p = 0; p < kBarPeriods.size(); ++p)
      if (const auto s = calc_indicators(tables.closes(p))) snapshots_[k * kBarPeriods.size() + p] = *s;
  }
}

}  // namespace korvane::replay
