// The evaluation pass through the real engine, with a scripted exchange and an injected sleep.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <regex>
#include <set>
#include <vector>

#include "korvane/engine/candles.h"
#include "fake_exchange.h"
#include "position_exchange.h"
#include "korvane/engine/korvane_engine.h"
#include "temp_dir.h"
#include "test_data.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::candle_reply;
using testing::cross_closes;
using testing::FakeExchange;
using testing::flat_closes;
using testing::TempDir;

const json kAcceptedOrder = json::parse(
    R"({"code":"0","msg":"","data":[{"clOrdId":"","ordId":"12345689","tag":"","ts":"1695190491421","sCode":"0","sMsg":""}],"inTime":"1695190491421339","outTime":"1695190491423240"})");
const json kRejectedOrder = json::parse(
    R"({"code":"1","msg":"All operations failed","data":[{"clOrdId":"","ordId":"","sCode":"51008","sMsg":"Order failed. Insufficient USDT margin in account","tag":""}]})");
const json kAcceptedAlgo = json::parse(
    R"({"code":"0","msg":"","data":[{"algoId":"12345689","clOrdId":"","algoClOrdId":"","sCode":"0","sMsg":"","tag":""}]})");
// A reply whose only row lacks its close: no table, and nothing to log.
const json kNoTable = json::parse(
    R"({"code":"0","msg":"","data":[["1700000000000","1","1","1","","1","1","1","0"]]})");
const std::regex kClientIdForm("[A-Za-z0-9]{1,32}");

// One engine on the fake exchange. start() runs on the test's own thread: the injected sleep
// stops the loop, so nothing waits for real.
class Desk {
 public:
  explicit Desk(std::vector<std::string> symbols, double sz = 1.0, json instruments = nullptr)
      : fake_(std::make_shared<FakeExchange>()) {
    if (!instruments.is_null()) fake_->always("instruments", std::move(instruments));
    fake_->always("order", kAcceptedOrder);
    fake_->always("algo_order", kAcceptedAlgo);
    fake_->always("balance", json::parse(R"({"code":"0","msg":"","data":[{"totalEq":"812.5"}]})"));
    fake_->always("candles", kNoTable);
    korvane::testing::answer_positions_from_orders(*fake_, kAcceptedOrder);
    EngineOptions options;
    options.clock = [this] { return now_; };
    options.client = fake_;
    options.log_dir = dir_.path();
    options.journal_path = dir_.path() / "korvane.db";
    options.sleep = [this](std::chrono::milliseconds d) {
      sleeps_.push_back(d);
      if (on_sleep_) on_sleep_(d);
    };
    engine_ = std::make_shared<KorvaneEngine>(
        "key", "secret", "passphrase", std::move(symbols), sz, 5,
        [this](const std::string& line) { lines_.push_back(line); }, [](double) {}, options);
    fake_->clear_calls();
    lines_.clear();
  }

  // Runs the loop for `passes` evaluation passes, then stops it during the next poll's sleep.
  void run_passes(int passes) {
    int polls = 0;
    if (!on_sleep_) {
      on_sleep_ = [this, passes, polls](std::chrono::milliseconds d) mutable {
        if (d == 3000ms && ++polls > passes) engine_->stop();
      };
    }
    engine_->start();
  }

  // The pass's own lines, without the loop's start and stop lines.
  std::vector<std::string> pass_lines() const {
    std::vector<std::string> out;
    for (const auto& l : lines_)
      if (l != "Korvane 策略开始运行" && l != "Korvane 策略已停止") out.push_back(l);
    return out;
  }

  std::vector<std::string> ops() const {
    std::vector<std::string> out;
    for (const auto& c : fake_->calls()) out.push_back(c.op);
    return out;
  }

  FakeExchange& fake() { return *fake_; }
  KorvaneEngine& engine() { return *engine_; }
  std::vector<std::chrono::milliseconds>& sleeps() { return sleeps_; }
  std::function<void(std::chrono::milliseconds)>& on_sleep() { return on_sleep_; }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  TempDir dir_;
  std::shared_ptr<FakeExchange> fake_;
  std::vector<std::string> lines_;
  std::vector<std::chrono::milliseconds> sleeps_;
  std::function<void(std::chrono::milliseconds)> on_sleep_;
  std::chrono::steady_clock::time_point now_{};
  std::shared_ptr<KorvaneEngine> engine_;

