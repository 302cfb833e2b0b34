// One ladder cycle on a short generated series, checked by hand: fills with slippage, fees, the
// hand-off parked and then filled, equity and drawdown.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "korvane/replay/replay_run.h"

namespace korvane::replay {
namespace {

constexpr std::int64_t t0 = 1793491200000;  // 2026-11-01 00:00 UTC

// A seeded walk that only rises (the EMA lags below it, so nothing enters), then a scripted fall
// of four closes and a rebound. 310 minutes: only the 1-minute period has 170 bars.
MinuteSeries cycle_series() {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> step(0.001, 0.01);
  std::vector<double> closes{100.0};
  while (closes.size() < 300) closes.push_back(closes.back() + step(rng));
  for (double c : {96.0, 95.6, 95.2, 94.6, 99.0}) closes.push_back(c);
  while (closes.size() < 310) closes.push_back(closes.back() + 0.05);
  MinuteSeries s;
  double open = closes.front();
  for (std::size_t i = 0; i < closes.size(); ++i) {
    const double c = closes[i];
    s.bars.push_back({t0 + static_cast<std::int64_t>(i) * minute_ms, open, std::max(open, c),
                      std::min(open, c), c, 5});
    open = c;
  }
  return s;
}

ReplayConfig config() {
  ReplayConfig c;
  c.rules = {"TEST-USDT-SWAP", "1", "1", "0.01", "10", "TEST", "live"};
  c.sz = 1;
  c.leverage = 20;  // the full ladder's margin fits in the equity
  c.equity = 1000;
  c.fee = 0.0005;
  c.slippage = 0.001;
  return c;
}

std::int64_t minute(int i) { return t0 + i * minute_ms; }

TEST(ReplayCycle, HandCheckedFillsFeesEquityAndHandOff) {
  const auto series = cycle_series();
  const auto r = run_replay(series, series.bars.front().ts, series.bars.back().ts + minute_ms, config());

  ASSERT_EQ(r.trades.size(), 5u);
  struct Expected {
    TradeKind kind;
    int minute;
    const char* size;
    double contracts, price, fee;
  };
  // Buys at the close x 1.001 on the tick grid (96.096 fills at 96.10); fee 0.0005 x contracts x
  // ctVal 10 x price.
  const Expected expected[] = {
      {TradeKind::buy1, 300, "1.0", 1, 96.10, 0.4805},
      {TradeKind::buy2, 301, "3.0", 3, 95.70, 1.4355},
      {TradeKind::buy3, 302, "9.0", 9, 95.30, 4.2885},
      // Cost of the ladder (9 x 95.2 + 3 x 95.6 + 96) / 13 = 95.3538..., x 1.005 on tick 0.01.
      {TradeKind::hand_off, 303, "13.0", 13, 95.83, 0},
      // The next minute's high 99.0 reaches the trigger; it fills there, without slippage.
      {TradeKind::parked_fill, 304, "", 13, 95.83, 6.22895},
  };
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r.trades[i].kind, expected[i].kind);
    EXPECT_EQ(r.trades[i].ts, minute(expected[i].minute));
    EXPECT_EQ(r.trades[i].size_text, expected[i].size);
    EXPECT_DOUBLE_EQ(r.trades[i].contracts, expected[i].contracts);
    EXPECT_NEAR(r.trades[i].price, expected[i].price, 1e-9);
    EXPECT_NEAR(r.trades[i].fee, expected[i].fee, 1e-9);
  }
  EXPECT_EQ(r.trades[3].trigger_text, "95.83");
  EXPECT_EQ(r.trades[0].period, "1m");
  // 13 x 95.83 against the fills' 1240.90, times ctVal 10.
  EXPECT_NEAR(r.trades[4].realised, 48.9, 1e-9);

