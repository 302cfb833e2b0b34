// The indicator library is linked for real: check a band and an average against hand figures.
#include <ta_libc.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

std::vector<double> ramp(int n) {
  std::vector<double> v;
  for (int i = 1; i <= n; ++i) v.push_back(i);
  return v;
}

TEST(TaLib, BollingerBandsOfARamp) {
  const auto close = ramp(40);
  std::vector<double> upper(40), middle(40), lower(40);
  int beg = -1, count = -1;
  ASSERT_EQ(TA_BBANDS(0, 39, close.data(), 30, 2.0, 2.0, TA_MAType_SMA, &beg, &count,
                      upper.data(), middle.data(), lower.data()),
            TA_SUCCESS);
  EXPECT_EQ(beg, 29);
  EXPECT_EQ(count, 11);
  // Rows 0..29 hold 1..30: mean 15.5, population deviation sqrt((30^2 - 1) / 12).
  const double dev = std::sqrt((30.0 * 30.0 - 1.0) / 12.0);
  EXPECT_DOUBLE_EQ(middle[0], 15.5);
  EXPECT_NEAR(lower[0], 15.5 - 2 * dev, 1e-9);
  EXPECT_NEAR(upper[0], 15.5 + 2 * dev, 1e-9);
}

TEST(TaLib, EmaIsSeededOnTheFirst144Closes) {
  const auto close = ramp(150);
  std::vector<double> out(150);
  int beg = -1, count = -1;
  ASSERT_EQ(TA_EMA(0, 149, close.data(), 144, &beg, &count, out.data()), TA_SUCCESS);
  EXPECT_EQ(beg, 143);
  EXPECT_EQ(count, 7);
  EXPECT_DOUBLE_EQ(out[0], 72.5);                        // mean of 1..144
  EXPECT_DOUBLE_EQ(out[1], 72.5 + 2.0 / 145 * (145 - 72.5));  // one smoothing step: 73.5
}

TEST(TaLib, TooFewRowsGiveNoOutput) {
  const auto close = ramp(20);
  std::vector<double> out(20);
  int beg = -1, count = -1;
  ASSERT_EQ(TA_EMA(0, 19, close.data(), 144, &beg, &count, out.data()), TA_SUCCESS);
  EXPECT_EQ(count, 0);
}

}  // namespace