 public:
  void advance(std::chrono::seconds by) { now_ += by; }
};

// The orders sent, with their client ids taken out (checked on their own).
std::vector<json> sent_orders(const FakeExchange& fake, std::vector<std::string>* ids = nullptr) {
  std::vector<json> out;
  for (const auto& c : fake.calls()) {
    if (c.op != "order" && c.op != "algo_order") continue;
    json fields = c.fields;
    const char* id_field = c.op == "order" ? "clOrdId" : "algoClOrdId";
    if (ids != nullptr) ids->push_back(fields[id_field].get<std::string>());
    fields.erase(id_field);
    out.push_back(fields);
  }
  return out;
}

json market(const std::string& inst, const std::string& side, const std::string& sz) {
  return {{"instId", inst},    {"tdMode", "cross"}, {"tag", "7f0a93c6e1d4WXYZ"},
          {"posSide", "long"}, {"side", side},      {"ordType", "market"}, {"sz", sz}};
}

TEST(BollOpen, IndicatorsOfTheCrossClosesMeetOnlyTheCrossTerm) {
  const auto s = calc_indicators(*parse_candle_reply(candle_reply(cross_closes())));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->np_price, 100.0);
  EXPECT_EQ(s->zqnp, 100.4);
  EXPECT_GT(s->b144ema, 100.0);
  EXPECT_LT(s->b144ema, 100.4);
  EXPECT_GE(s->tmd, -0.033);
  EXPECT_LE(s->d1, 0.0);
}

// One cycle, evaluation by evaluation: pass 1 is rows 1-4 (1m, 15m, 30m, 1H), pass 2 rows 5-7;
// the last period of pass 2 reads no table.
struct WorkedRow {
  std::vector<double> closes;
  const char* op;  // "order", "algo_order" or "" for no action
  const char* side;
  const char* sz_at_1;
  const char* sz_at_0p1;
  const char* first_line;
  const char* result_label;
  int step_after;
};

class WorkedExample : public ::testing::TestWithParam<double> {};