  const auto& s = r.summary;
  EXPECT_EQ(s.cycles_started, 1);
  EXPECT_EQ(s.hand_offs, 1);
  EXPECT_EQ(s.parked_filled, 1);
  EXPECT_EQ(s.parked_open, 0);
  EXPECT_NEAR(s.fees, 0.4805 + 1.4355 + 4.2885 + 6.22895, 1e-9);
  EXPECT_NEAR(s.final_equity, 1036.46655, 1e-9);
  // Worst point: 13 contracts at minute 303's low of 94.6, against the starting 1000.
  EXPECT_NEAR(s.max_drawdown, 117.2045, 1e-9);
  EXPECT_EQ(s.max_drawdown_ts, minute(303));
  EXPECT_DOUBLE_EQ(s.max_contracts, 13);
  EXPECT_EQ(s.max_contracts_ts, minute(302));
  EXPECT_NEAR(s.max_margin, 618.8, 1e-9);  // 13 x 10 x 95.2 / 20
  EXPECT_TRUE(r.refused.empty());
  EXPECT_EQ(s.minutes_in_market, 5u);
  EXPECT_FALSE(s.liquidation_ts);

  ASSERT_EQ(r.parked.size(), 1u);
  EXPECT_EQ(r.parked[0].from_ts, minute(303));
  EXPECT_EQ(r.parked[0].filled_ts, minute(304));
  // After Buy 1: the fee and the slippage below the close.
  EXPECT_NEAR(r.equity[300].equity_close, 998.5195, 1e-9);
  EXPECT_NEAR(r.equity[303].equity_low, 882.7955, 1e-9);
}

TEST(ReplayCycle, LiquidationStopsTheRun) {
  auto series = cycle_series();
  ReplayConfig c = config();
  // The ladder's margin fits at 100x, its maintenance at 5 % (61.5 USDT for 13 contracts of 10
  // units at 94.6) does not: equity at minute 303's low is 182.80.
  c.equity = 300;
  c.leverage = 100;
  c.maintenance = 0.05;
  const auto r = run_replay(series, series.bars.front().ts, series.bars.back().ts + minute_ms, c);
  ASSERT_TRUE(r.summary.liquidation_ts);
  EXPECT_EQ(*r.summary.liquidation_ts, minute(303));
  EXPECT_EQ(r.trades.back().kind, TradeKind::liquidation);
  EXPECT_EQ(r.equity.back().ts, minute(303));
  EXPECT_LE(r.summary.liquidation_equity, r.summary.liquidation_maintenance);
}

// Liquidation is at equity <= maintenance: a long of 1 contract (ctVal 1) bought at 96 with 86 USDT
// and half the notional as maintenance has equity 86 + low - 96 against 0.5 x low, equal at a low
// of 20 exactly (10 = 10 in binary too).
struct LiquidationEdge {
  double low;
  bool liquidated;
  double equity, maintenance;  // at the low, when liquidated
};
void PrintTo(const LiquidationEdge& c, std::ostream* os) { *os << "low " << c.low; }

class ReplayLiquidationEdge : public ::testing::TestWithParam<LiquidationEdge> {};

