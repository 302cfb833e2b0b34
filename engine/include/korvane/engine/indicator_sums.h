#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "korvane/engine/candles.h"

namespace korvane {

// TA-Lib's running sums for BBANDS(30, 2, 2, SMA) and EMA(144) over a table's closes, taken up to
// the row before its newest one, in TA-Lib's own order of operations. The snapshot for any newest
// close is then a few operations away and the same to the bit as calc_indicators over the whole
// table: a replay keeps one per period while only the forming bar moves.
class IndicatorSums {
 public:
  IndicatorSums() = default;
  // `closes` is the whole table, oldest first; its last close is the one that may move and is
  // not read. Fewer than min_indicator_rows closes give sums whose snapshot is none.
  explicit IndicatorSums(std::span<const double> closes);

  std::size_t rows() const { return rows_; }
  // What calc_indicators gives on the table with its newest close set to `close`.
  std::optional<IndicatorSnapshot> snapshot(double close) const;

 private:
  std::size_t rows_ = 0;
  double zqnp_ = 0;     // the close before the newest
  double sum_ = 0;      // the SMA's running total before the newest close is added
  double sum_sq_ = 0;   // the same for the squares the deviation uses
  double ema_ = 0;      // the EMA at the row before the newest
};

// The snapshot's fallbacks and distances from the three values at the newest row.
IndicatorSnapshot make_snapshot(double np_price, double zqnp, double middle_band, double lower_band,
                                double ema_value);

}  // namespace korvane
