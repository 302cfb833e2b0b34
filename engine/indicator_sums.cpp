#include "korvane/engine/indicator_sums.h"

#include <cmath>

namespace korvane {

namespace {

// TA-Lib's parameters as calc_indicators passes them, and its own constants.
constexpr int kBandPeriod = 30;
constexpr double kBandDeviations = 2.0;
constexpr int kEmaPeriod = 144;
constexpr double kEmaK = 2.0 / static_cast<double>(kEmaPeriod + 1);  // PER_TO_K
constexpr double kTaEpsilon = 0.00000000000001;                         // TA_EPSILON

}  // namespace

// Each loop below is the one in TA-Lib's source (INT_SMA, INT_stddev_using_precalc_ma, INT_EMA
// with the default compatibility) stopped one row short; this file is built without floating-point
// contraction, as TA-Lib is.
IndicatorSums::IndicatorSums(std::span<const double> closes) : rows_(closes.size()) {
  if (rows_ < min_indicator_rows) return;
  const std::size_t last = rows_ - 1;
  const double* x = closes.data();
  zqnp_ = x[last - 1];

  constexpr std::size_t lookback = kBandPeriod - 1;
  double total = 0;
  double total_sq = 0;
  for (std::size_t i = 0; i < lookback; ++i) {
    total += x[i];
    double sq = x[i];
    sq *= sq;
    total_sq += sq;
  }
  for (std::size_t i = lookback; i < last; ++i) {
    total += x[i];
    total -= x[i - lookback];
    double sq = x[i];
    sq *= sq;
    total_sq += sq;
    double trailing = x[i - lookback];
    trailing *= trailing;
    total_sq -= trailing;
  }
  sum_ = total;
  sum_sq_ = total_sq;

  double seed = 0.0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(kEmaPeriod); ++i) seed += x[i];
  double ema = seed / kEmaPeriod;
  for (std::size_t i = kEmaPeriod; i < last; ++i) ema = ((x[i] - ema) * kEmaK) + ema;
  ema_ = ema;
}

std::optional<IndicatorSnapshot> IndicatorSums::snapshot(double close) const {
  if (rows_ < min_indicator_rows) return std::nullopt;
  const double middle = (sum_ + close) / kBandPeriod;
  double sq = close;
  sq *= sq;
  double mean_sq = (sum_sq_ + sq) / kBandPeriod;
  mean_sq -= middle * middle;
  // TA-Lib's test, not mean_sq > 0: a NaN takes the square root and stays NaN.
  const double deviation = !(mean_sq < kTaEpsilon) ? std::sqrt(mean_sq) : 0.0;
  const double lower = middle - deviation * kBandDeviations;
  const double ema = ((close - ema_) * kEmaK) + ema_;
  return make_snapshot(close, zqnp_, middle, lower, ema);
}

IndicatorSnapshot make_snapshot(double np_price, double zqnp, double middle_band, double lower_band,
                                double ema_value) {
  IndicatorSnapshot s;
  s.np_price = np_price;
  s.zqnp = zqnp;
  s.middle_v = (std::isnan(middle_band) || middle_band == 0) ? s.np_price : middle_band;
  s.lower_v = std::isnan(lower_band) ? s.np_price : lower_band;
  s.b144ema = std::isnan(ema_value) ? s.np_price : ema_value;
  s.d1 = s.np_price != 0 ? (s.lower_v - s.np_price) / s.np_price : 0.0;
  s.tmd = s.middle_v != 0 ? (s.np_price - s.middle_v) / s.middle_v : 0.0;
  return s;
}

}  // namespace korvane
