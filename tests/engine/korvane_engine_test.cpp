#include "korvane/engine/korvane_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_exchange.h"
#include "korvane/engine/number_text.h"
#include "korvane/engine/preflight.h"
#include "korvane/platform/platform.h"
#include "os_ids.h"
#include "temp_dir.h"
#include "test_data.h"

namespace {

using korvane::EngineOptions;
using korvane::KorvaneEngine;
using korvane::PositionSnapshot;
using korvane::SleepFunction;
using korvane::testing::FakeExchange;
using korvane::testing::TempDir;
using nlohmann::json;
using namespace std::chrono_literals;

// Shaped like real OKX credentials: the engine removes them from every line it writes.
const std::string kKey = "5f0c1e2d-9a7b-4c3e-8d21-6b4f0a9e7c13";
const std::string kSecret = "9C2E7A41B0D3F58E6A1C4B7D2E9F0A35";
const std::string kPassphrase = "Lantern#Quay42";
const std::string kBtc = "BTC-USDT-SWAP";
const std::string kEth = "ETH-USDT-SWAP";

json fixture(const std::string& name) {
  return korvane::testing::test_data_json("okx/" + name);
}

json ok(json data) { return json{{"code", "0"}, {"msg", ""}, {"data", std::move(data)}}; }

std::string today_file_name() {
  const std::time_t now = std::time(nullptr);
  const std::tm local = korvane::platform::local_calendar(now);
  char buf[32];
  std::snprintf(buf, sizeof buf, "Korvane_%02d-%02d.txt", local.tm_mon + 1, local.tm_mday);
  return buf;
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The end of a log line whose message is `message`, as the file holds it.
std::string logged(const std::string& message) {
  return "]: " + message + korvane::testing::kLogLineEnd;
}

// The lines of the log file, each ended by the platform's line end ("\r\n" on Windows).
std::vector<std::string> split_lines(const std::string& text) {
  const std::string end = korvane::testing::kLogLineEnd;
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(end, start)) != std::string::npos; start = at + end.size())
    lines.push_back(text.substr(start, at - start));
  EXPECT_EQ(start, text.size()) << "the last line has no line end";
  return lines;
}

class EngineTest : public ::testing::Test {
 protected:
  std::shared_ptr<KorvaneEngine> build(std::vector<std::string> symbols, double sz = 1.0,
                                       int leverage = 5) {
    EngineOptions options;
    options.client = fake;
    options.sleep = [this](std::chrono::milliseconds d) {
      sleeps.push_back(d);
      if (on_sleep) on_sleep(d);
    };
    options.log_dir = dir.path();
  options.journal_path = dir.path() / "korvane.db";
    options.journal_path = dir.path() / "korvane.db";
    options.okx_site = site;
    options.link_callback = [this](korvane::ExchangeLink link) { links.push_back(link); };
    auto engine = std::make_shared<KorvaneEngine>(
        kKey, kSecret, kPassphrase, std::move(symbols), sz, leverage,
        [this](const std::string& line) {
          std::lock_guard lock(mutex_);
          lines_.push_back(line);
        },
        [this](double total) { pnls.push_back(total); }, std::move(options));
    return engine;
  }

  // The lines of the account operations, without the start-up's mode, rules and pre-flight
  // lines (all_lines() has those too).
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (auto& l : all_lines()) {
      if (l.rfind("交易模式：", 0) == 0 || l.rfind("交易规则 ", 0) == 0 || l.rfind("预检 ", 0) == 0)
        continue;
      out.push_back(std::move(l));
    }
    return out;
  }
  std::vector<std::string> all_lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear_lines() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }
  std::filesystem::path log_file() const { return dir.path() / today_file_name(); }

  TempDir dir;
  std::string site;  // EngineOptions::okx_site
  std::shared_ptr<FakeExchange> fake = std::make_shared<FakeExchange>();
  std::vector<double> pnls;
  std::vector<std::chrono::milliseconds> sleeps;
  std::function<void(std::chrono::milliseconds)> on_sleep;
  std::vector<korvane::ExchangeLink> links;

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

std::vector<std::string> ops(const FakeExchange& fake) {
  std::vector<std::string> out;
  for (const auto& c : fake.calls()) out.push_back(c.op);
  return out;
}

// ---- construction -----------------------------------------------------------------------------

TEST_F(EngineTest, StartUpLinesComeInTheirFixedOrder) {
  fake->queue_failure("set_leverage", "lever refused");
  fake->queue_failure("max_size", "size timed out");
  fake->queue_reply("max_size", fixture("account_max_size.json"));
  fake->fail("positions", "positions down");
  fake->always("balance", fixture("account_balance.json"));
  fake->queue_reply("positions_history", fixture("account_positions_history.json"));
  fake->queue_failure("positions_history", "history down");

  auto engine = build({kBtc, kEth});

  const std::vector<std::string> expected = {
      "交易模式：实盘 (Live)",
      "设置杠杆失败 BTC-USDT-SWAP: lever refused",
      "交易规则 BTC-USDT-SWAP: lotSz 0.01, minSz 0.01, tickSz 0.001, ctVal 0.01 BTC, state live",
      "交易规则 ETH-USDT-SWAP: lotSz 0.01, minSz 0.01, tickSz 0.001, ctVal 0.01 BTC, state live",
      "get_trade_size error size timed out",
      "最大下单数量：12.5",
      "下单数量：{'BTC-USDT-SWAP': '1.0', 'ETH-USDT-SWAP': '1.0'}",
      "update position error positions down",
      "当前账户USDT权益：55837.43556134779 连续亏损次数：0",
      "BTC-USDT-SWAP realized Pnl: " + korvane::number_text(0.001 + -0.25),
      "get_pnl error for ETH-USDT-SWAP: history down",
      "Total realized Pnl: " + korvane::number_text(0.001 + -0.25),
      "预检 BTC-USDT-SWAP: 无最新价格 (candle rows are 0 fields wide, expected 9)",
      "预检 ETH-USDT-SWAP: 无最新价格 (candle rows are 0 fields wide, expected 9)",
  };
  EXPECT_EQ(all_lines(), expected);
  EXPECT_EQ(pnls, std::vector<double>{0.001 + -0.25});
  EXPECT_EQ(ops(*fake),
            (std::vector<std::string>{"set_leverage", "set_leverage", "instruments", "instruments",
                                      "max_size", "max_size", "positions", "balance",
                                      "positions_history", "positions_history", "candles",
                                      "candles"}));
  const auto lev = fake->calls("set_leverage");
  EXPECT_EQ(lev[0].fields, (json{{"instId", kBtc}, {"lever", "5"}, {"mgnMode", "cross"}}));
  EXPECT_EQ(lev[1].fields, (json{{"instId", kEth}, {"lever", "5"}, {"mgnMode", "cross"}}));
  EXPECT_EQ(fake->calls("max_size")[1].fields,
            (json{{"instId", kEth}, {"tdMode", "cross"}, {"ccy", "USDT"}}));
  EXPECT_EQ(fake->calls("positions")[0].fields, (json{{"instType", "SWAP"}, {"instId", kBtc}}));
  EXPECT_EQ(fake->calls("balance")[0].fields, (json{{"ccy", "USDT"}}));
  EXPECT_EQ(fake->calls("positions_history")[1].fields,
            (json{{"instType", "SWAP"}, {"instId", kEth}}));
  EXPECT_FALSE(engine->running());
  EXPECT_EQ(engine->loss_times(), 0);
}