TEST_P(WorkedExample, TradesOneCycleRowForRow) {
  const double sz = GetParam();
  const std::vector<WorkedRow> rows{
      {cross_closes(), "order", "buy", "1.0", "0.1", "买入开多1: 100.0 | BTC-USDT-SWAP | 1m",
       "开多1结果: ", 1},
      {flat_closes(100.05), "", "", "", "", "", "", 1},
      {flat_closes(99.5), "order", "buy", "3.0", "0.3", "买入开多2: 99.5",
       "开多2结果: ", 2},
      {flat_closes(100.12), "", "", "", "", "", "", 2},
      {flat_closes(99.0), "order", "buy", "9.0", "0.9", "买入开多3: 99.0", "开多3结果: ", 3},
      {flat_closes(98.5), "", "", "", "", "", "", 3},
      {flat_closes(98.45), "algo_order", "sell", "13.0", "1.3", "挂单平多卖出价: 99.688",
       "算法单结果: ", 0},
  };
  Desk desk({"BTC-USDT-SWAP"}, sz);
  for (const auto& row : rows) desk.fake().queue_reply("candles", candle_reply(row.closes));
  // Record the ladder as each evaluation leaves it: at the next candle read.
  std::vector<int> steps_seen;
  desk.fake().on("candles", [&](const json&) {
    steps_seen.push_back(desk.engine().ladder("BTC-USDT-SWAP").step);
    return kNoTable;
  });
  desk.run_passes(2);

  std::vector<std::string> expected_lines;
  std::vector<json> expected_orders;
  for (const auto& row : rows) {
    if (std::string(row.op).empty()) continue;
    expected_lines.push_back(row.first_line);
    const std::string size = sz == 1.0 ? row.sz_at_1 : row.sz_at_0p1;
    if (std::string(row.op) == "order") {
      expected_lines.push_back(row.result_label + kAcceptedOrder.dump());
      expected_orders.push_back(market("BTC-USDT-SWAP", row.side, size));
    } else {
      expected_lines.push_back(row.result_label + kAcceptedAlgo.dump());
      expected_lines.push_back("当前账户USDT权益：812.5 连续亏损次数：0");
      expected_orders.push_back({{"instId", "BTC-USDT-SWAP"},
                                 {"tdMode", "cross"},
                                 {"tag", "7f0a93c6e1d4WXYZ"},
                                 {"posSide", "long"},
                                 {"side", "sell"},
                                 {"ordType", "conditional"},
                                 {"sz", size},
                                 {"tpTriggerPx", "99.688"},
                                 {"tpOrdPx", "-1"}});
    }
  }
  EXPECT_EQ(desk.pass_lines(), expected_lines);

  std::vector<std::string> ids;
  EXPECT_EQ(sent_orders(desk.fake(), &ids), expected_orders);
  // Every order carries its own client id.
  ASSERT_EQ(ids.size(), 4u);
  for (const auto& id : ids) EXPECT_TRUE(std::regex_match(id, kClientIdForm)) << id;
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());

  // Candle reads, orders and the account reads after a fill, in the order they reach OKX; each
  // pass starts with the gate's read and the read of every position.
  EXPECT_EQ(desk.ops(),
            (std::vector<std::string>{
                "positions", "positions", "candles", "order", "candles", "candles", "order",
                "positions", "candles",                                 // pass 1
                "positions", "positions", "candles", "order", "positions", "candles", "candles",
                "algo_order", "positions", "balance", "candles",        // pass 2
                "positions"}));                                         // the stopped cycle
  const auto position_reads = desk.fake().calls("positions");
  EXPECT_EQ(position_reads[1].fields, (json{{"instType", "SWAP"}, {"instId", ""}}))
      << "one request for every swap position";
  const auto candles = desk.fake().calls("candles");
  ASSERT_EQ(candles.size(), 8u);
  EXPECT_EQ(candles[0].fields, (json{{"instId", "BTC-USDT-SWAP"}, {"bar", "1m"}, {"limit", "200"}}));
  EXPECT_EQ(candles[3].fields["bar"], "1H");
  EXPECT_EQ(candles[4].fields["bar"], "1m");

  EXPECT_EQ(desk.sleeps(), (std::vector<std::chrono::milliseconds>{3000ms, 2000ms, 2000ms, 3000ms,
                                                                   2000ms, 2000ms, 3000ms}));
  ASSERT_EQ(steps_seen.size(), 1u);  // only the last evaluation of pass 2 read past the queue
  EXPECT_EQ(steps_seen[0], 0);
  const LadderState after = desk.engine().ladder("BTC-USDT-SWAP");
  EXPECT_EQ(after.step, 0);
  EXPECT_EQ(after.step0_price, 100.0);
  EXPECT_EQ(after.step1_price, 99.5);
  EXPECT_EQ(after.step2_price, 99.0);
  EXPECT_EQ(desk.lines().back(), "Korvane 策略已停止");
}

INSTANTIATE_TEST_SUITE_P(Sizes, WorkedExample, ::testing::Values(1.0, 0.1));

// Rejections: the ladder stays (or, with no position to close, the cycle ends) and the pause
// still follows. Each case runs one pass of four evaluations.
struct RejectionCase {
  const char* name;
  std::vector<std::vector<double>> closes;  // one per evaluation; the rest read no table
  std::vector<json> order_replies;          // market orders, in turn
  json algo_reply;
  std::vector<std::string> last_lines;      // the pass's last lines
  int step_after;
};

void PrintTo(const RejectionCase& c, std::ostream* os) { *os << c.name; }

class Rejection : public ::testing::TestWithParam<RejectionCase> {};

