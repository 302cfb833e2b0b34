// The order path on its own: one ladder decision through OrderExecutor against the fake exchange.
#include "order_executor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "fake_exchange.h"
#include "ladder_inputs.h"
#include "temp_dir.h"
#include "test_data.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeExchange;
using testing::state_of;
using Kind = ExchangeError::Kind;

constexpr const char* kBtc = "BTC-USDT-SWAP";

json fixture(const std::string& name) { return testing::test_data_json("okx/" + name); }

const InstrumentRules kRules{kBtc, "0.01", "0.01", "0.001", "0.01", "BTC", "live"};

IndicatorSnapshot at(double np_price, double d1 = -1) { return testing::snapshot_at(np_price, d1); }

enum class Decision { buy1, sell1, hand_off };

struct Decided {
  LadderState state;
  LadderAction action;
};

Decided decided(Decision d) {
  switch (d) {
    case Decision::buy1:
      return {state_of(0), *decide_ladder(state_of(0), at(100.0, 1), 1.0, kRules, "1m")};
    case Decision::sell1:
      return {state_of(1, 100.0), *decide_ladder(state_of(1, 100.0), at(100.61), 1.0, kRules, "1m")};
    case Decision::hand_off: {
      const LadderState s = state_of(3, 100.0, 99.5, 99.0);
      return {s, *decide_ladder(s, at(98.45), 1.0, kRules, "1m")};
    }
  }
  return {};
}

// What the order call does: a reply, or a failure of a kind.
struct Answer {
  std::optional<json> reply;
  Kind failure = Kind::no_reply;
};
Answer replied(json r) { return {std::move(r), Kind::no_reply}; }
Answer failed(Kind kind) { return {std::nullopt, kind}; }

struct ExecutorCase {
  const char* name;
  Decision decision;
  Answer answer;
  std::vector<json> lookups;        // the lookups' replies in turn; a string is a failed request
  std::vector<std::string> lines;   // after the first line; "ID" stands for the order's id label
  int step_after;
  std::size_t lookups_made;
  bool pause;
  std::vector<std::string> reads;   // the account reads after the order
};
void PrintTo(const ExecutorCase& c, std::ostream* os) { *os << c.name; }

class ExecutorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = std::make_unique<EngineLog>(
        dir_.path(), SecretMask({}),
        [this](const std::string& l) { lines_.push_back(l); }, nullptr, spdlog::source_loc{});
    executor_ = std::make_unique<OrderExecutor>(
        *fake_, *log_, false, [this](std::chrono::milliseconds d) { sleeps_.push_back(d); },
        AccountReads{[this] { reads_.push_back("position"); },
                     [this] { reads_.push_back("equity"); }});
  }

  testing::TempDir dir_;
  std::shared_ptr<FakeExchange> fake_ = std::make_shared<FakeExchange>();
  std::vector<std::string> lines_;
  std::vector<std::chrono::milliseconds> sleeps_;
  std::vector<std::string> reads_;
  std::unique_ptr<EngineLog> log_;
  std::unique_ptr<OrderExecutor> executor_;
};

class Executor : public ExecutorTest, public ::testing::WithParamInterface<ExecutorCase> {};

