#include "korvane/engine/number_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>

namespace {

struct Case {
  double value;
  const char* text;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.text; }

class NumberTextTest : public ::testing::TestWithParam<Case> {};

TEST_P(NumberTextTest, MatchesTheFixedForm) {
  EXPECT_EQ(korvane::number_text(GetParam().value), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NumberTextTest,
    ::testing::Values(Case{1.0, "1.0"}, Case{100.0, "100.0"}, Case{12.5, "12.5"},
                      Case{0.1, "0.1"}, Case{0.1 + 0.2, "0.30000000000000004"},
                      Case{99.688, "99.688"}, Case{1e-05, "1e-05"}, Case{1.5e-05, "1.5e-05"},
                      Case{0.0001, "0.0001"}, Case{9999999999999998.0, "9999999999999998.0"},
                      Case{1e16, "1e+16"},
                      Case{1.7976931348623157e308, "1.7976931348623157e+308"},
                      Case{5e-324, "5e-324"}, Case{-3.5, "-3.5"}, Case{0.0, "0.0"},
                      Case{-0.0, "-0.0"}, Case{std::numeric_limits<double>::quiet_NaN(), "nan"},
                      Case{std::numeric_limits<double>::infinity(), "inf"},
                      Case{-std::numeric_limits<double>::infinity(), "-inf"},
                      Case{123456789012345.6, "123456789012345.6"}, Case{1e100, "1e+100"},
                      Case{0.00012, "0.00012"}, Case{1.3, "1.3"}));

TEST(NumberTextRoundTrip, RandomDoublesReadBackExactly) {
  std::mt19937_64 rng(20261224);
  for (int i = 0; i < 200000; ++i) {
    const double value = std::bit_cast<double>(rng());
    if (!std::isfinite(value)) continue;
    const std::string text = korvane::number_text(value);
    double back = 0;
    auto res = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(res.ec, std::errc()) << text;
    ASSERT_EQ(res.ptr, text.data() + text.size()) << text;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(value)) << text;
    const bool positional = text.find('e') == std::string::npos;
    const double mag = std::fabs(value);
    ASSERT_EQ(positional, mag == 0 || (mag >= 1e-4 && mag < 1e16)) << text;
    if (positional) {
      ASSERT_NE(text.find('.'), std::string::npos) << text;
    }
  }
}

}  // namespace