TEST_P(Rejection, MovesTheLadderOnlyAsTheExchangeDid) {
  const RejectionCase& c = GetParam();
  Desk desk({"BTC-USDT-SWAP"});
  for (const auto& closes : c.closes) desk.fake().queue_reply("candles", candle_reply(closes));
  for (const auto& r : c.order_replies) desk.fake().queue_reply("order", r);
  desk.fake().always("algo_order", c.algo_reply);
  desk.run_passes(1);
  const auto lines = desk.pass_lines();
  ASSERT_GE(lines.size(), c.last_lines.size());
  EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(c.last_lines.size()), lines.end()),
            c.last_lines);
  EXPECT_EQ(desk.engine().ladder("BTC-USDT-SWAP").step, c.step_after);
  // Every order, accepted or not, is followed by its pause.
  const auto orders = desk.fake().count("order") + desk.fake().count("algo_order");
  EXPECT_EQ(std::count(desk.sleeps().begin(), desk.sleeps().end(), 2000ms),
            static_cast<long>(orders));
  EXPECT_EQ(desk.fake().count("get_order") + desk.fake().count("get_algo_order"), 0u);
}

const json kRejected51169 = testing::test_data_json("okx/trade_order_rejected_51169.json");
const std::string kMarginLine =
    "订单被拒绝: sCode 51008 sMsg Order failed. Insufficient USDT margin in account";
const std::string kNoPositionLine =
    "订单被拒绝: sCode 51169 sMsg Order failed because you don't have any positions in this "
    "direction for this contract to reduce or close.";

INSTANTIATE_TEST_SUITE_P(
    Cases, Rejection,
    ::testing::Values(
        RejectionCase{"Buy1", {cross_closes()}, {kRejectedOrder}, kAcceptedAlgo,
                      {"开多1结果: " + kRejectedOrder.dump(), kMarginLine}, 0},
        RejectionCase{"Buy2", {cross_closes(), flat_closes(99.5)}, {kAcceptedOrder, kRejectedOrder},
                      kAcceptedAlgo, {"开多2结果: " + kRejectedOrder.dump(), kMarginLine}, 1},
        RejectionCase{"Sell1", {cross_closes(), flat_closes(100.61)},
                      {kAcceptedOrder, kRejectedOrder}, kAcceptedAlgo,
                      {"平多1结果: " + kRejectedOrder.dump(), kMarginLine}, 1},
        RejectionCase{"HandOff",
                      {cross_closes(), flat_closes(99.5), flat_closes(99.0), flat_closes(98.45)},
                      {kAcceptedOrder, kAcceptedOrder, kAcceptedOrder},
                      kRejectedOrder,
                      {"算法单结果: " + kRejectedOrder.dump(), kMarginLine},
                      3},
        RejectionCase{"Sell1WithoutPosition", {cross_closes(), flat_closes(100.61)},
                      {kAcceptedOrder, kRejected51169}, kAcceptedAlgo,
                      {"平多1结果: " + kRejected51169.dump(), kNoPositionLine,
                       "无多仓可平，本轮结束: BTC-USDT-SWAP"},
                      0},
        RejectionCase{"HandOffWithoutPosition",
                      {cross_closes(), flat_closes(99.5), flat_closes(99.0), flat_closes(98.45)},
                      {kAcceptedOrder, kAcceptedOrder, kAcceptedOrder},
                      kRejected51169,
                      {"算法单结果: " + kRejected51169.dump(), kNoPositionLine,
                       "无多仓可平，本轮结束: BTC-USDT-SWAP"},
                      0}),
    [](const auto& p) { return std::string(p.param.name); });

// An order call without a reply: looked up by its client id, never sent again.
struct LookupCase {
  const char* name;
  std::vector<json> answers;  // one per lookup; a string plays a failed request
  std::string last_line;      // "" when the lookup's reply line ends the evaluation
  int step_after;
  std::size_t lookups;
  bool placed = false;  // placed but ended without a fill: paused after, yet the ladder stays
  bool held = false;    // its fate stays unknown: the instrument sends nothing more this run
};

void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

class LostReply : public ::testing::TestWithParam<LookupCase> {};

