// The loss limits: each at, just above and just below its threshold, at each rung, and the
// breaker's latch and reset.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>

#include "korvane/engine/risk.h"

namespace korvane {
namespace {

using std::chrono::minutes;
using K = LadderActionKind;

const RiskTime kNow = std::chrono::hours(10);

// A cycle at `step` whose cost is 128 (every rung bought at 128), holding 4 contracts of 0.5.
RiskCycle cycle_at(int step) {
  RiskCycle c;
  c.state.step = step;
  c.state.step0_price = c.state.step1_price = c.state.step2_price = 128;
  c.contracts = 4;
  c.ct_val = 0.5;
  return c;
}

struct StopCase {
  const char* name;
  RiskSettings settings;
  int step;
  double last;
  bool stops;
  RiskRule rule;
};
std::ostream& operator<<(std::ostream& os, const StopCase& c) { return os << c.name; }

class RiskStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(RiskStop, FiresAtItsThreshold) {
  const StopCase& c = GetParam();
  RiskInput in;
  in.cycle = cycle_at(c.step);
  in.last_price = c.last;
  in.now = kNow;
  const RiskDecision d = decide_risk(c.settings, in);
  EXPECT_EQ(d.stop_cycle, c.stops);
  EXPECT_EQ(d.stop_rule, c.rule);
}

RiskSettings pct(double p) { RiskSettings s; s.stop_loss_pct = p; return s; }
RiskSettings usdt(double u) { RiskSettings s; s.max_cycle_loss_usdt = u; return s; }
RiskSettings both(double p, double u) { RiskSettings s = pct(p); s.max_cycle_loss_usdt = u; return s; }

// 25 % below 128 is 96; a loss of 20 USDT on 4 x 0.5 is a price of 118.
INSTANTIATE_TEST_SUITE_P(
    Limits, RiskStop,
    ::testing::Values(
        StopCase{"pct_at", pct(25), 1, 96, true, RiskRule::stop_loss_pct},
        StopCase{"pct_just_above", pct(25), 1, 96.01, false, RiskRule::none},
        StopCase{"pct_just_below", pct(25), 1, 95.99, true, RiskRule::stop_loss_pct},
        StopCase{"pct_at_rung_2", pct(25), 2, 96, true, RiskRule::stop_loss_pct},
        StopCase{"pct_at_rung_3", pct(25), 3, 95, true, RiskRule::stop_loss_pct},
        StopCase{"pct_in_state_0", pct(25), 0, 50, false, RiskRule::none},
        StopCase{"pct_off", RiskSettings{}, 3, 1, false, RiskRule::none},
        StopCase{"usdt_at", usdt(20), 1, 118, true, RiskRule::max_cycle_loss_usdt},
        StopCase{"usdt_just_above", usdt(20), 1, 118.25, false, RiskRule::none},
        StopCase{"usdt_just_below", usdt(20), 1, 117.75, true, RiskRule::max_cycle_loss_usdt},
        StopCase{"usdt_first_of_both", both(25, 20), 2, 117, true, RiskRule::max_cycle_loss_usdt},
        StopCase{"both_met_names_pct", both(25, 20), 2, 90, true, RiskRule::stop_loss_pct},
        StopCase{"no_price_no_stop", pct(25), 1, 0, false, RiskRule::none}),
    [](const auto& c) { return std::string(c.param.name); });

TEST(RiskStopPrice, IsTheHigherOfTheTwoLimits) {
  EXPECT_EQ(risk_stop_price(pct(25), cycle_at(1)), 96.0);
  EXPECT_EQ(risk_stop_price(usdt(20), cycle_at(1)), 118.0);
  EXPECT_EQ(risk_stop_price(both(25, 20), cycle_at(3)), 118.0);
  EXPECT_EQ(risk_stop_price(both(12.5, 100), cycle_at(3)), 112.0);
  EXPECT_EQ(risk_stop_price(pct(25), cycle_at(0)), std::nullopt);
  EXPECT_EQ(risk_stop_price(RiskSettings{}, cycle_at(2)), std::nullopt);
}

RiskSettings drawdown(double p, bool close_all = false) {
  RiskSettings s;
  s.max_drawdown_pct = p;
  s.drawdown_close_all = close_all;
  return s;
}

RiskDecision read(const RiskSettings& s, DrawdownBreaker b, std::optional<double> equity,
                  int step = 0) {
  RiskInput in;
  in.cycle = cycle_at(step);
  in.last_price = 127;
  in.equity = equity;
  in.breaker = b;
  in.now = kNow;
  return decide_risk(s, in);
}

TEST(RiskBreaker, TripsAtItsThresholdOnceAndLatches) {
  const RiskSettings s = drawdown(25);
  const DrawdownBreaker peak{1000, false};
  EXPECT_FALSE(read(s, peak, 750.5).breaker.tripped);
  const RiskDecision at = read(s, peak, 750);
  EXPECT_TRUE(at.breaker.tripped);
  EXPECT_TRUE(at.breached_now);
  EXPECT_DOUBLE_EQ(at.drawdown_pct, 25);
  EXPECT_EQ(at.buy_hold, RiskRule::max_drawdown_pct);
  for (K kind : {K::buy1, K::buy2, K::buy3}) EXPECT_FALSE(risk_allows(at, kind));
  for (K kind : {K::sell1, K::sell3, K::hand_off}) EXPECT_TRUE(risk_allows(at, kind));

  // Equity back above the threshold: still held, no second breach.
  const RiskDecision later = read(s, at.breaker, 990);
  EXPECT_TRUE(later.breaker.tripped);
  EXPECT_FALSE(later.breached_now);
  EXPECT_EQ(later.buy_hold, RiskRule::max_drawdown_pct);
  EXPECT_FALSE(later.stop_cycle);  // no close without drawdown_close_all
}

TEST(RiskBreaker, PeakFollowsTheHighestReadingAndAnUnreadEquityChangesNothing) {
  const RiskSettings s = drawdown(25);
  const RiskDecision first = read(s, DrawdownBreaker{}, 1000);
  EXPECT_EQ(first.breaker.peak, 1000);
  EXPECT_EQ(read(s, first.breaker, 1200).breaker.peak, 1200);
  EXPECT_EQ(read(s, first.breaker, 800).breaker.peak, 1000);
  const RiskDecision unread = read(s, DrawdownBreaker{1000, false}, std::nullopt);
  EXPECT_EQ(unread.breaker.peak, 1000);
  EXPECT_FALSE(unread.breaker.tripped);
  EXPECT_EQ(unread.buy_hold, RiskRule::none);
  // Off: nothing is kept.
  EXPECT_EQ(read(RiskSettings{}, DrawdownBreaker{}, 1000).breaker.peak, 0);
}

TEST(RiskBreaker, CloseAllStopsEveryOpenCycleWhileTripped) {
  const RiskSettings s = drawdown(25, true);
  const RiskDecision d = read(s, DrawdownBreaker{1000, true}, 900, 2);
  EXPECT_TRUE(d.stop_cycle);
  EXPECT_EQ(d.stop_rule, RiskRule::max_drawdown_pct);
  EXPECT_FALSE(read(s, DrawdownBreaker{1000, true}, 900, 0).stop_cycle);
  EXPECT_FALSE(read(s, DrawdownBreaker{1000, false}, 900, 2).stop_cycle);
}

TEST(RiskBreaker, ResetTakesTheEquityNowAsItsPeak) {
  EXPECT_EQ(reset_breaker(640).peak, 640);
  EXPECT_FALSE(reset_breaker(640).tripped);
  EXPECT_EQ(reset_breaker(std::nullopt).peak, 0);
  const RiskDecision after = read(drawdown(25), reset_breaker(640), 600);
  EXPECT_FALSE(after.breaker.tripped);
  EXPECT_EQ(after.buy_hold, RiskRule::none);
}

TEST(RiskCooldown, HoldsBuy1UntilItsEnd) {
  RiskSettings s;
  s.cooldown_minutes = 60;
  const auto end = cooldown_end(s, kNow, true);
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, kNow + minutes(60));
  EXPECT_EQ(cooldown_end(s, kNow, false), std::nullopt);
  s.cooldown_after_close = true;
  EXPECT_EQ(cooldown_end(s, kNow, false), kNow + minutes(60));
  EXPECT_EQ(cooldown_end(RiskSettings{}, kNow, true), std::nullopt);

  RiskInput in;
  in.cooldown_until = *end;
  for (auto [now, held] : {std::pair{*end - std::chrono::milliseconds(1), true},
                           std::pair{*end, false}, std::pair{*end + minutes(1), false}}) {
    in.now = now;
    const RiskDecision d = decide_risk(s, in);
    EXPECT_EQ(d.buy_hold == RiskRule::cooldown, held);
    EXPECT_EQ(risk_allows(d, K::buy1), !held);
    EXPECT_TRUE(risk_allows(d, K::buy2));
  }
}

TEST(RiskSettingsTest, OffByDefault) {
  EXPECT_FALSE(risk_enabled(RiskSettings{}));
  EXPECT_TRUE(risk_enabled(pct(8)));
  EXPECT_TRUE(risk_enabled(drawdown(10)));
  EXPECT_STREQ(risk_rule_name(RiskRule::cooldown), "cooldown_minutes");
}

}  // namespace
}  // namespace korvane