TEST_F(EngineTest, UnreachableExchangeStillBuildsTheEngine) {
  const std::string down = "GET /api/v5/...: Couldn't connect to server";
  for (const char* op : {"set_leverage", "max_size", "positions", "balance", "positions_history"})
    fake->fail(op, down);

  auto engine = build({kBtc});

  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "设置杠杆失败 BTC-USDT-SWAP: " + down,
                         "get_trade_size error " + down,
                         "最大下单数量：0",
                         "下单数量：{'BTC-USDT-SWAP': '1.0'}",
                         "update position error " + down,
                         "print_usdt_total error " + down,
                         "get_pnl error for BTC-USDT-SWAP: " + down,
                         "Total realized Pnl: 0.0",
                     }));
  EXPECT_EQ(pnls, std::vector<double>{0.0});
}

TEST_F(EngineTest, EmptyInstrumentListAsksOnlyForTheBalance) {
  fake->always("balance", ok(json::array({{{"totalEq", "812.5"}}})));
  sleeps.clear();
  int cycles = 0;
  std::shared_ptr<KorvaneEngine> engine = build({});
  on_sleep = [&](std::chrono::milliseconds) {
    if (++cycles == 3) engine->stop();
  };

  EXPECT_EQ(lines(), (std::vector<std::string>{"最大下单数量：0", "下单数量：{}",
                                               "当前账户USDT权益：812.5 连续亏损次数：0",
                                               "Total realized Pnl: 0.0"}));
  EXPECT_EQ(pnls, std::vector<double>{0.0});
  EXPECT_EQ(ops(*fake), std::vector<std::string>{"balance"});

  EXPECT_FALSE(engine->update_position());
  EXPECT_FALSE(engine->get_position_data().has_value());
  clear_lines();
  engine->start();
  EXPECT_EQ(cycles, 3);
  EXPECT_EQ(ops(*fake), std::vector<std::string>{"balance"});  // no request in any cycle
  EXPECT_EQ(lines(), (std::vector<std::string>{"Korvane 策略开始运行", "Korvane 策略已停止"}));
}

TEST_F(EngineTest, FailingSinksAreSwallowedAndTheFileLineIsStillWritten) {
  EngineOptions options;
  options.client = fake;
  options.sleep = [](std::chrono::milliseconds) {};
  options.log_dir = dir.path();
  options.journal_path = dir.path() / "korvane.db";
  auto engine = std::make_shared<KorvaneEngine>(
      kKey, kSecret, kPassphrase, std::vector<std::string>{kBtc}, 1.0, 5,
      [](const std::string&) { throw std::runtime_error("window gone"); },
      [](double) { throw std::runtime_error("label gone"); }, std::move(options));
  engine->log_info("still here");
  const std::string text = read_all(log_file());
  EXPECT_NE(text.find(logged("BTC-USDT-SWAP realized Pnl: 0")), std::string::npos);
  EXPECT_NE(text.find(logged("Total realized Pnl: 0.0")), std::string::npos);
  EXPECT_NE(text.find(logged("still here")), std::string::npos);
}

TEST_F(EngineTest, UnopenableLogFileFailsConstruction) {
  std::ofstream(dir.path() / "not-a-folder") << "x";
  EngineOptions options;
  options.client = fake;
  options.log_dir = dir.path() / "not-a-folder" / "logs";
  options.journal_path = dir.path() / "korvane.db";
  EXPECT_ANY_THROW(KorvaneEngine(kKey, kSecret, kPassphrase, {kBtc}, 1.0, 5, nullptr, nullptr,
                                 std::move(options)));
}

// ---- sizes --------------------------------------------------------------------------------------