TEST_P(ReplayLiquidationEdge, EquityAtTheLowEqualToMaintenanceLiquidates) {
  auto series = cycle_series();
  series.bars.resize(303);
  series.bars[301].low = GetParam().low;  // Buy 1 filled at minute 300's close, 96
  ReplayConfig c = config();
  c.rules.ct_val = "1";
  c.fee = 0;
  c.slippage = 0;
  c.equity = 86;
  c.maintenance = 0.5;
  const auto r = run_replay(series, series.bars.front().ts, series.bars.back().ts + minute_ms, c);
  ASSERT_GE(r.trades.size(), 1u);
  EXPECT_EQ(r.trades[0].kind, TradeKind::buy1);
  EXPECT_EQ(r.trades[0].ts, minute(300));
  EXPECT_EQ(r.summary.liquidation_ts == std::optional<std::int64_t>(minute(301)), GetParam().liquidated);
  if (GetParam().liquidated) {
    EXPECT_EQ(r.summary.liquidation_equity, GetParam().equity);
    EXPECT_EQ(r.summary.liquidation_maintenance, GetParam().maintenance);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplayLiquidationEdge,
                         ::testing::Values(LiquidationEdge{19.5, true, 9.5, 9.75},
                                           LiquidationEdge{20, true, 10, 10},
                                           LiquidationEdge{20.5, false, 0, 0}));

// A buy whose initial margin exceeds the free equity is refused as the exchange would (51008):
// no trade, and the ladder stays, so the next minute that meets the test asks again.
TEST(ReplayMargin, BuysBeyondTheFreeEquityAreRefusedAndTheLadderStays) {
  const auto series = cycle_series();
  ReplayConfig c = config();
  c.equity = 100;
  c.leverage = 10;
  const auto r = run_replay(series, series.bars.front().ts, series.bars.back().ts + minute_ms, c);
  ASSERT_EQ(r.trades.size(), 2u);
  EXPECT_EQ(r.trades[0].kind, TradeKind::buy1);  // 96.10 USDT of margin out of 100
  EXPECT_EQ(r.trades[1].kind, TradeKind::sell1);  // the rebound to 99 sells what Buy 1 bought
  EXPECT_EQ(r.trades[1].ts, minute(304));
  // Buy 2 asked at each falling close; at minute 301: 3 x 10 x 95.70 / 10 against equity
  // 100 - 0.4805 + 10 x (95.6 - 96.1) less the held contract's 95.6.
  ASSERT_EQ(r.refused.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r.refused[i].ts, minute(301 + static_cast<int>(i)));
    EXPECT_EQ(r.refused[i].kind, TradeKind::buy2);
    EXPECT_EQ(r.refused[i].size_text, "3.0");
    EXPECT_EQ(r.refused[i].period, "1m");
  }
  EXPECT_NEAR(r.refused[0].margin, 287.1, 1e-9);
  EXPECT_NEAR(r.refused[0].free, -1.0805, 1e-9);
  EXPECT_DOUBLE_EQ(r.summary.max_contracts, 1);
}

// The boundary: a margin equal to the free equity is accepted. Buy 1 of 1 contract (ctVal 1) at
// 96 on 1x, no fee, no slippage.
TEST(ReplayMargin, MarginEqualToTheFreeEquityIsAccepted) {
  const auto series = cycle_series();
  const struct {
    double equity;
    bool bought;
  } cases[] = {{96, true}, {95.99, false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.equity);
    ReplayConfig c = config();
    c.rules.ct_val = "1";
    c.fee = 0;
    c.slippage = 0;
    c.leverage = 1;
    c.equity = k.equity;
    const auto r = run_replay(series, minute(0), minute(301), c);
    EXPECT_EQ(!r.trades.empty() && r.trades[0].kind == TradeKind::buy1, k.bought);
    EXPECT_EQ(r.refused.size(), k.bought ? 0u : 1u);
  }
}

// The stricter fills. Minute 300 (Buy 1 at 96) spans 100 to 96; the hand-off's trigger 95.83 waits
// from minute 303, and minute 304's high is set to 95.85, two ticks past it.
struct FillCase {
  const char* name;
  FillModel fill;
  double buy1_price;                     // 96 x 1.001, plus half of the range 4 when "through"
  std::optional<int> parked_fill_minute;  // none: still waiting at 304
};
void PrintTo(const FillCase& c, std::ostream* os) { *os << c.name; }

class ReplayFill : public ::testing::TestWithParam<FillCase> {};