TEST_P(LostReply, TheLookupDecides) {
  const LookupCase& c = GetParam();
  Desk desk({"BTC-USDT-SWAP"});
  desk.fake().queue_failure("order", "Timeout was reached");
  for (const auto& a : c.answers) {
    if (a.is_string())
      desk.fake().queue_failure("get_order", a.get<std::string>());
    else
      desk.fake().queue_reply("get_order", a);
  }
  desk.fake().queue_reply("candles", candle_reply(cross_closes()));
  desk.run_passes(1);
  const auto orders = desk.fake().calls("order");
  ASSERT_EQ(orders.size(), 1u);  // sent once, whatever the lookup found
  const auto lookups = desk.fake().calls("get_order");
  ASSERT_EQ(lookups.size(), c.lookups);
  for (const auto& l : lookups) {
    EXPECT_EQ(l.fields["clOrdId"], orders[0].fields["clOrdId"]);
    EXPECT_EQ(l.fields["instId"], "BTC-USDT-SWAP");
  }
  const auto lines = desk.pass_lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], "boll_open error symbol=BTC-USDT-SWAP period=1m err=Timeout was reached");
  const std::string id = orders[0].fields["clOrdId"];
  const std::string last = c.held ? lines[lines.size() - 2] : lines.back();
  if (c.last_line.empty())
    EXPECT_EQ(last, "订单查询结果: " + c.answers.back().dump());
  else
    EXPECT_EQ(last, c.last_line + id);
  if (c.held) {
    EXPECT_EQ(lines.back(), "暂停 BTC-USDT-SWAP: 订单 clOrdId " + id + " 结果未知，该交易对不再下单");
    EXPECT_EQ(desk.engine().hold_reason("BTC-USDT-SWAP"), "订单 clOrdId " + id + " 结果未知");
  }
  EXPECT_EQ(desk.engine().ladder("BTC-USDT-SWAP").step, c.step_after);
  // Lookups 1 s apart; the pause only when the order is known to be placed.
  std::vector<std::chrono::milliseconds> expected{3000ms};
  for (std::size_t i = 1; i < c.lookups; ++i) expected.push_back(1000ms);
  if (c.step_after == 1 || c.placed) expected.push_back(2000ms);
  expected.push_back(3000ms);
  EXPECT_EQ(desk.sleeps(), expected);
}