TEST_P(Executor, SendsOnceAndSettlesTheLadder) {
  const ExecutorCase& c = GetParam();
  const Decided d = decided(c.decision);
  const std::string order_op = d.action.conditional ? "algo_order" : "order";
  const std::string lookup_op = d.action.conditional ? "get_algo_order" : "get_order";
  const Answer answer = c.answer;
  fake_->queue(order_op, [answer](const json&) -> json {
    if (answer.reply) return *answer.reply;
    throw ExchangeError("POST /api/v5/trade/order: failed", answer.failure);
  });
  for (const auto& l : c.lookups) {
    if (l.is_string())
      fake_->queue_failure(lookup_op, l.get<std::string>());
    else
      fake_->queue_reply(lookup_op, l);
  }

  const LadderState after = executor_->execute(kBtc, "1m", d.state, d.action, kRules);

  const auto orders = fake_->calls(order_op);
  ASSERT_EQ(orders.size(), 1u);  // never sent again, whatever happened
  const char* id_field = d.action.conditional ? "algoClOrdId" : "clOrdId";
  const std::string id = orders[0].fields[id_field];
  EXPECT_TRUE(std::regex_match(id, std::regex("[A-Za-z0-9]{1,32}"))) << id;
  const auto lookups = fake_->calls(lookup_op);
  ASSERT_EQ(lookups.size(), c.lookups_made);
  for (const auto& l : lookups) EXPECT_EQ(l.fields[id_field], id);

  std::vector<std::string> expected{d.action.first_line};
  for (std::string line : c.lines) {
    if (const auto at = line.find("ID"); at != std::string::npos)
      line.replace(at, 2, std::string(id_field) + " " + id);
    expected.push_back(line);
  }
  EXPECT_EQ(lines_, expected);
  EXPECT_EQ(after.step, c.step_after);
  std::vector<std::chrono::milliseconds> sleeps;
  for (std::size_t i = 1; i < c.lookups_made; ++i) sleeps.push_back(1000ms);
  if (c.pause) sleeps.push_back(2000ms);
  EXPECT_EQ(sleeps_, sleeps);
  EXPECT_EQ(reads_, c.reads);
}

const json kAccepted = fixture("trade_order.json");
const json kAcceptedAlgo = fixture("trade_order_algo.json");
const json kMargin = fixture("trade_order_rejected_51008.json");
const json kNoPosition = fixture("trade_order_rejected_51169.json");
const json kInvalidSign = fixture("error_invalid_sign.json");
const json kFilled = fixture("trade_get_order_filled.json");
const json kNotFound = fixture("trade_get_order_not_found_51603.json");
const std::string kFailure = "boll_open error symbol=BTC-USDT-SWAP period=1m err=POST /api/v5/trade/order: failed";
const std::string kMarginLine =
    "订单被拒绝: sCode 51008 sMsg Order failed. Insufficient USDT margin in account";
const std::string kNoPositionLine =
    "订单被拒绝: sCode 51169 sMsg Order failed because you don't have any positions in this "
    "direction for this contract to reduce or close.";

