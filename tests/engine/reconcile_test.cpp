#include "reconcile.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "korvane/engine/instrument_rules.h"

namespace {

using korvane::CycleEnd;
using korvane::HandOffAnswer;
using korvane::HandOffLookup;
using korvane::HandOffStatus;
using korvane::InstrumentRules;
using korvane::JournalHandOff;
using korvane::JournalOrder;
using korvane::JournalOutcome;
using korvane::LadderActionKind;
using korvane::LadderState;
using korvane::LookupAnswer;
using korvane::PendingLookup;
using korvane::ReconcileVerdict;
using nlohmann::json;

const std::string kBtc = "BTC-USDT-SWAP";

InstrumentRules rules(const std::string& lot = "0.01") {
  return {kBtc, lot, lot, "0.001", "0.01", "BTC", "live"};
}

const LadderState kState1{1, 100.0, 0, 0};
const LadderState kState2{2, 100.0, 99.5, 0};
const LadderState kState3{3, 100.0, 99.5, 99.0};

JournalHandOff hand_off(std::int64_t id, const std::string& sz = "13.0") {
  JournalHandOff h;
  h.id = id;
  h.algo_client_id = "t" + std::to_string(id);
  h.inst_id = kBtc;
  h.units = 13;
  h.sz = sz;
  h.trigger_px = "99.688";
  return h;
}

// ---- the pending orders ----

JournalOrder pending(LadderActionKind action, const std::string& side, const std::string& sz,
                     LadderState before, LadderState filled) {
  JournalOrder o;
  o.id = 7;
  o.order.client_id = "k7";
  o.order.inst_id = kBtc;
  o.order.action = action;
  o.order.side = side;
  o.order.sz = sz;
  o.order.state = before;
  o.order.filled_state = filled;
  return o;
}

struct PendingCase {
  const char* name;
  LadderState before;
  JournalOrder order;
  LookupAnswer answer;
  bool settled;
  JournalOutcome outcome;
  LadderState after;
  CycleEnd end;
  bool unresolved;
  const char* line;
};

class PendingTest : public ::testing::TestWithParam<PendingCase> {};

TEST_P(PendingTest, LookupDecidesTheRowAndTheLadder) {
  const PendingCase& c = GetParam();
  const auto d = korvane::decide_pending(kBtc, c.before, {{c.order, c.answer, "{\"x\":1}"}});
  EXPECT_EQ(d.unresolved, c.unresolved);
  ASSERT_EQ(d.settlements.size(), c.settled ? 1u : 0u);
  EXPECT_EQ(d.state.step, c.after.step);
  EXPECT_EQ(d.state.step0_price, c.after.step0_price);
  EXPECT_EQ(d.state.step2_price, c.after.step2_price);
  if (c.settled) {
    EXPECT_EQ(d.settlements[0].order_id, 7);
    EXPECT_EQ(d.settlements[0].outcome, c.outcome);
    EXPECT_EQ(d.settlements[0].cycle_end, c.end);
    EXPECT_EQ(d.settlements[0].state.step, c.after.step);
    EXPECT_EQ(d.settlements[0].reply, "{\"x\":1}");
  }
  ASSERT_EQ(d.lines.size(), 1u);
  EXPECT_EQ(d.lines[0], c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Reconcile, PendingTest,
    ::testing::Values(
        PendingCase{"found_buy1_opens", {}, pending(LadderActionKind::buy1, "buy", "1.0", {}, kState1),
                    LookupAnswer::found, true, JournalOutcome::accepted, kState1, CycleEnd::none, false,
                    "对账 BTC-USDT-SWAP: 未决订单 clOrdId k7 (开多1, sz 1.0) 交易所已受理，按成交记入，状态1，成本 100.0"},
        PendingCase{"found_sell2_ends_the_cycle", kState2,
                    pending(LadderActionKind::sell2, "sell", "4.0", kState2, {0, 100.0, 99.5, 0}),
                    LookupAnswer::found, true, JournalOutcome::accepted, {0, 100.0, 99.5, 0},
                    CycleEnd::sold, false,
                    "对账 BTC-USDT-SWAP: 未决订单 clOrdId k7 (平多2, sz 4.0) 交易所已受理，按成交记入，状态0"},
        PendingCase{"found_hand_off", kState3,
                    pending(LadderActionKind::hand_off, "sell", "13.0", kState3, {0, 100.0, 99.5, 99.0}),
                    LookupAnswer::found, true, JournalOutcome::accepted, {0, 100.0, 99.5, 99.0},
                    CycleEnd::handed_off, false,
                    "对账 BTC-USDT-SWAP: 未决订单 algoClOrdId k7 (算法单, sz 13.0) 交易所已受理，按成交记入，状态0"},
        PendingCase{"not_found_is_not_placed", kState1,
                    pending(LadderActionKind::buy2, "buy", "3.0", kState1, kState2),
                    LookupAnswer::not_found, true, JournalOutcome::not_placed, kState1, CycleEnd::none,
                    false, "对账 BTC-USDT-SWAP: 未决订单 clOrdId k7 (开多2, sz 3.0) 交易所不存在，记为未下达"},
        PendingCase{"ended_unfilled_leaves_the_ladder", kState1,
                    pending(LadderActionKind::buy2, "buy", "3.0", kState1, kState2),
                    LookupAnswer::ended_unfilled, true, JournalOutcome::rejected, kState1,
                    CycleEnd::none, false,
                    "对账 BTC-USDT-SWAP: 未决订单 clOrdId k7 (开多2, sz 3.0) 已结束未成交，阶梯不动"},
        PendingCase{"no_answer_holds_and_stays_pending", kState1,
                    pending(LadderActionKind::buy2, "buy", "3.0", kState1, kState2),
                    LookupAnswer::no_answer, false, JournalOutcome::pending, kState1, CycleEnd::none,
                    true, "对账 BTC-USDT-SWAP: 未决订单 clOrdId k7 (开多2, sz 3.0) 查询无应答，暂停该交易对"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- the position against what the journal accounts for ----

struct PositionCase {
  const char* name;
  LadderState state;
  std::vector<HandOffLookup> hand_offs;
  std::optional<std::string> position;
  double sz;
  std::string lot;
  ReconcileVerdict verdict;
  int step_after;
  std::vector<std::pair<std::int64_t, HandOffStatus>> changes;
  std::vector<std::string> lines;
};

class PositionTest : public ::testing::TestWithParam<PositionCase> {};

TEST_P(PositionTest, PositionAgainstTheJournal) {
  const PositionCase& c = GetParam();
  korvane::ReconcileInput in;
  in.inst_id = kBtc;
  in.state = c.state;
  in.hand_offs = c.hand_offs;
  in.long_position = c.position;
  in.sz = c.sz;
  in.rules = rules(c.lot);
  const auto d = korvane::reconcile_ladder(in);
  EXPECT_EQ(d.verdict, c.verdict);
  EXPECT_EQ(d.state.step, c.step_after);
  EXPECT_EQ(d.state.step0_price, c.state.step0_price) << "prices are kept";
  std::vector<std::pair<std::int64_t, HandOffStatus>> changes;
  for (const auto& h : d.hand_off_changes) changes.emplace_back(h.id, h.status);
  EXPECT_EQ(changes, c.changes);
  EXPECT_EQ(d.lines, c.lines);
  EXPECT_EQ(d.hold_reason.empty(), c.verdict != ReconcileVerdict::hold);
}

INSTANTIATE_TEST_SUITE_P(
    Reconcile, PositionTest,
    ::testing::Values(
        PositionCase{"new_folder_flat", {}, {}, "0", 1.0, "0.01", ReconcileVerdict::resume, 0, {},
                     {"接续 BTC-USDT-SWAP: 状态0，交易所多仓 0 张与日志一致"}},
        PositionCase{"equal_resumes", kState2, {}, "4", 1.0, "0.01", ReconcileVerdict::resume, 2, {},
                     {"接续 BTC-USDT-SWAP: 状态2，成本 99.625，交易所多仓 4 张与日志一致"}},
        // 1, 3 and 9 x 0.6 on lot 1 are 1, 2 and 5 contracts: state 2 holds 3.
        PositionCase{"equal_on_the_lot_grid", kState2, {}, "3", 0.6, "1", ReconcileVerdict::resume, 2,
                     {}, {"接续 BTC-USDT-SWAP: 状态2，成本 99.625，交易所多仓 3 张与日志一致"}},
        PositionCase{"larger_names_what_it_does_not_manage", kState2, {}, "5.5", 1.0, "0.01",
                     ReconcileVerdict::resume, 2, {},
                     {"接续 BTC-USDT-SWAP: 状态2，成本 99.625，交易所多仓 5.5 张，日志只记 4.0 张，多出的 1.5 张不归阶梯管理"}},
        PositionCase{"zero_closed_outside", kState3, {}, "0", 1.0, "0.01",
                     ReconcileVerdict::closed_outside, 0, {},
                     {"对账 BTC-USDT-SWAP: 交易所无多仓，日志所记 13.0 张已在阶梯之外平仓（手动、止盈或强平），从状态0开始"}},
        PositionCase{"smaller_holds", kState2, {}, "2", 1.0, "0.01", ReconcileVerdict::hold, 2, {},
                     {"暂停 BTC-USDT-SWAP: 交易所多仓 2 张少于日志所记 4.0 张（阶梯 4.0 张，止盈单 0.0 张），该交易对不再下单"}},
        PositionCase{"no_position_answer_holds", kState1, {}, std::nullopt, 1.0, "0.01",
                     ReconcileVerdict::hold, 1, {},
                     {"暂停 BTC-USDT-SWAP: 持仓查询无应答，无法对账，该交易对不下单"}},
        PositionCase{"live_hand_off_counts", kState1, {{hand_off(3), HandOffAnswer::live, ""}}, "14",
                     1.0, "0.01", ReconcileVerdict::resume, 1, {},
                     {"对账 BTC-USDT-SWAP: 止盈单 algoClOrdId t3 (sz 13.0, 触发价 99.688) 仍在等待",
                      "接续 BTC-USDT-SWAP: 状态1，成本 100.0，交易所多仓 14 张与日志一致"}},
        PositionCase{"unanswered_hand_off_still_counts", {}, {{hand_off(3), HandOffAnswer::no_answer, ""}},
                     "13", 1.0, "0.01", ReconcileVerdict::resume, 0, {},
                     {"对账 BTC-USDT-SWAP: 止盈单 algoClOrdId t3 (sz 13.0, 触发价 99.688) 查询无应答，仍按等待计",
                      "接续 BTC-USDT-SWAP: 状态0，交易所多仓 13 张与日志一致"}},
        PositionCase{"filled_hand_off_is_booked", kState1, {{hand_off(3), HandOffAnswer::filled, ""}},
                     "1", 1.0, "0.01", ReconcileVerdict::resume, 1, {{3, HandOffStatus::filled}},
                     {"对账 BTC-USDT-SWAP: 止盈单 algoClOrdId t3 (sz 13.0, 触发价 99.688) 已触发成交，记为已成交",
                      "接续 BTC-USDT-SWAP: 状态1，成本 100.0，交易所多仓 1 张与日志一致"}},
        PositionCase{"canceled_hand_off_leaves_units_uncovered", {},
                     {{hand_off(3), HandOffAnswer::ended, ""}}, "13", 1.0, "0.01",
                     ReconcileVerdict::resume, 0, {{3, HandOffStatus::gone}},
                     {"对账 BTC-USDT-SWAP: 止盈单 algoClOrdId t3 (sz 13.0, 触发价 99.688) 已取消或失败，其 13.0 张不再有止盈单保护",
                      "接续 BTC-USDT-SWAP: 状态0，交易所多仓 13 张，日志只记 0.0 张，多出的 13.0 张不归阶梯管理"}},
        PositionCase{"flat_with_a_waiting_hand_off_ends_it", {}, {{hand_off(3), HandOffAnswer::live, ""}},
                     "0", 1.0, "0.01", ReconcileVerdict::closed_outside, 0, {{3, HandOffStatus::gone}},
                     {"对账 BTC-USDT-SWAP: 止盈单 algoClOrdId t3 (sz 13.0, 触发价 99.688) 仍在等待",
                      "对账 BTC-USDT-SWAP: 交易所无多仓，日志所记 13.0 张已在阶梯之外平仓（手动、止盈或强平），从状态0开始"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- what an open cycle bought ----

JournalOrder bought(LadderActionKind action, int units, const std::string& sz, double unit_sz) {
  JournalOrder o;
  o.order.action = action;
  o.order.side = "buy";
  o.order.units = units;
  o.order.sz = sz;
  o.order.unit_sz = unit_sz;
  o.outcome = JournalOutcome::accepted;
  return o;
}

struct CycleCase {
  const char* name;
  LadderState state;
  std::vector<JournalOrder> rows;
  double sz_now;
  std::string lot;
  double unit_after;
  long long held_lots;
};

class CycleBookTest : public ::testing::TestWithParam<CycleCase> {};

TEST_P(CycleBookTest, FromTheCyclesOwnRows) {
  const CycleCase& c = GetParam();
  const auto book = korvane::cycle_book(c.state, c.rows, c.sz_now, rules(c.lot));
  EXPECT_EQ(book.unit_sz, c.unit_after);
  EXPECT_EQ(book.held_lots, c.held_lots);
}

INSTANTIATE_TEST_SUITE_P(
    Reconcile, CycleBookTest,
    ::testing::Values(
        CycleCase{"flat_takes_todays_size", {}, {}, 0.5, "0.01", 0.5, 0},
        CycleCase{"bought_at_one_resumed_at_a_half", kState2,
                  {bought(LadderActionKind::buy1, 1, "1.0", 1.0), bought(LadderActionKind::buy2, 3, "3.0", 1.0)},
                  0.5, "0.01", 1.0, 400},
        // Rows written before units were kept: Buy 1's size tells the unit.
        CycleCase{"version_two_rows_changed_size", kState2,
                  {bought(LadderActionKind::buy1, 1, "1.0", 0), bought(LadderActionKind::buy2, 3, "3.0", 0)},
                  0.5, "0.01", 1.0, 400},
        // 0.6 on lot 1 is 1 contract: the same size as the row, so today's unit stands.
        CycleCase{"version_two_rows_same_size_on_the_grid", kState2,
                  {bought(LadderActionKind::buy1, 1, "1", 0), bought(LadderActionKind::buy2, 3, "2", 0)},
                  0.6, "1", 0.6, 3},
        // An earlier program resized Buy 2 to the new setting: the cycle holds what was bought.
        CycleCase{"mixed_sizes_counted_as_bought", kState2,
                  {bought(LadderActionKind::buy1, 1, "1.0", 0), bought(LadderActionKind::buy2, 3, "1.5", 0)},
                  0.5, "0.01", 1.0, 250},
        // A rung with no row counts its units at the cycle's unit.
        CycleCase{"missing_rows_at_the_unit", kState3,
                  {bought(LadderActionKind::buy1, 1, "2.0", 2.0)}, 1.0, "0.01", 2.0, 2600},
        CycleCase{"step_out_of_range_holds_nothing", {7, 100.0, 0, 0}, {}, 1.0, "0.01", 1.0, 0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(CycleAfter, ABuyAddsWhatItBoughtAndStateZeroEmptiesIt) {
  korvane::InstrumentRules r = rules();
  korvane::LadderAction buy1;
  buy1.side = "buy";
  buy1.size_text = "1.0";
  buy1.unit_sz = 1.0;
  const korvane::CycleBook flat{0.5, 0};
  const auto opened = korvane::cycle_after(flat, {}, buy1, korvane::LadderOutcome::filled, kState1, 0.5, r);
  EXPECT_EQ(opened.unit_sz, 1.0);
  EXPECT_EQ(opened.held_lots, 100);
  korvane::LadderAction buy2 = buy1;
  buy2.size_text = "3.0";
  EXPECT_EQ(korvane::cycle_after(opened, kState1, buy2, korvane::LadderOutcome::not_filled, kState1, 0.5, r)
                .held_lots,
            100);
  const auto two = korvane::cycle_after(opened, kState1, buy2, korvane::LadderOutcome::filled, kState2, 0.5, r);
  EXPECT_EQ(two.held_lots, 400);
  korvane::LadderAction sell;
  sell.side = "sell";
  sell.size_text = "4.0";
  const auto sold = korvane::cycle_after(two, kState2, sell, korvane::LadderOutcome::filled, {}, 0.5, r);
  EXPECT_EQ(sold.unit_sz, 0.5);
  EXPECT_EQ(sold.held_lots, 0);
}

TEST(SizedToCycle, ASellSellsWhatTheCycleBought) {
  korvane::LadderAction sell;
  sell.side = "sell";
  sell.size_text = "2.0";
  sell.order_sz = "2.0";
  const auto resized = korvane::sized_to_cycle(sell, {1.0, 250}, rules());
  EXPECT_EQ(resized.size_text, "2.5");
  EXPECT_EQ(resized.order_sz, "2.5");
  korvane::LadderAction buy = sell;
  buy.side = "buy";
  EXPECT_EQ(korvane::sized_to_cycle(buy, {1.0, 250}, rules()).size_text, "2.0");
}

TEST(ReconcileStep, AStepNoRuleKnowsHolds) {
  korvane::ReconcileInput in;
  in.inst_id = kBtc;
  in.state = {5, 100.0, 0, 0};
  in.long_position = "1";
  in.sz = 1.0;
  in.rules = rules();
  const auto d = korvane::reconcile_ladder(in);
  EXPECT_EQ(d.verdict, ReconcileVerdict::hold);
  EXPECT_EQ(d.lines, std::vector<std::string>{
                         "暂停 BTC-USDT-SWAP: 交易日志中的档位 5 不在 0-3 之间，该交易对不再下单"});
}

// ---- the running check ----

struct RunningCase {
  const char* name;
  LadderState state;
  std::string position;
  ReconcileVerdict verdict;
  std::string line;
};

class RunningTest : public ::testing::TestWithParam<RunningCase> {};

TEST_P(RunningTest, GhostLadderBuysNoMore) {
  const RunningCase& c = GetParam();
  const auto check = korvane::check_running_position(
      kBtc, c.state, c.position, korvane::cycle_book(c.state, {}, 1.0, rules()), rules());
  EXPECT_EQ(check.verdict, c.verdict);
  EXPECT_EQ(check.line, c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Reconcile, RunningTest,
    ::testing::Values(
        RunningCase{"flat_ladder_needs_nothing", {}, "0", ReconcileVerdict::resume, ""},
        RunningCase{"held_units_there", kState2, "4", ReconcileVerdict::resume, ""},
        // A waiting take-profit's units sit in the same position.
        RunningCase{"more_is_fine", kState2, "17", ReconcileVerdict::resume, ""},
        RunningCase{"zeroed", kState2, "0", ReconcileVerdict::closed_outside,
                    "BTC-USDT-SWAP: 交易所多仓已为 0，本轮 (状态2，成本 99.625) 已在阶梯之外平仓，回到状态0，不再加仓"},
        RunningCase{"reduced", kState3, "4", ReconcileVerdict::hold,
                    "暂停 BTC-USDT-SWAP: 交易所多仓 4 张少于阶梯所持 13.0 张，该交易对不再下单"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- the readers ----

TEST(ReconcileReaders, HandOffReplies) {
  const std::vector<std::pair<json, HandOffAnswer>> cases = {
      {json::parse(R"({"code":"0","msg":"","data":[{"algoClOrdId":"t1","state":"live"}]})"), HandOffAnswer::live},
      {json::parse(R"({"code":"0","msg":"","data":[{"state":"effective"}]})"), HandOffAnswer::filled},
      {json::parse(R"({"code":"0","msg":"","data":[{"state":"canceled"}]})"), HandOffAnswer::ended},
      {json::parse(R"({"code":"0","msg":"","data":[{"state":"order_failed","failCode":"51008"}]})"), HandOffAnswer::ended},
      {json::parse(R"({"code":"0","msg":"","data":[]})"), HandOffAnswer::not_found},
      {json::parse(R"({"code":"51603","msg":"Order does not exist","data":[]})"), HandOffAnswer::not_found},
      {json::parse(R"({"msg":"Too Many Requests","code":"50011"})"), HandOffAnswer::no_answer},
      {json::parse(R"({"code":"0","msg":"","data":[{"state":"something new"}]})"), HandOffAnswer::no_answer},
  };
  for (const auto& [reply, answer] : cases)
    EXPECT_EQ(korvane::classify_hand_off_reply(reply), answer) << reply.dump();
}

TEST(ReconcileReaders, LongPositionOfOneInstrument) {
  const json all = json::parse(R"({"code":"0","msg":"","data":[
      {"instId":"ETH-USDT-SWAP","posSide":"long","mgnMode":"cross","pos":"7"},
      {"instId":"BTC-USDT-SWAP","posSide":"short","mgnMode":"cross","pos":"3"},
      {"instId":"BTC-USDT-SWAP","posSide":"long","mgnMode":"isolated","pos":"2"},
      {"instId":"BTC-USDT-SWAP","posSide":"long","mgnMode":"cross","pos":"4.50"}]})");
  EXPECT_EQ(korvane::long_position_text(all, kBtc), std::optional<std::string>("4.50"));
  EXPECT_EQ(korvane::long_position_text(all, "ETH-USDT-SWAP"), std::optional<std::string>("7"));
  EXPECT_EQ(korvane::long_position_text(all, "SOL-USDT-SWAP"), std::optional<std::string>("0"));
  EXPECT_EQ(korvane::long_position_text(json::parse(R"({"msg":"Invalid Sign","code":"50113"})"), kBtc),
            std::nullopt);
}

}  // namespace
