#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <vector>

#include "korvane/engine/candles.h"
#include "korvane/engine/indicator_sums.h"
#include "korvane/engine/ladder.h"
#include "korvane/replay/minute_series.h"
#include "korvane/replay/minute_tables.h"

namespace korvane::replay {

using ReplayProgress = std::function<void(std::size_t done, std::size_t total)>;

// The indicators of one instrument at every replayed minute's close, for each period of
// kBarPeriods: what calc_indicators gives on the tables the live pass would read. They depend on
// the bars alone, never on the settings, so a sweep computes them once and every run reads them.
class IndicatorSeries {
 public:
  IndicatorSeries() = default;
  // The minutes [first, end) of `series`; the bars before `first` warm the tables up.
  IndicatorSeries(const MinuteSeries& series, std::size_t first, std::size_t end,
                  const ReplayProgress& progress = {});

  // The same minutes in pieces that may run side by side: the range with room for the snapshots,
  // then compute(series, k_from, k_to) for its minutes [k_from, k_to), each minute once, from any
  // thread (the pieces write apart). A minute is read only once computed. Each piece builds its
  // tables from far enough back that the snapshots are the constructor's.
  IndicatorSeries(std::size_t first, std::size_t end);
  void compute(const MinuteSeries& series, std::size_t k_from, std::size_t k_to);

  std::size_t first() const { return first_; }  // index of the first minute in the series
  std::size_t size() const { return minutes_; }
  // Minute k of the range (bars[first() + k]), period p; null with fewer than 170 rows.
  const IndicatorSnapshot* at(std::size_t k, std::size_t p) const {
    const IndicatorSnapshot& s = snapshots_[k * kBarPeriods.size() + p].snapshot;
    return s.np_price == s.np_price ? &s : nullptr;  // NaN marks "no snapshot"
  }

 private:
  std::size_t first_ = 0, minutes_ = 0;
  // Room for one snapshot, unwritten until its minute is computed: each piece's thread is the
  // first to touch its part of the range, so the pages are not all faulted in by one thread.
  union Slot {
    Slot() {}
    IndicatorSnapshot snapshot;
  };
  // Each period's running sums, kept while its forming bar moves (see IndicatorSums).
  struct PeriodSums {
    std::size_t bars = 0;  // bar_count() they were taken at; 0: none yet
    IndicatorSums sums;
  };
  using Sums = std::array<PeriodSums, kBarPeriods.size()>;
  void compute_minute(const MinuteTables& tables, Sums& sums, std::size_t k);
  std::vector<Slot> snapshots_;  // minute-major, kBarPeriods.size() per minute
};

}  // namespace korvane::replay