INSTANTIATE_TEST_SUITE_P(
    Cases, Executor,
    ::testing::Values(
        ExecutorCase{"AcceptedBuy1Moves", Decision::buy1, replied(kAccepted), {},
                     {"开多1结果: " + kAccepted.dump()}, 1, 0, true, {}},
        ExecutorCase{"AcceptedSellReadsThePosition", Decision::sell1, replied(kAccepted), {},
                     {"平多1结果: " + kAccepted.dump()}, 0, 0, true, {"position"}},
        ExecutorCase{"AcceptedHandOffReadsPositionAndEquity", Decision::hand_off,
                     replied(kAcceptedAlgo), {}, {"算法单结果: " + kAcceptedAlgo.dump()}, 0, 0,
                     true, {"position", "equity"}},
        ExecutorCase{"RejectedStays", Decision::buy1, replied(kMargin), {},
                     {"开多1结果: " + kMargin.dump(), kMarginLine}, 0, 0, true, {}},
        ExecutorCase{"SellWithoutPositionEndsTheCycle", Decision::sell1, replied(kNoPosition), {},
                     {"平多1结果: " + kNoPosition.dump(), kNoPositionLine,
                      "无多仓可平，本轮结束: BTC-USDT-SWAP"},
                     0, 0, true, {}},
        ExecutorCase{"RefusedKeyIsNamed", Decision::buy1, replied(kInvalidSign), {},
                     {"开多1结果: " + kInvalidSign.dump(), "API 验证失败: 50113 Invalid Sign"}, 0,
                     0, true, {}},
        ExecutorCase{"LostReplyFoundByItsLookup", Decision::buy1, failed(Kind::no_reply),
                     {json("reset"), kFilled}, {kFailure, "订单查询结果: " + kFilled.dump()}, 1, 2,
                     true, {}},
        ExecutorCase{"LostReplyUnknownToTheExchange", Decision::buy1, failed(Kind::no_reply),
                     {kNotFound}, {kFailure, "订单未下达: BTC-USDT-SWAP ID"}, 0, 1, false, {}},
        ExecutorCase{"UnreadableReplyIsLookedUp", Decision::buy1, failed(Kind::unreadable_reply),
                     {kNotFound}, {kFailure, "订单未下达: BTC-USDT-SWAP ID"}, 0, 1, false, {}},
        ExecutorCase{"NotSentIsNotLookedUp", Decision::buy1, failed(Kind::not_sent), {},
                     {kFailure, "订单未下达: BTC-USDT-SWAP ID"}, 0, 0, false, {}},
        ExecutorCase{"RateRefusedIsNotLookedUp", Decision::sell1, failed(Kind::rate_refused), {},
                     {kFailure, "订单未下达: BTC-USDT-SWAP ID"}, 1, 0, false, {}},
        ExecutorCase{"HandOffWithoutAnswerStays", Decision::hand_off, failed(Kind::no_reply),
                     {json("reset"), json("reset"), json("reset")},
                     {kFailure, "订单结果未知: BTC-USDT-SWAP ID"}, 3, 3, false, {}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ExecutorTest, ABelowMinimumSizeIsNotSent) {
  const InstrumentRules coarse{kBtc, "1", "1", "0.1", "0.01", "BTC", "live"};
  const auto action = decide_ladder(state_of(0), at(100.0, 1), 0.3, coarse, "1m");
  ASSERT_TRUE(action && action->below_min_size);
  const LadderState after = executor_->execute(kBtc, "1m", state_of(0), *action, coarse);
  EXPECT_EQ(after.step, 0);
  EXPECT_TRUE(fake_->calls().empty());
  EXPECT_EQ(lines_, std::vector<std::string>{"下单数量低于最小值，未下单: BTC-USDT-SWAP sz 0.0 < minSz 1"});
  EXPECT_TRUE(sleeps_.empty());
}

TEST_F(ExecutorTest, TinySizesAndTriggersGoOutInPlainDecimal) {
  const InstrumentRules tiny{"PEPE-USDT-SWAP", "0.000001", "0.000001", "0.00000001", "1", "PEPE",
                             "live"};
  const LadderState s = state_of(3, 0.00005, 0.00005, 0.00005);
  const auto sell = decide_ladder(s, at(0.0000495), 0.000015, tiny, "1m");
  ASSERT_TRUE(sell && sell->kind == LadderActionKind::hand_off);
  executor_->execute("PEPE-USDT-SWAP", "1m", s, *sell, tiny);
  const auto buy = decide_ladder(state_of(0), at(0.00005, 1), 0.000015, tiny, "1m");
  ASSERT_TRUE(buy);
  executor_->execute("PEPE-USDT-SWAP", "1m", state_of(0), *buy, tiny);

  const auto algo = fake_->calls("algo_order");
  ASSERT_EQ(algo.size(), 1u);
  EXPECT_EQ(algo[0].fields["sz"], "0.000195");  // 13 units of 0.000015
  EXPECT_EQ(algo[0].fields["tpTriggerPx"], "0.00005025");
  const auto market = fake_->calls("order");
  ASSERT_EQ(market.size(), 1u);
  EXPECT_EQ(market[0].fields["sz"], "0.000015");
  // The log keeps number text.
  EXPECT_EQ(lines_.front(), "挂单平多卖出价: 5.025e-05");
}

TEST_F(ExecutorTest, ClientIdsAreUniqueLettersAndDigits) {
  std::set<std::string> ids;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = executor_->next_client_id();
    EXPECT_TRUE(std::regex_match(id, std::regex("[A-Za-z0-9]{1,32}"))) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 1000u);
}

}  // namespace
}  // namespace korvane