struct SizeCase {
  const char* name;
  std::vector<std::string> symbols;
  std::vector<json> max_size_replies;  // one per instrument; a string is a failure text
  double sz;
  std::string max_line;
  std::string map_line;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class SizeLines : public EngineTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(SizeLines, MaximumBuyAndSizeMap) {
  const SizeCase& c = GetParam();
  for (const auto& r : c.max_size_replies) {
    if (r.is_string())
      fake->queue_failure("max_size", r.get<std::string>());
    else
      fake->queue_reply("max_size", r);
  }
  auto engine = build(c.symbols, c.sz);
  const auto all = lines();
  std::vector<std::string> size_lines;
  for (const auto& l : all)
    if (l.rfind("最大下单数量：", 0) == 0 || l.rfind("下单数量：", 0) == 0) size_lines.push_back(l);
  EXPECT_EQ(size_lines, (std::vector<std::string>{c.max_line, c.map_line}));
  EXPECT_EQ(fake->count("max_size"), c.symbols.size());
  EXPECT_EQ(fake->count("set_leverage"), c.symbols.size());
}

json max_size(json buy, json sell = "1") {
  return ok(json::array({{{"ccy", "USDT"}, {"maxBuy", buy}, {"maxSell", sell}}}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SizeLines,
    ::testing::Values(
        SizeCase{"TwelveAndAHalf", {kBtc}, {max_size("12.5")}, 1.0, "最大下单数量：12.5",
                 "下单数量：{'BTC-USDT-SWAP': '1.0'}"},
        SizeCase{"HundredIsDoubleText", {kBtc}, {max_size("100")}, 2.5, "最大下单数量：100.0",
                 "下单数量：{'BTC-USDT-SWAP': '2.5'}"},
        SizeCase{"ZeroFromAReplyIsDoubleText", {kBtc}, {max_size("0")}, 1.0, "最大下单数量：0.0",
                 "下单数量：{'BTC-USDT-SWAP': '1.0'}"},
        SizeCase{"LastFailedIsWholeZero", {kBtc, kEth}, {max_size("12.5"), "timed out"}, 1.0,
                 "最大下单数量：0", "下单数量：{'BTC-USDT-SWAP': '1.0', 'ETH-USDT-SWAP': '1.0'}"},
        SizeCase{"LastWithoutRowsIsWholeZero", {kBtc, kEth}, {max_size("12.5"), ok(json::array())},
                 1.0, "最大下单数量：0",
                 "下单数量：{'BTC-USDT-SWAP': '1.0', 'ETH-USDT-SWAP': '1.0'}"},
        SizeCase{"LastWithoutDataIsWholeZero", {kBtc}, {json{{"code", "50011"}}}, 1.0,
                 "最大下单数量：0", "下单数量：{'BTC-USDT-SWAP': '1.0'}"},
        SizeCase{"FirstFailedLastCounts", {kBtc, kEth}, {"refused", max_size("7")}, 1.0,
                 "最大下单数量：7.0", "下单数量：{'BTC-USDT-SWAP': '1.0', 'ETH-USDT-SWAP': '1.0'}"},
        SizeCase{"RepeatedIdOnceInTheMap", {kBtc, kEth, kBtc},
                 {max_size("1"), max_size("2"), max_size("3")}, 1.0, "最大下单数量：3.0",
                 "下单数量：{'BTC-USDT-SWAP': '1.0', 'ETH-USDT-SWAP': '1.0'}"},
        SizeCase{"NonNumericIsAFailure", {kBtc}, {max_size("n/a")}, 1.0, "最大下单数量：0",
                 "下单数量：{'BTC-USDT-SWAP': '1.0'}"},
        SizeCase{"BlanksAndPlusSignRead", {kBtc, kEth}, {max_size(" 12.5 "), max_size("+3")},
                 1.0, "最大下单数量：3.0",
                 "下单数量：{'BTC-USDT-SWAP': '1.0', 'ETH-USDT-SWAP': '1.0'}"},
        SizeCase{"EmptyListEmptyMap", {}, {}, 1.0, "最大下单数量：0", "下单数量：{}"}),
    [](const ::testing::TestParamInfo<SizeCase>& tc) { return std::string(tc.param.name); });

TEST_F(EngineTest, GetTradeSizeReadsTheFirstRow) {
  auto engine = build({kBtc});
  fake->clear_calls();
  clear_lines();
  fake->queue_reply("max_size", max_size("12.5", "7"));
  EXPECT_EQ(engine->get_trade_size(kEth), std::make_pair(12.5, 7.0));
  EXPECT_EQ(fake->calls("max_size").at(0).fields,
            (json{{"instId", kEth}, {"tdMode", "cross"}, {"ccy", "USDT"}}));

  fake->queue_reply("max_size", ok(json::array({{{"maxBuy", "1"}}})));
  EXPECT_EQ(engine->get_trade_size(kBtc, "isolated", "BTC"), std::make_pair(0.0, 0.0));
  EXPECT_EQ(fake->calls("max_size").at(1).fields,
            (json{{"instId", kBtc}, {"tdMode", "isolated"}, {"ccy", "BTC"}}));
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(lines()[0].rfind("get_trade_size error ", 0), 0u) << lines()[0];
}

// ---- the gate -----------------------------------------------------------------------------------

struct GateCase {
  const char* name;
  json reply;  // a string: the request fails with this text
  bool open;
  bool logs;   // "update position error ..."
};

void PrintTo(const GateCase& c, std::ostream* os) { *os << c.name; }

class Gate : public EngineTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(Gate, UpdatePosition) {
  auto engine = build({kBtc, kEth});
  fake->clear_calls();
  clear_lines();
  const GateCase& c = GetParam();
  if (c.reply.is_string())
    fake->queue_failure("positions", c.reply.get<std::string>());
  else
    fake->queue_reply("positions", c.reply);
  EXPECT_EQ(engine->update_position(), c.open);
  const auto l = lines();
  if (c.logs) {
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].rfind("update position error ", 0), 0u) << l[0];
  } else {
    EXPECT_TRUE(l.empty()) << l[0];
  }
  // Only the first instrument decides.
  ASSERT_EQ(fake->calls().size(), 1u);
  EXPECT_EQ(fake->calls()[0].fields, (json{{"instType", "SWAP"}, {"instId", kBtc}}));
}

json usdt_row(const char* field, json value) {
  json row = {{"ccy", "USDT"}, {"pos", "1"}, {"avgPx", "100"}, {"upl", "0.5"},
              {"uplRatio", "0.01"}, {"liqPx", "50"}};
  row[field] = std::move(value);
  return ok(json::array({row}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Gate,
    ::testing::Values(
        GateCase{"NoRowsOpens", ok(json::array()), true, false},
        GateCase{"RejectionWithDataOpens",
                 {{"code", "51000"}, {"msg", "Parameter instId error"}, {"data", json::array()}},
                 true, false},
        GateCase{"WithoutDataClosesSilently", {{"code", "0"}, {"msg", ""}}, false, false},
        GateCase{"EmptyReplyClosesSilently", json::object(), false, false},
        GateCase{"RealPositionOpens", fixture("account_positions.json"), true, false},
        GateCase{"EmptyLiqPxOpens", usdt_row("liqPx", ""), true, false},
        GateCase{"BadPosCloses", usdt_row("pos", "abc"), false, true},
        GateCase{"BadUplRatioCloses", usdt_row("uplRatio", "1.2.3"), false, true},
        GateCase{"OtherCurrencyIsPassedOver",
                 ok(json::array({{{"ccy", "BTC"}, {"pos", "garbage"}}})), true, false},
        GateCase{"RowNotAnObjectCloses", ok(json::array({"x"})), false, true},
        GateCase{"FailedRequestCloses", "connection reset", false, true}),
    [](const ::testing::TestParamInfo<GateCase>& tc) { return std::string(tc.param.name); });

// ---- equity -------------------------------------------------------------------------------------

TEST_F(EngineTest, TotalEqIsPrintedVerbatim) {
  auto engine = build({kBtc});
  clear_lines();
  fake->queue_reply("balance", fixture("account_balance.json"));
  fake->queue_reply("balance", ok(json::array({{{"totalEq", "812.50"}}})));
  fake->queue_reply("balance", ok(json::array({{{"details", json::array()}}})));
  fake->queue_reply("balance", ok(json::array()));
  fake->queue_reply("balance", json{{"code", "50011"}});
  fake->queue_failure("balance", "balance down");
  for (int i = 0; i < 6; ++i) engine->print_usdt_total();
  engine->print_usdt_total("BTC");
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "当前账户USDT权益：55837.43556134779 连续亏损次数：0",
                         "当前账户USDT权益：812.50 连续亏损次数：0",
                         "当前账户USDT权益：0 连续亏损次数：0",
                         "当前账户USDT权益：0 连续亏损次数：0",
                         "rate limited (50011) balance: ",
                         "当前账户USDT权益：0 连续亏损次数：0",
                         "print_usdt_total error balance down",
                         "当前账户USDT权益：0 连续亏损次数：0",
                     }));
  EXPECT_EQ(fake->calls("balance").back().fields, (json{{"ccy", "BTC"}}));
}

// ---- snapshot -----------------------------------------------------------------------------------

using Entries = std::vector<std::pair<std::string, std::string>>;

Entries entries(const PositionSnapshot& snapshot) {
  Entries out;
  for (const auto& e : snapshot) out.emplace_back(e.label, e.value);
  return out;
}

Entries snapshot_of(const std::string& id, std::vector<std::string> values) {
  const char* labels[] = {"盈亏平衡价 (bePx)", "持仓数量 (pos)", "浮动盈亏 (upl)",
                          "已实现盈亏 (realizedPnl)", "爆仓价格 (liqPx)"};
  Entries out{{"交易对", id}};
  for (std::size_t i = 0; i < 5; ++i) out.emplace_back(labels[i], values[i]);
  return out;
}

