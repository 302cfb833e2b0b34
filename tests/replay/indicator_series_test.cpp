// The replay's indicators keep each period's sums while its forming bar moves: every minute's
// snapshot must still be calc_indicators (TA-Lib) over the table the live pass would read there,
// to the bit, from the first minutes where the longer periods have too few bars.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>

#include "korvane/engine/candles.h"
#include "korvane/replay/indicator_series.h"
#include "korvane/replay/minute_tables.h"

namespace korvane::replay {
namespace {

constexpr std::int64_t kStart = 1767225600000;  // 2026-01-01 00:00 UTC

// A walk with spikes and runs of bridged minutes (one price, as the CSV reader fills a gap), long
// enough for the hour table to pass 170 and then 200 rows.
MinuteSeries walk_with_gaps(std::size_t minutes) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> step(-0.002, 0.002);
  MinuteSeries s;
  double close = 31000;
  for (std::size_t i = 0; i < minutes; ++i) {
    const double open = close;
    const bool bridged = i % 997 >= 960;
    if (!bridged) close = open * (1 + step(rng)) * (i % 1499 == 700 ? 1.08 : 1.0);
    s.bars.push_back({kStart + static_cast<std::int64_t>(i) * minute_ms, open, std::max(open, close),
                      std::min(open, close), close, bridged ? 0.0 : 5.0});
  }
  return s;
}

bool same_bits(const IndicatorSnapshot& a, const IndicatorSnapshot& b) {
  const double x[] = {a.np_price, a.zqnp, a.middle_v, a.lower_v, a.b144ema, a.d1, a.tmd};
  const double y[] = {b.np_price, b.zqnp, b.middle_v, b.lower_v, b.b144ema, b.d1, b.tmd};
  for (std::size_t i = 0; i < std::size(x); ++i)
    if (std::bit_cast<std::uint64_t>(x[i]) != std::bit_cast<std::uint64_t>(y[i])) return false;
  return true;
}

// Minute by minute against TA-Lib over the tables themselves.
void expect_talibs(const MinuteSeries& series, const IndicatorSeries& ind) {
  MinuteTables tables(series.bars);
  for (std::size_t i = 0; i < ind.first(); ++i) tables.advance(i);
  std::size_t snapshots[kBarPeriods.size()] = {};
  bool hour_full = false;  // the hour's table reached 200 rows inside the range
  for (std::size_t k = 0; k < ind.size(); ++k) {
    tables.advance(ind.first() + k);
    for (std::size_t p = 0; p < kBarPeriods.size(); ++p) {
      const auto want = calc_indicators(tables.closes(p));
      const IndicatorSnapshot* got = ind.at(k, p);
      ASSERT_EQ(want.has_value(), got != nullptr) << "minute " << k << " period " << kBarPeriods[p].name;
      if (!want) continue;
      ++snapshots[p];
      hour_full = hour_full || (p + 1 == kBarPeriods.size() &&
                               tables.closes(p).size() == static_cast<std::size_t>(candle_limit));
      ASSERT_TRUE(same_bits(*want, *got)) << "minute " << k << " period " << kBarPeriods[p].name;
    }
  }
  for (std::size_t p = 0; p < kBarPeriods.size(); ++p)
    EXPECT_GT(snapshots[p], 0u) << kBarPeriods[p].name;
  EXPECT_TRUE(hour_full);
}

TEST(IndicatorSeries, EveryMinuteIsTaLibsOnItsTables) {
  const auto series = walk_with_gaps(13000);
  expect_talibs(series, IndicatorSeries(series, 0, series.bars.size()));
  // A range that starts inside a forming hour, after a warm-up.
  expect_talibs(series, IndicatorSeries(series, 12345, series.bars.size()));
}

TEST(IndicatorSeries, PiecesStartingInsideABarGiveTheSameBits) {
  const auto series = walk_with_gaps(13000);
  IndicatorSeries pieces(100, series.bars.size());
  const std::size_t cuts[] = {0, 7, 1000, 6001, 10271, 12400, pieces.size()};
  for (std::size_t c = 0; c + 1 < std::size(cuts); ++c) pieces.compute(series, cuts[c], cuts[c + 1]);
  expect_talibs(series, pieces);
}

}  // namespace
}  // namespace korvane::replay
