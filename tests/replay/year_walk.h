// A year of generated 1-minute bars after 200 hours of warm-up, walked as the benchmarks walk (the
// same steps, the year starting on 2026-01-01): at sz 1 on BTC's rules with 1000 USDT at 20x the
// ladder's hand-offs pile up into a liquidation.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>

#include "korvane/replay/minute_series.h"

namespace korvane::replay::testing {

inline constexpr std::size_t kYearWarmUp = 200 * 60;
inline constexpr std::size_t kYearMinutes = 525'600;
inline constexpr std::int64_t kYearFrom = 1767225600000;  // 2026-01-01 00:00 UTC: the year replayed
// The first bar, 200 hours before: the warm-up the program fetches before --from.
inline constexpr std::int64_t kYearStart = kYearFrom - static_cast<std::int64_t>(kYearWarmUp) * minute_ms;

inline MinuteSeries year_walk(unsigned seed = 3) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> step(-0.0015, 0.0015);
  MinuteSeries out;
  out.bars.reserve(kYearWarmUp + kYearMinutes);
  double close = 40000;
  for (std::size_t i = 0; i < kYearWarmUp + kYearMinutes; ++i) {
    const double open = close;
    close = open * (1 + step(rng));
    out.bars.push_back({kYearStart + static_cast<std::int64_t>(i) * minute_ms, open,
                        std::max(open, close) * 1.0002, std::min(open, close) * 0.9998, close, 3});
  }
  return out;
}

}  // namespace korvane::replay::testing