TEST_F(EngineTest, PositionSnapshotOfTheFirstInstrument) {
  auto engine = build({kBtc, kEth});
  fake->clear_calls();
  clear_lines();
  fake->queue_reply("positions", fixture("account_positions.json"));
  fake->queue_reply("positions", ok(json::array()));
  fake->queue_reply("positions", ok(json::array({{{"pos", "2"}, {"upl", ""}}})));
  fake->queue_reply("positions", json{{"code", "50011"}});
  fake->queue_failure("positions", "positions down");

  const auto first = engine->get_position_data();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(entries(*first), snapshot_of(kBtc, {"37455.86", "1", "1.12", "-0.0187", ""}));  // empty liqPx
  EXPECT_EQ(entries(*engine->get_position_data()), snapshot_of(kBtc, {"0", "0", "0", "0", "0"}));
  EXPECT_EQ(entries(*engine->get_position_data()), snapshot_of(kBtc, {"0", "2", "", "0", "0"}));
  EXPECT_EQ(entries(*engine->get_position_data()), snapshot_of(kBtc, {"0", "0", "0", "0", "0"}));
  EXPECT_EQ(lines(), std::vector<std::string>{"rate limited (50011) positions BTC-USDT-SWAP: "});
  EXPECT_EQ(entries(*engine->get_position_data()), snapshot_of(kBtc, {"0", "0", "0", "0", "0"}));
  EXPECT_EQ(lines(), (std::vector<std::string>{"rate limited (50011) positions BTC-USDT-SWAP: ",
                                               "get_position_data error positions down"}));
  for (const auto& c : fake->calls())
    EXPECT_EQ(c.fields, (json{{"instType", "SWAP"}, {"instId", kBtc}}));
}

// ---- profit -------------------------------------------------------------------------------------

json history(std::vector<json> pnls) {
  json rows = json::array();
  for (auto& p : pnls) {
    json row = {{"instId", "X"}, {"instType", "SWAP"}};
    if (!p.is_null()) row["realizedPnl"] = p;
    rows.push_back(row);
  }
  return ok(rows);
}

TEST_F(EngineTest, ProfitLinesTellWholeZeroFromDoubleZero) {
  const std::string sol = "SOL-USDT-SWAP";
  const std::string doge = "DOGE-USDT-SWAP";
  const std::string xrp = "XRP-USDT-SWAP";
  auto engine = build({kBtc, kEth, sol, doge, xrp});
  clear_lines();
  pnls.clear();
  fake->queue_reply("positions_history", ok(json::array()));                 // no rows
  fake->queue_reply("positions_history", history({"0.5", "-0.5"}));         // sums to zero
  fake->queue_reply("positions_history", history({"", nullptr, "1.5"}));    // empty/absent = 0
  fake->queue_reply("positions_history", history({"1e16", "1", "-1e16"}));  // compensated
  fake->queue_reply("positions_history", history({"0.1", "oops"}));
  engine->get_pnl();
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "BTC-USDT-SWAP realized Pnl: 0",
                         "ETH-USDT-SWAP realized Pnl: 0.0",
                         "SOL-USDT-SWAP realized Pnl: 1.5",
                         "DOGE-USDT-SWAP realized Pnl: 1.0",  // a plain sum would give 0.0
                         lines().at(4),
                         "Total realized Pnl: 2.5",
                     }));
  EXPECT_EQ(lines().at(4).rfind("get_pnl error for XRP-USDT-SWAP: ", 0), 0u) << lines().at(4);
  EXPECT_EQ(pnls, std::vector<double>{2.5});
}

TEST_F(EngineTest, TotalIsAPlainSumOfTheFigures) {
  auto engine = build({kBtc, kEth});
  clear_lines();
  fake->queue_reply("positions_history", history({"0.1"}));
  fake->queue_reply("positions_history", history({"0.2"}));
  engine->get_pnl();
  EXPECT_EQ(lines().back(), "Total realized Pnl: 0.30000000000000004");
  fake->queue_reply("positions_history", json{{"code", "0"}});  // no data: no rows
  fake->queue_reply("positions_history", json::array());         // not an object: no rows
  clear_lines();
  engine->get_pnl();
  EXPECT_EQ(lines(), (std::vector<std::string>{"BTC-USDT-SWAP realized Pnl: 0",
                                               "ETH-USDT-SWAP realized Pnl: 0",
                                               "Total realized Pnl: 0.0"}));
}

TEST_F(EngineTest, ARefusedProfitQueryIsAFailureNotAZero) {
  auto engine = build({kBtc, kEth});
  clear_lines();
  pnls.clear();
  fake->queue_reply("positions_history", fixture("error_too_many_requests.json"));
  fake->queue_reply("positions_history", history({"1.5"}));
  engine->get_pnl();
  fake->queue_reply("positions_history", fixture("error_invalid_sign.json"));
  fake->queue_reply("positions_history", json{{"code", "50011"}, {"data", json::array()}});
  engine->get_pnl();
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "get_pnl error for BTC-USDT-SWAP: 50011 Too Many Requests",
                         "ETH-USDT-SWAP realized Pnl: 1.5", "Total realized Pnl: 1.5",
                         "API 验证失败: 50113 Invalid Sign",
                         "get_pnl error for BTC-USDT-SWAP: 50113 Invalid Sign",
                         "get_pnl error for ETH-USDT-SWAP: 50011", "Total realized Pnl: 0.0"}));
  EXPECT_EQ(pnls, (std::vector<double>{1.5, 0.0}));
}

TEST_F(EngineTest, FiguresReadTheSameUnderADecimalCommaLocale) {
  // The desk's Qt takes the C locale from the environment.
  const char* found = nullptr;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"}) {
    if (std::setlocale(LC_NUMERIC, name) != nullptr) {
      found = name;
      break;
    }
  }
  if (found == nullptr) GTEST_SKIP() << "no decimal-comma locale installed";
  struct Restore {
    ~Restore() { std::setlocale(LC_NUMERIC, "C"); }
  } restore;
  fake->queue_reply("max_size", max_size("12.5"));
  fake->queue_reply("positions_history", history({"0.25", "0.5"}));
  auto engine = build({kBtc});
  EXPECT_EQ(lines().at(0), "最大下单数量：12.5");
  EXPECT_EQ(lines().back(), "Total realized Pnl: 0.75");
}

// ---- the log file -------------------------------------------------------------------------------

const std::regex kLine(
    R"(\[(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d),(\d{3})\]\[(\d+)\]\[(\d+)\]\[INFO \])"
    R"(\[korvane_engine\.cpp:(\d+)\]\[log_info\]: (.*))");