const json kFilled = testing::test_data_json("okx/trade_get_order_filled.json");
const json kNotFound = testing::test_data_json("okx/trade_get_order_not_found_51603.json");
INSTANTIATE_TEST_SUITE_P(
    Cases, LostReply,
    ::testing::Values(
        LookupCase{"FoundFirstTime", {kFilled}, "", 1, 1},
        LookupCase{"FoundAfterTwoSilences", {json("reset"), json{{"code", "50013"}}, kFilled}, "",
                   1, 3},
        LookupCase{"DoesNotExist", {kNotFound}, "订单未下达: BTC-USDT-SWAP clOrdId ", 0, 1},
        LookupCase{"NoAnswer", {json("reset"), json("reset"), json("reset")},
                   "订单结果未知: BTC-USDT-SWAP clOrdId ", 0, 3, false, true},
        // The exchange has it, but nothing was bought: the ladder must not move.
        LookupCase{"CanceledUnfilled",
                   {testing::test_data_json("okx/trade_get_order_canceled_unfilled.json")},
                   "订单未成交: BTC-USDT-SWAP clOrdId ", 0, 1, true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(BollOpen, OutcomeUnknownCodesAreLookedUpToo) {
  Desk desk({"BTC-USDT-SWAP"});
  const json busy = json::parse(R"({"code":"50013","msg":"Systems are busy","data":[]})");
  desk.fake().queue_reply("order", busy);
  desk.fake().queue_reply("candles", candle_reply(flat_closes(100.0)));
  desk.fake().queue_reply("candles", candle_reply(cross_closes()));
  desk.fake().always("get_order", kFilled);
  desk.run_passes(1);
  EXPECT_EQ(desk.fake().count("order"), 1u);
  EXPECT_EQ(desk.fake().count("get_order"), 1u);
  EXPECT_EQ(desk.pass_lines(),
            (std::vector<std::string>{"买入开多1: 100.0 | BTC-USDT-SWAP | 15m",
                                      "开多1结果: " + busy.dump(),
                                      "订单查询结果: " + kFilled.dump()}));
  EXPECT_EQ(desk.engine().ladder("BTC-USDT-SWAP").step, 1);
}

// A reply that neither accepts nor refuses the order: it may be on the exchange, so it is looked
// up like a lost one, and no later evaluation sends it again unasked.
struct VerdictCase {
  const char* name;
  const char* reply;
};
void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.name; }

class ReplyWithoutVerdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(ReplyWithoutVerdict, IsLookedUp) {
  Desk desk({"BTC-USDT-SWAP"});
  const json reply = json::parse(GetParam().reply);
  desk.fake().queue_reply("order", reply);
  desk.fake().queue_reply("candles", candle_reply(cross_closes()));
  desk.fake().queue_reply("candles", candle_reply(cross_closes()));  // 15m: the entry again
  desk.fake().queue_reply("get_order", kNotFound);
  desk.run_passes(1);
  EXPECT_EQ(desk.fake().count("get_order"), 1u);
  const auto lines = desk.pass_lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], "开多1结果: " + reply.dump());
  EXPECT_EQ(lines[2].rfind("订单未下达: BTC-USDT-SWAP clOrdId ", 0), 0u) << lines[2];
  // Only once the exchange said it does not have it does the next evaluation buy.
  EXPECT_EQ(desk.fake().count("order"), 2u);
  EXPECT_EQ(desk.engine().ladder("BTC-USDT-SWAP").step, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyWithoutVerdict,
    ::testing::Values(VerdictCase{"NoRow", R"({"code":"0","msg":"","data":[]})"},
                      VerdictCase{"NoRowCode", R"({"code":"0","msg":"","data":[{"ordId":"1"}]})"},
                      VerdictCase{"NoCode", R"({})"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(BollOpen, TheHandOffIsLookedUpByItsAlgoClientId) {
  Desk desk({"BTC-USDT-SWAP"});
  for (const auto& c : {cross_closes(), flat_closes(99.5), flat_closes(99.0), flat_closes(98.45)})
    desk.fake().queue_reply("candles", candle_reply(c));
  desk.fake().queue_failure("algo_order", "Connection reset by peer");
  const json live = testing::test_data_json("okx/trade_get_order_algo_live.json");
  desk.fake().always("get_algo_order", live);
  desk.run_passes(1);
  const auto algo = desk.fake().calls("algo_order");
  ASSERT_EQ(algo.size(), 1u);
  const auto lookups = desk.fake().calls("get_algo_order");
  ASSERT_EQ(lookups.size(), 1u);
  EXPECT_EQ(lookups[0].fields["algoClOrdId"], algo[0].fields["algoClOrdId"]);
  EXPECT_EQ(desk.pass_lines().back(), "当前账户USDT权益：812.5 连续亏损次数：0");
  EXPECT_EQ(desk.engine().ladder("BTC-USDT-SWAP").step, 0);
}

TEST(BollOpen, SizesBelowTheMinimumAreNotSent) {
  Desk desk({"BTC-USDT-SWAP"}, 0.3, testing::instrument_reply("BTC-USDT-SWAP", "1", "1", "0.1"));
  desk.fake().queue_reply("candles", candle_reply(cross_closes()));
  desk.fake().queue_reply("candles", candle_reply(cross_closes()));
  desk.run_passes(1);
  EXPECT_EQ(desk.fake().count("order"), 0u);
  // Once a minute at most.
  EXPECT_EQ(desk.pass_lines(),
            std::vector<std::string>{"下单数量低于最小值，未下单: BTC-USDT-SWAP sz 0.0 < minSz 1"});
  EXPECT_EQ(desk.engine().ladder("BTC-USDT-SWAP").step, 0);
}

TEST(BollOpen, StopDuringAPauseEndsThePass) {
  Desk desk({"BTC-USDT-SWAP", "ETH-USDT-SWAP"});
  desk.fake().queue_reply("candles", candle_reply(cross_closes()));
  desk.on_sleep() = [&](std::chrono::milliseconds d) {
    if (d == 2000ms) desk.engine().stop();
  };
  desk.run_passes(1);
  EXPECT_EQ(desk.fake().count("candles"), 1u);
  EXPECT_EQ(desk.fake().count("order"), 1u);
  EXPECT_EQ(desk.lines().back(), "Korvane 策略已停止");
  EXPECT_EQ(desk.sleeps(), (std::vector<std::chrono::milliseconds>{3000ms, 2000ms}));
}

TEST(BollOpen, NotRunningReadsNothing) {
  Desk desk({"BTC-USDT-SWAP"});
  EXPECT_FALSE(desk.engine().boll_open());
  EXPECT_TRUE(desk.fake().calls().empty());
  EXPECT_TRUE(desk.lines().empty());
}

TEST(BollOpen, StateCarriesFromOnePeriodToTheNext) {
  Desk desk({"BTC-USDT-SWAP"});
  desk.fake().queue_reply("candles", candle_reply(cross_closes()));
  desk.fake().queue_reply("candles", candle_reply(flat_closes(99.6)));  // 15m: state 1 already
  desk.run_passes(1);
  EXPECT_EQ(desk.pass_lines(),
            (std::vector<std::string>{"买入开多1: 100.0 | BTC-USDT-SWAP | 1m",
                                      "开多1结果: " + kAcceptedOrder.dump(), "买入开多2: 99.6",
                                      "开多2结果: " + kAcceptedOrder.dump()}));
  EXPECT_EQ(desk.engine().ladder("BTC-USDT-SWAP").step, 2);
}

TEST(BollOpen, EachInstrumentHasItsOwnLadder) {
  Desk desk({"BTC-USDT-SWAP", "ETH-USDT-SWAP"});
  desk.fake().on("candles", [](const json& f) {
    const std::string inst = f["instId"], bar = f["bar"];
    if (inst == "BTC-USDT-SWAP" && bar == "1m") return candle_reply(cross_closes());
    // 0.61 % above BTC's entry: a shared ladder would sell ETH here.
    if (inst == "ETH-USDT-SWAP" && bar == "1m") return candle_reply(flat_closes(100.61));
    if (inst == "ETH-USDT-SWAP" && bar == "15m") return candle_reply(cross_closes());
    return kNoTable;
  });
  desk.run_passes(1);
  const auto orders = sent_orders(desk.fake());
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_EQ(orders[0], market("BTC-USDT-SWAP", "buy", "1.0"));
  EXPECT_EQ(orders[1], market("ETH-USDT-SWAP", "buy", "1.0"));
  EXPECT_EQ(desk.pass_lines()[2], "买入开多1: 100.0 | ETH-USDT-SWAP | 15m");
  EXPECT_EQ(desk.engine().ladder("BTC-USDT-SWAP").step, 1);
  EXPECT_EQ(desk.engine().ladder("ETH-USDT-SWAP").step, 1);
  EXPECT_EQ(desk.engine().ladder("SOL-USDT-SWAP").step, 0);
}

TEST(BollOpen, CandleFailuresWriteTheirLineAndKeepTheLoopGoing) {
  Desk desk({"BTC-USDT-SWAP"});
  desk.fake().queue_failure("candles", "Timeout was reached");
  desk.fake().queue_reply("candles", json{{"code", "0"}, {"msg", ""}, {"data", json::array()}});
  desk.fake().queue_reply("candles", candle_reply(std::vector<double>(169, 100.0)));
  desk.run_passes(2);
  const auto lines = desk.pass_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "update kline error Timeout was reached");
  EXPECT_EQ(lines[1].rfind("update kline error ", 0), 0u) << lines[1];
  EXPECT_EQ(desk.fake().count("candles"), 8u);  // every evaluation of both passes read candles
  EXPECT_EQ(desk.fake().count("order"), 0u);
}

}  // namespace
}  // namespace korvane