TEST_P(ReplayFill, TriggersAndMarketOrders) {
  auto series = cycle_series();
  series.bars[300].open = series.bars[300].high = 100;
  series.bars[304].high = 95.85;
  series.bars.resize(305);
  ReplayConfig c = config();
  c.fill = GetParam().fill;
  const auto r = run_replay(series, series.bars.front().ts, series.bars.back().ts + minute_ms, c);
  ASSERT_GE(r.trades.size(), 4u);
  EXPECT_EQ(r.trades[0].kind, TradeKind::buy1);
  EXPECT_NEAR(r.trades[0].price, GetParam().buy1_price, 1e-9);
  EXPECT_EQ(r.trades[3].kind, TradeKind::hand_off);
  ASSERT_EQ(r.parked.size(), 1u);
  if (GetParam().parked_fill_minute) {
    EXPECT_EQ(r.parked[0].filled_ts, minute(*GetParam().parked_fill_minute));
    EXPECT_EQ(r.trades.back().kind, TradeKind::parked_fill);
    EXPECT_NEAR(r.trades.back().price, 95.83, 1e-9);  // at the trigger, whatever the model
  } else {
    EXPECT_FALSE(r.parked[0].filled_ts);
    EXPECT_EQ(r.summary.parked_open, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplayFill,
    ::testing::Values(FillCase{"touch", {FillModel::Kind::touch, 0}, 96.10, 304},
                      FillCase{"through_0", {FillModel::Kind::through, 0}, 98.10, 304},
                      FillCase{"through_2", {FillModel::Kind::through, 2}, 98.10, 304},
                      FillCase{"through_3", {FillModel::Kind::through, 3}, 98.10, std::nullopt}),
    [](const ::testing::TestParamInfo<FillCase>& p) { return std::string(p.param.name); });

// Funding at the minute's open on what was held coming in: 4 contracts (Buy 1 and Buy 2) at
// minute 302, opening at 95.6, pay 4 x 10 x 95.6 x 0.001; the 13 parked at minute 304, opening at
// 94.6, receive 13 x 10 x 94.6 x 0.0005 at a negative rate; minute 100 holds nothing.
TEST(ReplayFunding, LongPaysAPositiveRateOnWhatItHolds) {
  const auto series = cycle_series();
  ReplayConfig c = config();
  const auto plain = run_replay(series, minute(0), minute(310), c);
  c.funding = {{minute(100), 0.01, false}, {minute(302), 0.001, true}, {minute(304), -0.0005, false}};
  const auto r = run_replay(series, minute(0), minute(310), c);
  EXPECT_NEAR(r.summary.funding, 3.824 - 6.149, 1e-9);
  EXPECT_EQ(r.summary.funding_times, 2);
  EXPECT_NEAR(r.summary.fallback_funding, 3.824, 1e-9);
  EXPECT_EQ(r.summary.fallback_funding_times, 1);
  EXPECT_EQ(r.summary.first_fallback_ts, minute(302));
  EXPECT_NEAR(r.summary.final_equity, plain.summary.final_equity - r.summary.funding, 1e-9);
  // Paid before the minute's low is marked.
  EXPECT_NEAR(r.equity[302].equity_low, plain.equity[302].equity_low - 3.824, 1e-9);
  EXPECT_EQ(r.trades.size(), plain.trades.size());
}

TEST(ReplayCycle, OnlyTheRangeIsReplayed) {
  const auto series = cycle_series();
  const auto r = run_replay(series, minute(250), minute(302), config());
  EXPECT_EQ(r.summary.bars, 52u);
  EXPECT_EQ(r.trades.size(), 2u);  // Buy 1 and Buy 2; Buy 3 falls after the range
  EXPECT_THROW(run_replay(series, minute(400), minute(500), config()), ReplayError);
}

// trades.csv names each kind of trade its own way.
TEST(TradeKindName, EveryKindHasItsOwnName) {
  std::set<std::string> names;
  for (int k = 0; k <= static_cast<int>(TradeKind::parked_stop); ++k)
    names.insert(trade_kind_name(static_cast<TradeKind>(k)));
  EXPECT_EQ(names.size(), static_cast<std::size_t>(TradeKind::parked_stop) + 1);
  EXPECT_EQ(names.count("?"), 0u);
}

}  // namespace
}  // namespace korvane::replay