TEST_F(EngineTest, FileLinesHaveTheFixedFormat) {
  const std::string before = "an earlier run's line\n";
  std::ofstream(log_file(), std::ios::binary) << before;  // the file is appended to
  fake->always("balance", fixture("account_balance.json"));
  auto engine = build({kBtc});
  engine->log_info("中文 message with: brackets [x]");

  const std::string text = read_all(log_file());
  ASSERT_EQ(text.rfind(before, 0), 0u);
  const auto file_lines = split_lines(text.substr(before.size()));
  const auto messages = all_lines();
  ASSERT_EQ(file_lines.size(), messages.size());
  const std::string pid = korvane::testing::os_process_id();
  const std::string tid = korvane::testing::os_thread_id();
  std::set<std::string> source_lines;
  for (std::size_t i = 0; i < file_lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(file_lines[i], m, kLine)) << file_lines[i];
    EXPECT_EQ(file_lines[i].find('\r'), std::string::npos);
    EXPECT_EQ(m[8].str(), pid);
    EXPECT_EQ(m[9].str(), tid);  // the OS thread id
    source_lines.insert(m[10].str());
    EXPECT_EQ(m[11].str(), messages[i]);
    const int month = std::stoi(m[2].str()), day = std::stoi(m[3].str());
    EXPECT_TRUE(month >= 1 && month <= 12 && day >= 1 && day <= 31);
    EXPECT_LE(std::stoi(m[4].str()), 23);
  }
  EXPECT_EQ(source_lines.size(), 1u);  // the same statement writes every line
  EXPECT_EQ(file_lines.back().substr(file_lines.back().find("]: ") + 3),
            "中文 message with: brackets [x]");
}

TEST_F(EngineTest, TwoThreadsLogWholeLines) {
  auto engine = build({kBtc});
  const std::size_t startup = all_lines().size();
  constexpr int kPerThread = 2000;
  const std::string padding(200, '=');
  std::map<std::string, std::string> tid_of;
  std::mutex tid_mutex;
  auto writer = [&](const std::string& who) {
    {
      std::lock_guard lock(tid_mutex);
      tid_of[who] = korvane::testing::os_thread_id();
    }
    for (int i = 0; i < kPerThread; ++i)
      engine->log_info(who + " " + std::to_string(i) + " " + padding);
  };
  std::thread a(writer, "window");
  std::thread b(writer, "engine");
  a.join();
  b.join();

  const auto file_lines = split_lines(read_all(log_file()));
  ASSERT_EQ(file_lines.size(), startup + 2 * kPerThread);
  std::map<std::string, int> next{{"window", 0}, {"engine", 0}};
  for (std::size_t i = startup; i < file_lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(file_lines[i], m, kLine)) << file_lines[i];
    const std::string message = m[11].str();
    const std::string who = message.substr(0, message.find(' '));
    ASSERT_TRUE(next.count(who)) << message;
    EXPECT_EQ(message, who + " " + std::to_string(next[who]++) + " " + padding);
    EXPECT_EQ(m[9].str(), tid_of[who]);
  }
  EXPECT_EQ(next["window"], kPerThread);
  EXPECT_EQ(next["engine"], kPerThread);
  EXPECT_EQ(all_lines().size(), startup + 2 * kPerThread);
}

TEST_F(EngineTest, TwoEnginesOfOneDayAppendToOneFile) {
  auto first = build({kBtc});
  auto second = build({kEth});
  first->log_info("from the first");
  second->log_info("from the second");
  const std::string text = read_all(log_file());
  EXPECT_NE(text.find(logged("from the first")), std::string::npos);
  EXPECT_NE(text.find(logged("from the second")), std::string::npos);
}

// The descriptors of this process that are open on `file`.
#if defined(_WIN32)
// Windows lists no handles by file; an open log file cannot be renamed (it is shared for reading
// and writing, not for deletion), so a rename that fails means one is open.
int open_descriptors_on(const std::filesystem::path& file) {
  std::filesystem::path probe = file;
  probe += ".probe";
  std::error_code ec;
  std::filesystem::rename(file, probe, ec);
  if (ec) return 1;
  std::filesystem::rename(probe, file);
  return 0;
}
#else
int open_descriptors_on(const std::filesystem::path& file) {
  int found = 0;
  const auto target = std::filesystem::weakly_canonical(file);
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto points_to = std::filesystem::read_symlink(fd.path(), ec);
    if (!ec && points_to == target) ++found;
  }
  return found;
}
#endif

TEST_F(EngineTest, AnEngineAtAFreedAddressWritesToItsOwnFile) {
  // The later engine stands for one built on another day where the first one was: its lines
  // belong in its own file, never in the first engine's.
  TempDir other;
  alignas(KorvaneEngine) unsigned char storage[sizeof(KorvaneEngine)];
  auto make = [&](const std::filesystem::path& log_dir, const char* word) {
    EngineOptions options;
    options.client = fake;
    options.sleep = [](std::chrono::milliseconds) {};
    options.log_dir = log_dir;
    options.journal_path = log_dir / "korvane.db";
    auto* e = new (storage) KorvaneEngine(kKey, kSecret, kPassphrase, {}, 1.0, 5, nullptr, nullptr,
                                          std::move(options));
    e->log_info(word);
    return e;
  };
  make(dir.path(), "first engine")->~KorvaneEngine();
  EXPECT_EQ(open_descriptors_on(log_file()), 0) << "the first engine's file outlived it";
  KorvaneEngine* second = make(other.path(), "second engine");
  const std::filesystem::path second_file = other.path() / today_file_name();
  EXPECT_EQ(open_descriptors_on(second_file), 1);
  second->~KorvaneEngine();
  EXPECT_EQ(open_descriptors_on(second_file), 0);

  const std::string first_text = read_all(log_file());
  const std::string second_text = read_all(second_file);
  EXPECT_NE(first_text.find(logged("first engine")), std::string::npos);
  EXPECT_EQ(first_text.find("second engine"), std::string::npos);
  EXPECT_NE(second_text.find(logged("second engine")), std::string::npos);
  EXPECT_EQ(second_text.find("first engine"), std::string::npos);
}

// ---- the loop -----------------------------------------------------------------------------------

TEST_F(EngineTest, StopBeforeStartEndsTheLoopAtOnce) {
  auto engine = build({kBtc});
  fake->clear_calls();
  clear_lines();
  sleeps.clear();
  on_sleep = [&](std::chrono::milliseconds) { engine->stop(); };  // bounds a failing run
  engine->stop();
  engine->start();
  EXPECT_TRUE(sleeps.empty());
  EXPECT_TRUE(fake->calls().empty());
  EXPECT_FALSE(engine->running());
  EXPECT_EQ(lines(), (std::vector<std::string>{"Korvane 策略开始运行", "Korvane 策略已停止"}));
}

TEST_F(EngineTest, StopFromAnotherThreadBeforeTheEngineThreadStarts) {
  auto engine = build({kBtc});
  on_sleep = [&](std::chrono::milliseconds) { engine->stop(); };  // bounds a failing run
  engine->stop();  // the window thread, before the engine thread has run a line of start()
  std::thread t([engine] { engine->start(); });
  t.join();
  EXPECT_TRUE(sleeps.empty());
  EXPECT_FALSE(engine->running());
}

