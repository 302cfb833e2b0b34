// The indicators by their last value against TA-Lib's whole-table run (calc_indicators), to the
// bit: long generated series, every table the candle endpoint could send along them (the first
// ones shorter than 200 rows), and the newest close moved as a forming bar moves it.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "korvane/engine/candles.h"
#include "korvane/engine/indicator_sums.h"

namespace korvane {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct SeriesCase {
  const char* name;
  std::vector<double> (*make)();
};

std::vector<double> walk(unsigned seed, std::size_t n, double start, double step_size) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> step(-step_size, step_size);
  std::vector<double> v;
  double close = start;
  for (std::size_t i = 0; i < n; ++i) v.push_back(close *= 1 + step(rng));
  return v;
}

std::vector<double> trend() {
  auto v = walk(1, 3000, 27000, 0.001);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] += 0.37 * static_cast<double>(i);
  return v;
}

std::vector<double> flat() {
  std::vector<double> v(1200, 0.1);  // not a binary fraction: the sums drift
  v.insert(v.end(), 1200, 64000.0);
  return v;
}

std::vector<double> spikes() {
  auto v = walk(2, 3000, 1.2345, 0.002);
  for (std::size_t i = 250; i < v.size(); i += 97) v[i] *= (i % 2 != 0) ? 40.0 : 0.025;
  return v;
}

// Missing minutes bridged by the last close: runs of one price inside a walk.
std::vector<double> gaps_bridged() {
  const auto w = walk(3, 2000, 0.004321, 0.003);
  std::vector<double> v;
  for (std::size_t i = 0; i < w.size(); ++i) {
    v.push_back(w[i]);
    if (i % 150 == 40) v.insert(v.end(), 10 + i % 90, w[i]);
  }
  return v;
}

// Prices so small that the deviation falls under TA-Lib's epsilon and is taken as zero.
std::vector<double> tiny_prices() { return walk(4, 1500, 3e-8, 0.01); }

std::vector<double> huge_prices() { return walk(5, 1500, 3e15, 0.004); }

// Non-finite closes never leave the candle reader, but the indicators take them as TA-Lib does.
std::vector<double> not_finite() {
  auto v = walk(6, 1500, 500, 0.002);
  v[300] = kNaN;
  v[700] = kInf;
  v[1100] = -kInf;
  v[1300] = kInf;
  v[1301] = kInf;
  return v;
}

const SeriesCase kCases[] = {
    {"trend", trend},           {"flat", flat},
    {"spikes", spikes},         {"gaps_bridged", gaps_bridged},
    {"tiny_prices", tiny_prices}, {"huge_prices", huge_prices},
    {"not_finite", not_finite},
};

std::string differs(const IndicatorSnapshot& want, const IndicatorSnapshot& got) {
  const std::pair<const char*, std::pair<double, double>> fields[] = {
      {"np_price", {want.np_price, got.np_price}}, {"zqnp", {want.zqnp, got.zqnp}},
      {"middle_v", {want.middle_v, got.middle_v}}, {"lower_v", {want.lower_v, got.lower_v}},
      {"b144ema", {want.b144ema, got.b144ema}},    {"d1", {want.d1, got.d1}},
      {"tmd", {want.tmd, got.tmd}},
  };
  std::string out;
  for (const auto& [name, v] : fields)
    if (std::bit_cast<std::uint64_t>(v.first) != std::bit_cast<std::uint64_t>(v.second))
      out += std::string(name) + " " + std::to_string(v.first) + " != " + std::to_string(v.second) + "; ";
  return out;
}

class IndicatorSumsAgainstTaLib : public ::testing::TestWithParam<SeriesCase> {};

TEST_P(IndicatorSumsAgainstTaLib, EveryTableGivesTaLibsBits) {
  const auto closes = GetParam().make();
  ASSERT_GT(closes.size(), 1000u);
  std::size_t compared = 0;
  for (std::size_t end = 1; end <= closes.size(); ++end) {
    // The candle endpoint's table at this bar: its 200 newest closes, fewer at the start.
    const std::size_t begin = end > 200 ? end - 200 : 0;
    const std::span<const double> table(closes.data() + begin, end - begin);
    const auto want = calc_indicators(table);
    const auto got = IndicatorSums(table).snapshot(table.back());
    ASSERT_EQ(want.has_value(), got.has_value()) << "rows " << table.size();
    if (!want) continue;
    ++compared;
    ASSERT_EQ(differs(*want, *got), "") << "table ending at bar " << end - 1;
  }
  EXPECT_GT(compared, 800u);
}

// The sums are taken before the forming bar's close is known: any newest close finishes them.
TEST_P(IndicatorSumsAgainstTaLib, FormingBarMovesOnTheSameSums) {
  const auto closes = GetParam().make();
  for (std::size_t end = 170; end <= closes.size(); end += 7) {
    const std::size_t begin = end > 200 ? end - 200 : 0;
    std::vector<double> table(closes.begin() + static_cast<std::ptrdiff_t>(begin),
                              closes.begin() + static_cast<std::ptrdiff_t>(end));
    const IndicatorSums sums(table);
    const double last = table.back();
    for (const double moved : {last, last * 1.003, last * 0.97, table[table.size() - 2], 0.0, kNaN}) {
      table.back() = moved;
      const auto want = calc_indicators(std::span<const double>(table));
      const auto got = sums.snapshot(moved);
      ASSERT_TRUE(want && got);
      ASSERT_EQ(differs(*want, *got), "") << "table ending at bar " << end - 1 << ", close " << moved;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Series, IndicatorSumsAgainstTaLib, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SeriesCase>& c) { return std::string(c.param.name); });

TEST(IndicatorSums, FewerThan170RowsGiveNoSnapshot) {
  const auto closes = trend();
  EXPECT_FALSE(IndicatorSums(std::span<const double>(closes.data(), 169)).snapshot(1.0));
  EXPECT_TRUE(IndicatorSums(std::span<const double>(closes.data(), 170)).snapshot(1.0));
  EXPECT_FALSE(IndicatorSums().snapshot(1.0));
}

}  // namespace
}  // namespace korvane
