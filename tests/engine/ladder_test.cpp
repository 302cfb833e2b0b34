// The ladder decision on its own: entry, thresholds, sizes, texts and the hand-off trigger.
#include "korvane/engine/ladder.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "korvane/engine/number_text.h"
#include "ladder_inputs.h"

namespace korvane {
namespace {

using testing::snapshot_at;
using testing::state_of;

InstrumentRules grid(const char* lot = "0.01", const char* tick = "0.001",
                     const char* min = "0.01") {
  return {"BTC-USDT-SWAP", lot, min, tick, "", "", ""};
}

std::optional<LadderAction> decide(const LadderState& state, const IndicatorSnapshot& s,
                                   double sz = 1.0, const InstrumentRules& rules = grid()) {
  return decide_ladder(state, s, sz, rules, "1m");
}

struct EntryCase {
  const char* name;
  double np_price, zqnp, b144ema, tmd, d1;
  bool enters;
};

void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

class EntryConditionTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(EntryConditionTest, DecidesBuy1OnlyWhenATermHoldsStrictly) {
  const EntryCase& c = GetParam();
  IndicatorSnapshot s;
  s.np_price = c.np_price;
  s.zqnp = c.zqnp;
  s.b144ema = c.b144ema;
  s.tmd = c.tmd;
  s.d1 = c.d1;
  EXPECT_EQ(entry_condition(s), c.enters);
  const auto action = decide(LadderState{}, s);
  ASSERT_EQ(action.has_value(), c.enters);
  if (c.enters) {
    EXPECT_EQ(action->kind, LadderActionKind::buy1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EntryConditionTest,
    ::testing::Values(
        EntryCase{"CrossBelowEma", 100.0, 100.4, 100.2, -0.002, -0.01, true},
        EntryCase{"PreviousCloseOnEma", 99.9, 100.0, 100.0, -0.02, -0.01, false},
        EntryCase{"PriceOnEma", 100.0, 100.4, 100.0, -0.02, -0.01, false},
        EntryCase{"BothAboveEma", 100.3, 100.4, 100.2, -0.02, -0.01, false},
        EntryCase{"FarBelowMiddleBand", 101.0, 100.5, 100.2, -0.034, -0.01, true},
        EntryCase{"ExactlyAtMiddleBandLimit", 101.0, 100.5, 100.2, -0.033, -0.01, false},
        EntryCase{"BelowLowerBand", 101.0, 100.5, 100.2, -0.01, 1e-12, true},
        EntryCase{"OnLowerBand", 101.0, 100.5, 100.2, -0.01, 0.0, false}),
    [](const auto& tc) { return std::string(tc.param.name); });

struct StepCase {
  const char* name;
  LadderState state;
  double np_price;
  std::optional<LadderActionKind> kind;
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class LadderStepTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(LadderStepTest, ComparesTheRatiosWithTheThresholds) {
  const StepCase& c = GetParam();
  const auto action = decide(c.state, snapshot_at(c.np_price));
  ASSERT_EQ(action.has_value(), c.kind.has_value());
  if (c.kind) {
    EXPECT_EQ(action->kind, *c.kind);
  }
}

using K = LadderActionKind;
INSTANTIATE_TEST_SUITE_P(
    Cases, LadderStepTest,
    ::testing::Values(
        // up = 0.005999999999999943: short of the threshold although the price reads 0.6 % up.
        StepCase{"State1Up0p6IsNotEnough", state_of(1, 100.0), 100.6, std::nullopt},
        StepCase{"State1Sell1", state_of(1, 100.0), 100.61, K::sell1},
        // down = 0.0040000000000000565.
        StepCase{"State1Buy2", state_of(1, 100.0), 99.6, K::buy2},
        StepCase{"State1Quiet", state_of(1, 100.0), 100.05, std::nullopt},
        StepCase{"State2Quiet", state_of(2, 100.0, 99.5), 100.12, std::nullopt},
        StepCase{"State2Sell2", state_of(2, 100.0, 99.5), 100.13, K::sell2},
        StepCase{"State2Buy3", state_of(2, 100.0, 99.5), 99.0, K::buy3},
        StepCase{"State3Quiet", state_of(3, 100.0, 99.5, 99.0), 98.5, std::nullopt},
        StepCase{"State3Sell3", state_of(3, 100.0, 99.5, 99.0), 99.7, K::sell3},
        StepCase{"State3HandOff", state_of(3, 100.0, 99.5, 99.0), 98.45, K::hand_off},
        // Each ratio exactly on its threshold (cost 1000.0): the tests are >=, not >.
        StepCase{"State1UpTie", state_of(1, 1000.0), 1006.0, K::sell1},
        StepCase{"State1DownTie", state_of(1, 1000.0), 996.0, K::buy2},
        StepCase{"State2UpTie", state_of(2, 1000.0, 1000.0), 1005.0, K::sell2},
        StepCase{"State2DownTie", state_of(2, 1000.0, 1000.0), 995.0, K::buy3},
        StepCase{"State3UpTie", state_of(3, 1000.0, 1000.0, 1000.0), 1005.0, K::sell3},
        StepCase{"State3DownTie", state_of(3, 1000.0, 1000.0, 1000.0), 993.0, K::hand_off},
        // A cost of 0 or less decides nothing, whatever the price.
        StepCase{"State1ZeroCost", state_of(1, 0.0), 50.0, std::nullopt},
        StepCase{"State2NegativeCost", state_of(2, -4.0, -1.0), -10.0, std::nullopt},
        StepCase{"State3ZeroCost", state_of(3, 0.0, 0.0, 0.0), 1.0, std::nullopt}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(LadderCost, WeighsTheRecordedPricesBySize) {
  EXPECT_EQ(cost_price(state_of(0, 100.0)), 0.0);
  EXPECT_EQ(cost_price(state_of(1, 100.0)), 100.0);
  EXPECT_EQ(cost_price(state_of(2, 100.0, 99.5)), 99.625);
  EXPECT_EQ(number_text(cost_price(state_of(3, 100.0, 99.5, 99.0))), "99.1923076923077");
}

struct ActionCase {
  LadderState state;
  double np_price;
  K kind;
  const char* side;
  int rung;
  int units;
  const char* size_at_0p1;
  const char* first_line;
  const char* result_label;
  int next_step;
};

TEST(LadderActions, CarryTheirSideSizeTextsAndNextState) {
  const IndicatorSnapshot entry{100.0, 100.4, 100.0, 99.0, 100.2, -0.01, 0.0};
  const std::vector<ActionCase> cases{
      {state_of(0, 7.0, 8.0, 9.0), 100.0, K::buy1, "buy", 1, 1, "0.1",
       "买入开多1: 100.0 | BTC-USDT-SWAP | 1m", "开多1结果: ", 1},
      {state_of(1, 100.0), 100.61, K::sell1, "sell", 1, 1, "0.1", "卖出平多1: 100.61",
       "平多1结果: ", 0},
      {state_of(1, 100.0), 99.5, K::buy2, "buy", 2, 3, "0.3", "买入开多2: 99.5",
       "开多2结果: ", 2},
      {state_of(2, 100.0, 99.5), 100.13, K::sell2, "sell", 2, 4, "0.4", "卖出平多2: 100.13",
       "平多2结果: ", 0},
      {state_of(2, 100.0, 99.5), 99.0, K::buy3, "buy", 3, 9, "0.9", "买入开多3: 99.0",
       "开多3结果: ", 3},
      {state_of(3, 100.0, 99.5, 99.0), 99.7, K::sell3, "sell", 3, 13, "1.3", "平多卖出价3: 99.7",
       "平多3结果: ", 0},
      {state_of(3, 100.0, 99.5, 99.0), 98.45, K::hand_off, "sell", 3, 13, "1.3",
       "挂单平多卖出价: 99.688", "算法单结果: ", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first_line);
    IndicatorSnapshot s = c.state.step == 0 ? entry : snapshot_at(c.np_price);
    const auto action = decide(c.state, s, 0.1);
    ASSERT_TRUE(action);
    EXPECT_EQ(action->kind, c.kind);
    EXPECT_EQ(action->side, c.side);
    EXPECT_EQ(action->rung, c.rung);
    EXPECT_EQ(action->units, c.units);
    EXPECT_EQ(action->size_text, c.size_at_0p1);
    EXPECT_EQ(action->first_line, c.first_line);
    EXPECT_EQ(action->result_label, c.result_label);
    EXPECT_EQ(action->conditional, c.kind == K::hand_off);
    EXPECT_EQ(action->tp_trigger_px, c.kind == K::hand_off ? "99.688" : "");
    EXPECT_EQ(action->next_state.step, c.next_step);
  }
}

TEST(LadderActions, RecordTheirPriceAndKeepTheOthers) {
  auto buy1 = decide(state_of(0, 7.0, 8.0, 9.0), IndicatorSnapshot{100.0, 100.4, 100.0, 99.0,
                                                                   100.2, -0.01, 0.0});
  ASSERT_TRUE(buy1);
  EXPECT_EQ(buy1->next_state.step0_price, 100.0);
  EXPECT_EQ(buy1->next_state.step1_price, 8.0);
  EXPECT_EQ(buy1->next_state.step2_price, 9.0);

  auto buy3 = decide(state_of(2, 100.0, 99.5), snapshot_at(99.0));
  ASSERT_TRUE(buy3);
  EXPECT_EQ(buy3->next_state.step2_price, 99.0);
  EXPECT_EQ(buy3->next_state.step1_price, 99.5);

  // Back in state 0 the finished cycle's prices stay until each step is entered again.
  auto hand_off = decide(state_of(3, 100.0, 99.5, 99.0), snapshot_at(98.45));
  ASSERT_TRUE(hand_off);
  EXPECT_EQ(hand_off->next_state.step, 0);
  EXPECT_EQ(hand_off->next_state.step0_price, 100.0);
  EXPECT_EQ(hand_off->next_state.step1_price, 99.5);
  EXPECT_EQ(hand_off->next_state.step2_price, 99.0);
}

TEST(LadderHandOff, TriggerSitsOnTheTickGrid) {
  EXPECT_EQ(number_text(tp_price(cost_price(state_of(3, 100.0, 99.5, 99.0)), "0.001")), "99.688");
  const auto low = decide(state_of(3, 0.0004, 0.0004, 0.0004), snapshot_at(0.0003), 1.0,
                          grid("1", "0.0000001", "1"));
  ASSERT_TRUE(low);
  ASSERT_EQ(low->kind, K::hand_off);
  EXPECT_EQ(low->tp_trigger_px, "0.000402");
  EXPECT_EQ(low->first_line, "挂单平多卖出价: 0.000402");
  const auto tenth = decide(state_of(3, 100.0, 99.5, 99.0), snapshot_at(98.45), 1.0, grid("1", "0.1"));
  ASSERT_TRUE(tenth);
  EXPECT_EQ(tenth->tp_trigger_px, "99.7");
}

TEST(LadderSizes, FollowTheLotGridAndFlagSizesBelowTheMinimum) {
  const auto buy2 = decide(state_of(1, 100.0), snapshot_at(99.5), 0.07, grid("0.1", "0.001", "0.1"));
  ASSERT_TRUE(buy2);
  EXPECT_EQ(buy2->size_text, "0.2");
  EXPECT_FALSE(buy2->below_min_size);
  const auto buy1 = decide(LadderState{}, IndicatorSnapshot{100.0, 100.4, 100.0, 99.0, 100.2, -0.01, 0.0},
                           0.07, grid("0.1", "0.001", "0.1"));
  ASSERT_TRUE(buy1);
  EXPECT_EQ(buy1->size_text, "0.1");
  EXPECT_FALSE(buy1->below_min_size);
  const auto tiny = decide(LadderState{}, IndicatorSnapshot{100.0, 100.4, 100.0, 99.0, 100.2, -0.01, 0.0},
                           0.3, grid("1", "0.001", "1"));
  ASSERT_TRUE(tiny);
  EXPECT_EQ(tiny->size_text, "0.0");
  EXPECT_TRUE(tiny->below_min_size);
}

// Rounding each k x sz on its own would sell 2 of the 1 + 2 contracts that sz 0.6 buys on lot 1.
TEST(LadderSizes, SellsCloseWhatTheCycleBought) {
  const InstrumentRules lot1 = grid("1", "0.001", "1");
  EXPECT_EQ(decide(state_of(1, 100.0), snapshot_at(99.5), 0.6, lot1)->size_text, "2.0");
  EXPECT_EQ(decide(state_of(2, 100.0, 99.5), snapshot_at(99.0), 0.6, lot1)->size_text, "5.0");
  EXPECT_EQ(decide(state_of(1, 100.0), snapshot_at(100.61), 0.6, lot1)->size_text, "1.0");
  EXPECT_EQ(decide(state_of(2, 100.0, 99.5), snapshot_at(100.13), 0.6, lot1)->size_text, "3.0");
  EXPECT_EQ(decide(state_of(3, 100.0, 99.5, 99.0), snapshot_at(99.7), 0.6, lot1)->size_text, "8.0");
  const auto hand_off = decide(state_of(3, 100.0, 99.5, 99.0), snapshot_at(98.45), 0.6, lot1);
  ASSERT_TRUE(hand_off);
  EXPECT_EQ(hand_off->kind, K::hand_off);
  EXPECT_EQ(hand_off->size_text, "8.0");
}

TEST(LadderSteps, NoPriceThatIsNotPositiveIsRecorded) {
  IndicatorSnapshot zero{};  // the lower-band term alone would enter
  zero.d1 = 1.0;
  EXPECT_FALSE(decide(LadderState{}, zero));
  IndicatorSnapshot negative = zero;
  negative.np_price = -5.0;
  EXPECT_FALSE(decide(LadderState{}, negative));
  EXPECT_FALSE(decide(state_of(1, 100.0), snapshot_at(-1.0)));
}

TEST(PeriodList, IsEvaluatedInThisOrder) {
  EXPECT_EQ(period_list, (std::vector<std::string>{"1m", "15m", "30m", "1H"}));
}

}  // namespace
}  // namespace korvane