TEST_F(EngineTest, ClosedGateLoopsUntilStopped) {
  auto engine = build({kBtc, kEth});
  fake->clear_calls();
  clear_lines();
  sleeps.clear();
  std::vector<std::string> events;
  int cycles = 0;
  on_sleep = [&](std::chrono::milliseconds) {
    events.push_back("sleep");
    EXPECT_TRUE(engine->running());
    if (++cycles == 4) engine->stop();  // a stop during the sleep: that cycle's query still runs
  };
  fake->on("positions", [&](const json&) {
    events.push_back("positions");
    return json{{"code", "50011"}, {"msg", "Too Many Requests"}};
  });
  engine->start();
  EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>(4, 3000ms));
  EXPECT_EQ(events, (std::vector<std::string>{"sleep", "positions", "sleep", "positions", "sleep",
                                              "positions", "sleep", "positions"}));
  EXPECT_EQ(fake->count("candles"), 0u);  // no pass with the gate closed
  // The refusal is named, once: the same line waits a minute before it is written again.
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "Korvane 策略开始运行",
                         "rate limited (50011) positions BTC-USDT-SWAP: Too Many Requests",
                         "Korvane 策略已停止"}));
}

TEST_F(EngineTest, OpenGateAfterAStopRunsNoEvaluation) {
  auto engine = build({kBtc});
  fake->clear_calls();
  clear_lines();
  on_sleep = [&](std::chrono::milliseconds) { engine->stop(); };
  engine->start();
  EXPECT_EQ(fake->count("positions"), 1u);  // gate open (no rows) ...
  EXPECT_EQ(fake->count("candles"), 0u);    // ... but the pass ends at its first test
  EXPECT_EQ(lines(), (std::vector<std::string>{"Korvane 策略开始运行", "Korvane 策略已停止"}));
}

TEST_F(EngineTest, AFailureThatEscapesACycleIsLoggedAndTheLoopGoesOn) {
  auto engine = build({kBtc});
  clear_lines();
  int cycles = 0;
  on_sleep = [&](std::chrono::milliseconds) {
    if (++cycles == 1) throw std::runtime_error("sleep broke");
    engine->stop();
  };
  engine->start();
  EXPECT_EQ(cycles, 2);
  EXPECT_EQ(lines(), (std::vector<std::string>{"Korvane 策略开始运行", "start error sleep broke",
                                               "Korvane 策略已停止"}));
}

TEST_F(EngineTest, StopFromTheWindowThreadEndsARunningLoop) {
  auto engine = build({kBtc});
  fake->always("positions", json::object());  // gate closed
  std::atomic<int> cycles{0};
  on_sleep = [&](std::chrono::milliseconds) {
    ++cycles;
    std::this_thread::sleep_for(1ms);
  };
  std::thread t([engine] { engine->start(); });
  while (cycles.load() < 3) std::this_thread::yield();
  EXPECT_TRUE(engine->running());
  engine->stop();
  t.join();
  EXPECT_FALSE(engine->running());
  EXPECT_EQ(lines().back(), "Korvane 策略已停止");
}

// ---- leverage above an instrument's maximum -----------------------------------------------------

struct LeverCase {
  const char* name;
  const char* max_lever;  // the instruments row's "lever"; "" leaves it out
  int leverage;
  bool named;
};
void PrintTo(const LeverCase& c, std::ostream* os) { *os << c.name; }

class MaxLeverage : public EngineTest, public ::testing::WithParamInterface<LeverCase> {};

