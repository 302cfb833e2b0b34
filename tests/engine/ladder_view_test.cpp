// The ladder table's row, the triggers it shows and the "立即平仓" sell, from a ladder's state.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "korvane/engine/ladder.h"
#include "korvane/engine/ladder_view.h"
#include "ladder_inputs.h"

namespace korvane {
namespace {

using K = LadderActionKind;

InstrumentRules btc_like() { return {"BTC-USDT-SWAP", "0.01", "0.01", "0.1", "0.01", "BTC", "live"}; }
InstrumentRules one_contract_lot() {
  return {"PEPE-USDT-SWAP", "1", "1", "0.0000001", "1000", "PEPE", "live"};
}

// The worked example's prices.
const LadderState kState1{1, 100.0, 0, 0};
const LadderState kState2{2, 100.0, 99.5, 0};
const LadderState kState3{3, 100.0, 99.5, 99.0};

IndicatorSnapshot at(double price) { return testing::snapshot_at(price); }

// The prices the row shows are where the ladder acts: just past them it does, just short of them
// it does not.
TEST(LadderTriggers, AreWhereTheLadderActs) {
  for (const LadderState& state : {kState1, kState2, kState3}) {
    const auto t = ladder_triggers(state);
    ASSERT_TRUE(t) << state.step;
    const auto decided = [&](double price) -> std::optional<K> {
      const auto a = decide_ladder(state, at(price), 1.0, btc_like(), "1m");
      if (!a) return std::nullopt;
      return a->kind;
    };
    EXPECT_EQ(decided(t->next_price * (1 - 1e-9)), t->next) << state.step;
    EXPECT_EQ(decided(t->next_price * (1 + 1e-6)), std::nullopt) << state.step;
    EXPECT_NE(decided(t->take_profit * (1 + 1e-9)), std::nullopt) << state.step;
    EXPECT_EQ(decided(t->take_profit * (1 - 1e-6)), std::nullopt) << state.step;
  }
  EXPECT_EQ(ladder_triggers(LadderState{}), std::nullopt);
  EXPECT_EQ(ladder_triggers(LadderState{2, 0, 0, 0}), std::nullopt);
}

struct ViewCase {
  const char* name;
  LadderViewInput input;
  int rung;
  double contracts;
  std::optional<double> cost;
  std::optional<K> next;
  std::optional<double> next_price;
  std::optional<double> next_distance_pct;
  std::optional<double> take_profit;
  std::optional<double> take_profit_distance_pct;
  std::optional<double> pnl;
};

void PrintTo(const ViewCase& c, std::ostream* os) { *os << c.name; }

class LadderRow : public ::testing::TestWithParam<ViewCase> {};

void expect_near(const std::optional<double>& actual, const std::optional<double>& expected,
                 const char* what) {
  ASSERT_EQ(actual.has_value(), expected.has_value()) << what;
  if (expected) {
    EXPECT_NEAR(*actual, *expected, 1e-9) << what;
  }
}

TEST_P(LadderRow, FromTheLaddersOwnFigures) {
  const ViewCase& c = GetParam();
  const LadderView v = make_ladder_view(c.input);
  EXPECT_EQ(v.inst_id, c.input.inst_id);
  EXPECT_EQ(v.mode.mode, c.input.mode.mode);
  EXPECT_EQ(v.rung, c.rung);
  EXPECT_DOUBLE_EQ(v.contracts, c.contracts);
  EXPECT_EQ(v.next_action, c.next);
  expect_near(v.cost, c.cost, "cost");
  expect_near(v.next_price, c.next_price, "next price");
  expect_near(v.next_distance_pct, c.next_distance_pct, "next distance");
  expect_near(v.take_profit_price, c.take_profit, "take profit");
  expect_near(v.take_profit_distance_pct, c.take_profit_distance_pct, "take-profit distance");
  expect_near(v.unrealized_pnl, c.pnl, "pnl");
  EXPECT_EQ(v.hand_offs, c.input.hand_offs);
  EXPECT_DOUBLE_EQ(v.hand_off_contracts, c.input.hand_off_contracts);
  // The window puts the prices on this grid.
  EXPECT_EQ(v.tick_sz, c.input.rules ? c.input.rules->tick_sz : std::string());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LadderRow,
    ::testing::Values(
        // Cost 99.625; Buy 3 0.5 % under it, the take-profit 0.5 % over it; 4 x 0.01 BTC held.
        ViewCase{"rung2",
                 {"BTC-USDT-SWAP", {}, kState2, btc_like(), 1.0, 99.3, 0, 0},
                 2, 4.0, 99.625, K::buy3, 99.126875, (99.126875 - 99.3) / 99.3 * 100,
                 100.123125, (100.123125 - 99.3) / 99.3 * 100, (99.3 - 99.625) * 4 * 0.01},
        ViewCase{"rung1",
                 {"BTC-USDT-SWAP", {}, kState1, btc_like(), 1.0, 100.5, 0, 0},
                 1, 1.0, 100.0, K::buy2, 99.6, (99.6 - 100.5) / 100.5 * 100, 100.6,
                 (100.6 - 100.5) / 100.5 * 100, 0.5 * 0.01},
        // The last rung's next step is the hand-off.
        ViewCase{"rung3_with_a_waiting_hand_off",
                 {"BTC-USDT-SWAP", {LadderMode::take_profit_only, ""}, kState3, btc_like(), 1.0,
                  99.0, 1, 13.0},
                 3, 13.0, 1289.5 / 13, K::hand_off, 1289.5 / 13 * 0.993,
                 (1289.5 / 13 * 0.993 - 99.0) / 99.0 * 100, 1289.5 / 13 * 1.005,
                 (1289.5 / 13 * 1.005 - 99.0) / 99.0 * 100, (99.0 - 1289.5 / 13) * 13 * 0.01},
        // Sizes on the lot grid: 0.6 x (1 + 3) on a lot of 1 holds 1 + 2 contracts.
        ViewCase{"on_the_lot_grid",
                 {"PEPE-USDT-SWAP", {}, LadderState{2, 0.0005, 0.000498, 0}, one_contract_lot(),
                  0.6, std::nullopt, 0, 0},
                 2, 3.0, 0.0004985, K::buy3, 0.0004985 * 0.995, std::nullopt,
                 0.0004985 * 1.005, std::nullopt, std::nullopt},
        ViewCase{"no_cycle",
                 {"BTC-USDT-SWAP", {LadderMode::paused, "重启未对账"}, LadderState{0, 100.0, 99.5, 99.0},
                  btc_like(), 1.0, 98.0, 2, 26.0},
                 0, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                 std::nullopt, std::nullopt},
        // Without the rules nothing can be sized.
        ViewCase{"rules_unknown",
                 {"BTC-USDT-SWAP", {}, kState1, std::nullopt, 1.0, 100.5, 0, 0},
                 1, 0, 100.0, K::buy2, 99.6, (99.6 - 100.5) / 100.5 * 100, 100.6,
                 (100.6 - 100.5) / 100.5 * 100, std::nullopt}),
    [](const ::testing::TestParamInfo<ViewCase>& p) { return std::string(p.param.name); });

TEST(LadderModeNames, KeysReadBackAndTextsAreTheWindows) {
  for (const LadderMode m : {LadderMode::normal, LadderMode::take_profit_only, LadderMode::paused})
    EXPECT_EQ(ladder_mode_from_key(ladder_mode_key(m)), m);
  EXPECT_EQ(ladder_mode_from_key("PAUSED"), std::nullopt);
  EXPECT_STREQ(ladder_mode_text(LadderMode::take_profit_only), "只平不开");
  EXPECT_STREQ(ladder_mode_text(LadderMode::paused), "暂停");
}

TEST(CloseNowAction, SellsWhatTheCycleHolds) {
  struct Case {
    LadderState state;
    double sz;
    InstrumentRules rules;
    const char* size;
    K kind;
  };
  const Case cases[] = {
      {kState1, 1.0, btc_like(), "1.0", K::sell1},
      {kState2, 0.1, btc_like(), "0.4", K::sell2},
      {kState3, 1.0, btc_like(), "13.0", K::sell3},
      // 0.6 x 13 bought as 1 + 2 + 5 on a lot of 1: all eight are sold.
      {kState3, 0.6, one_contract_lot(), "8.0", K::sell3},
  };
  for (const Case& c : cases) {
    const auto a = close_now_action(c.state, c.sz, c.rules, 98.7);
    ASSERT_TRUE(a) << c.size;
    EXPECT_EQ(a->kind, c.kind);
    EXPECT_EQ(a->side, "sell");
    EXPECT_FALSE(a->conditional);
    EXPECT_EQ(a->size_text, c.size);
    EXPECT_EQ(a->next_state.step, 0);
    EXPECT_EQ(a->first_line, "立即平仓: " + c.rules.inst_id + " 档位 " +
                                 std::to_string(c.state.step) + " sz " + c.size + " 约 98.7");
  }
  EXPECT_EQ(close_now_action(LadderState{}, 1.0, btc_like(), 100.0), std::nullopt);
  EXPECT_EQ(close_now_action(kState1, 1.0, btc_like(), std::nullopt)->first_line,
            "立即平仓: BTC-USDT-SWAP 档位 1 sz 1.0");
}

}  // namespace
}  // namespace korvane