TEST_P(MaxLeverage, IsNamedAtStartUpWhenTheEnginesLeverageExceedsIt) {
  const LeverCase& c = GetParam();
  fake->on("instruments", [&](const json& f) {
    korvane::InstrumentRules r{f["instId"], "0.01", "0.01", "0.001", "0.01", "BTC", "live"};
    r.lever = f["instId"] == kBtc ? c.max_lever : "125";
    return korvane::testing::instrument_reply(r);
  });
  auto engine = build({kBtc, kEth}, 1.0, c.leverage);
  ASSERT_EQ(engine->rules(kBtc)->lever, c.max_lever);
  const auto all = all_lines();
  const std::string line = "杠杆 " + std::to_string(c.leverage) + " 超过 BTC-USDT-SWAP 的最大杠杆 " +
                           c.max_lever + "，交易所不会采用这个杠杆";
  const auto rule_line = std::find_if(all.begin(), all.end(), [](const std::string& l) {
    return l.rfind("交易规则 BTC-USDT-SWAP", 0) == 0;
  });
  ASSERT_NE(rule_line, all.end());
  if (c.named) {
    ASSERT_NE(rule_line + 1, all.end());
    EXPECT_EQ(*(rule_line + 1), line);  // right after the instrument's rules
  }
  EXPECT_EQ(std::count(all.begin(), all.end(), line), c.named ? 1 : 0);
  EXPECT_EQ(std::count_if(all.begin(), all.end(),
                          [](const std::string& l) { return l.rfind("杠杆 ", 0) == 0; }),
            c.named ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MaxLeverage,
    ::testing::Values(LeverCase{"Above", "20", 50, true},
                      LeverCase{"JustAbove", "20", 21, true},
                      LeverCase{"AtTheMaximum", "20", 20, false},
                      LeverCase{"Below", "100", 5, false},
                      LeverCase{"NotGiven", "", 125, false}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- the exchange link -------------------------------------------------------------------------

using korvane::ExchangeLink;
const std::string kLostLine = "无法连接 OKX，引擎继续运行并重试";
const std::string kBackLine = "已恢复连接 OKX";

TEST_F(EngineTest, AStartUpWithoutAnyReplyReportsTheLinkLostThenBack) {
  const std::string down = "GET /api/v5/...: Couldn't connect to server";
  for (const char* op : {"set_leverage", "instruments", "max_size", "positions", "balance",
                         "positions_history", "candles"})
    fake->fail(op, down);
  auto engine = build({kBtc});
  EXPECT_EQ(links, std::vector<ExchangeLink>{ExchangeLink::unreachable});
  EXPECT_EQ(all_lines().back(), kLostLine);

  fake->always("positions", ok(json::array()));
  clear_lines();
  on_sleep = [&](std::chrono::milliseconds) { engine->stop(); };  // the pass's gate still asks
  engine->start();
  EXPECT_EQ(links, (std::vector<ExchangeLink>{ExchangeLink::unreachable, ExchangeLink::reachable}));
  EXPECT_EQ(lines(), (std::vector<std::string>{"Korvane 策略开始运行", kBackLine,
                                               "Korvane 策略已停止"}));
}

TEST_F(EngineTest, TenPassesWithoutAReplyLoseTheLinkAndTheNextAnsweredPassBringsItBack) {
  auto engine = build({kBtc});
  EXPECT_TRUE(links.empty());
  const std::string down = "GET /api/v5/account/positions: Timeout was reached";
  fake->fail("positions", down);
  clear_lines();
  int polls = 0;
  std::vector<std::size_t> links_at_poll;
  on_sleep = [&](std::chrono::milliseconds d) {
    if (d != 3000ms) return;
    links_at_poll.push_back(links.size());
    if (++polls == 11) {
      fake->always("positions", ok(json::array()));
      engine->stop();
    }
  };
  engine->start();
  // Nothing through the tenth poll's pass; lost after it; back after the eleventh.
  EXPECT_EQ(links_at_poll, (std::vector<std::size_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(links, (std::vector<ExchangeLink>{ExchangeLink::unreachable, ExchangeLink::reachable}));
  std::vector<std::string> expected{"Korvane 策略开始运行"};
  for (int i = 0; i < 10; ++i) expected.push_back("update position error " + down);
  expected.insert(expected.end(), {kLostLine, kBackLine, "Korvane 策略已停止"});
  EXPECT_EQ(lines(), expected);
}

// ---- the logs folder ----------------------------------------------------------------------------

TEST(LogDir, BesideTheProgram) {
  const auto exe = korvane::platform::running_program();
  EXPECT_EQ(korvane::log_dir_beside_program(), exe.parent_path() / "logs");
}

TEST(LogDir, EnsureCreatesItAndAcceptsAnExistingOne) {
  korvane::ensure_log_dir();
  EXPECT_TRUE(std::filesystem::is_directory(korvane::log_dir_beside_program()));
  EXPECT_NO_THROW(korvane::ensure_log_dir());
}

}  // namespace

// ---- rules, refusals, secrets, hostile replies, demo --------------------------------------------

namespace rules_and_refusals {

TEST_F(EngineTest, AnUnknownInstrumentIsSkippedAndTheOthersTrade) {
  fake->on("instruments", [](const json& f) {
    const std::string id = f["instId"];
    if (id == "BTC-USDT-SWAPP") return fixture("public_instruments_not_found_51001.json");
    return korvane::testing::instrument_reply(id);
  });
  auto engine = build({"BTC-USDT-SWAPP", kEth});
  const auto all = all_lines();
  EXPECT_NE(std::find(all.begin(), all.end(), "交易对不存在: BTC-USDT-SWAPP"), all.end());
  EXPECT_FALSE(engine->rules("BTC-USDT-SWAPP"));
  ASSERT_TRUE(engine->rules(kEth));
  EXPECT_EQ(engine->rules(kEth)->lot_sz, "0.01");

  fake->clear_calls();
  on_sleep = [&](std::chrono::milliseconds d) {
    if (d == 3000ms && fake->count("positions") > 0) engine->stop();
  };
  engine->start();
  for (const auto& c : fake->calls("candles")) EXPECT_EQ(c.fields["instId"], kEth);
  EXPECT_EQ(fake->count("candles"), 4u);
  EXPECT_EQ(fake->count("instruments"), 0u);  // an unknown id is not asked for again
}

TEST_F(EngineTest, AnUnknownInstrumentOnTheEeaSiteSaysTheRegionMayOfferNoSwaps) {
  site = "eea";
  fake->on("instruments",
           [](const json&) { return fixture("public_instruments_not_found_51001.json"); });
  auto engine = build({kEth});
  const auto all = all_lines();
  const auto line = std::find_if(all.begin(), all.end(), [](const std::string& l) {
    return l.rfind("交易对不存在: " + kEth, 0) == 0;
  });
  ASSERT_NE(line, all.end());
  EXPECT_NE(line->find("eea.okx.com"), std::string::npos) << *line;
  EXPECT_NE(line->find("永续合约"), std::string::npos) << *line;
  EXPECT_EQ(engine->okx_site().name, "eea");
}

TEST_F(EngineTest, UnreadableRulesAreAskedForAgainBeforeThePass) {
  fake->queue_failure("instruments", "Timeout was reached");
  auto engine = build({kBtc});
  const auto all = all_lines();
  EXPECT_NE(std::find(all.begin(), all.end(),
                      "get_instruments error for BTC-USDT-SWAP: Timeout was reached"),
            all.end());
  EXPECT_FALSE(engine->rules(kBtc));
  fake->queue_failure("instruments", "Timeout was reached");  // still unreadable in pass 1
  int passes = 0;
  on_sleep = [&](std::chrono::milliseconds d) {
    if (d == 3000ms && ++passes > 2) engine->stop();
  };
  fake->always("candles", korvane::testing::candle_reply(std::vector<double>(200, 100.0)));
  engine->start();
  EXPECT_EQ(fake->count("instruments"), 3u);  // construction, then before each pass's evaluations
  EXPECT_TRUE(engine->rules(kBtc));
  EXPECT_EQ(fake->count("candles"), 8u);  // both passes read candles
  EXPECT_EQ(fake->count("order"), 0u);
}

TEST_F(EngineTest, AWrongKeyAtStartUpIsNamedOncePerCodeAndInstrument) {
  for (const char* op : {"set_leverage", "max_size", "positions", "balance", "positions_history"})
    fake->always(op, fixture("error_invalid_sign.json"));
  auto engine = build({kBtc});
  const auto l = lines();
  EXPECT_EQ(std::count(l.begin(), l.end(), "API 验证失败: 50113 Invalid Sign"), 2)
      << "one for the instrument's queries, one for the account's balance";
  EXPECT_NE(std::find(l.begin(), l.end(), "get_pnl error for BTC-USDT-SWAP: 50113 Invalid Sign"),
            l.end());
}

struct ModeCase {
  const char* name;
  bool demo;
  const char* first_line;
  const char* key_line;
};
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }
class Mode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(Mode, TheFirstLineNamesItAndAKeyOfTheOtherEnvironmentIsExplained) {
  const ModeCase& c = GetParam();
  auto fake = std::make_shared<FakeExchange>();
  fake->always("balance", fixture("error_apikey_environment_50101.json"));
  TempDir dir;
  std::vector<std::string> got;
  EngineOptions options;
  options.client = fake;
  options.log_dir = dir.path();
  options.journal_path = dir.path() / "korvane.db";
  options.demo = c.demo;
  KorvaneEngine engine(kKey, kSecret, kPassphrase, {}, 1.0, 5,
                       [&](const std::string& l) { got.push_back(l); }, nullptr, options);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front(), c.first_line);
  EXPECT_NE(std::find(got.begin(), got.end(), c.key_line), got.end());
  EXPECT_TRUE(engine.demo() == c.demo);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Mode,
    ::testing::Values(
        ModeCase{"Live", false, "交易模式：实盘 (Live)",
                 "API 验证失败: 50101 APIKey does not match current environment."
                 "（此 API Key 属于模拟盘，当前为实盘模式）"},
        ModeCase{"Demo", true, "交易模式：模拟盘 (Demo)",
                 "API 验证失败: 50101 APIKey does not match current environment."
                 "（此 API Key 属于实盘，当前为模拟盘模式）"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(EngineTest, AnEchoedReplyNeverShowsTheSecrets) {
  // A reply that echoes the request's headers and body, raw, escaped and percent-encoded.
  const json echo = {{"code", "0"},
                     {"msg", ""},
                     {"data", json::array({{{"ccy", "USDT"},
                                            {"pos", "1"},
                                            {"OK-ACCESS-KEY", kKey},
                                            {"OK-ACCESS-PASSPHRASE", kPassphrase},
                                            {"query", "secret=" + std::string("9C2E7A41B0D3F58E6A1C4B7D2E9F0A35")},
                                            {"pass", "Lantern%23Quay42"}}})}};
  fake->always("positions", echo);
  fake->always("order", echo);
  fake->always("balance", json{{"code", "0"}, {"data", json::array({{{"totalEq", kSecret}}})}});
  auto engine = build({kBtc});
  fake->queue_reply("candles", korvane::testing::candle_reply([] {
                      std::vector<double> c;
                      for (int i = 0; i < 198; ++i) c.push_back(i % 2 == 0 ? 99.6 : 100.8);
                      c.push_back(100.4);
                      c.push_back(100.0);
                      return c;
                    }()));
  int polls = 0;
  on_sleep = [&](std::chrono::milliseconds d) {
    if (d == 3000ms && ++polls > 1) engine->stop();
  };
  engine->start();
  EXPECT_EQ(fake->count("order"), 1u);
  const std::string file = read_all(log_file());
  std::string callback;
  for (const auto& l : all_lines()) callback += l + "\n";
  EXPECT_NE(callback.find("开多1结果: "), std::string::npos);
  for (const std::string& secret : {kKey, kSecret, kPassphrase, std::string("Lantern%23Quay42")}) {
    EXPECT_EQ(file.find(secret), std::string::npos) << secret;
    EXPECT_EQ(callback.find(secret), std::string::npos) << secret;
  }
}

TEST_F(EngineTest, ADeepPositionsReplyGivesALineNotACrash) {
  json deep = json::array();
  for (int i = 0; i < 100000; ++i) {
    json outer = json::array();
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  json row = {{"ccy", "USDT"}};
  row["pos"] = std::move(deep);
  json reply = {{"code", "0"}, {"msg", ""}};
  reply["data"] = json::array();
  reply["data"].push_back(std::move(row));
  auto shared = std::make_shared<json>(std::move(reply));
  // Hand the same object out by reference each time: copying it would recurse in the test.
  class DeepFake : public FakeExchange {
   public:
    explicit DeepFake(std::shared_ptr<json> r) : reply_(std::move(r)) {}
    json get_positions(const std::string&, const std::string&) override {
      json out;
      out["code"] = "0";
      out["data"] = json::array();
      json row_copy = json::object();
      row_copy["ccy"] = "USDT";
      row_copy["pos"] = json::array();
      std::swap(row_copy["pos"], (*reply_)["data"][0]["pos"]);
      out["data"].push_back(std::move(row_copy));
      return out;  // moved, not copied
    }
   private:
    std::shared_ptr<json> reply_;
  };
  fake = std::make_shared<DeepFake>(shared);
  auto engine = build({kBtc});
  const auto l = lines();
  ASSERT_NE(std::find_if(l.begin(), l.end(),
                         [](const std::string& s) {
                           return s == "update position error could not convert pos to a number: "
                                       "<JSON nested deeper than 64 levels>";
                         }),
            l.end());
}

}  // namespace rules_and_refusals

// ---- the pre-flight table at start-up -----------------------------------------------------------

namespace preflight_at_start {

using korvane::InstrumentRules;
using korvane::PreflightInput;

struct Listed {
  InstrumentRules rules;
  double last_price;
};

const Listed kBtcLike{{kBtc, "0.01", "0.01", "0.1", "0.01", "BTC", "live"}, 40000.0};
const Listed kLowPriced{{"PEPE-USDT-SWAP", "1", "1", "0.0000001", "1000", "PEPE", "live"}, 0.0005};

struct StartCase {
  const char* name;
  std::vector<Listed> instruments;
  double sz;
  const char* total_eq;
  bool short_of_margin;
  bool below_minimum;
};
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class PreflightAtStart : public EngineTest, public ::testing::WithParamInterface<StartCase> {};

// The table of each instrument, from its rules, its newest 1-minute close, the size, the leverage
// and the equity the start-up read, after the construction lines and before the loop's first line.
TEST_P(PreflightAtStart, EachInstrumentsTableComesBeforeTheLoop) {
  const StartCase& c = GetParam();
  std::vector<std::string> symbols;
  for (const auto& i : c.instruments) symbols.push_back(i.rules.inst_id);
  fake->on("instruments", [&](const json& f) {
    for (const auto& i : c.instruments) {
      if (i.rules.inst_id == f["instId"]) return korvane::testing::instrument_reply(i.rules);
    }
    return fixture("public_instruments_not_found_51001.json");
  });
  fake->on("candles", [&](const json& f) {
    for (const auto& i : c.instruments)
      if (i.rules.inst_id == f["instId"]) return korvane::testing::candle_reply({i.last_price});
    return ok(json::array());
  });
  fake->always("balance", ok(json::array({{{"totalEq", c.total_eq}}})));
  auto engine = build(symbols, c.sz, 20);
  on_sleep = [&](std::chrono::milliseconds) { engine->stop(); };
  engine->start();

  std::vector<std::string> expected;
  for (const auto& i : c.instruments) {
    PreflightInput input;
    input.rules = i.rules;
    input.last_price = i.last_price;
    input.sz = c.sz;
    input.leverage = 20;
    input.equity = std::stod(c.total_eq);
    const auto table = korvane::preflight_table(input);
    expected.insert(expected.end(), table.begin(), table.end());
  }
  const auto all = all_lines();
  const auto pnl = std::find_if(all.begin(), all.end(), [](const std::string& l) {
    return l.rfind("Total realized Pnl: ", 0) == 0;
  });
  ASSERT_NE(pnl, all.end());
  const std::vector<std::string> between(
      pnl + 1, std::find(pnl, all.end(), std::string("Korvane 策略开始运行")));
  EXPECT_EQ(between, expected);
  EXPECT_EQ(std::count(between.begin(), between.end(), "资金不足以完成三层加仓"),
            c.short_of_margin ? 1 : 0);
  EXPECT_EQ(std::count(between.begin(), between.end(), "下单数量低于最小值"),
            c.below_minimum ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PreflightAtStart,
    ::testing::Values(StartCase{"BothFit", {kBtcLike, kLowPriced}, 1.0, "100000", false, false},
                      StartCase{"ShortOfMargin", {kBtcLike}, 1.0, "100", true, false},
                      StartCase{"BelowMinimum", {kBtcLike, kLowPriced}, 0.5, "100000", false,
                                true}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace preflight_at_start
