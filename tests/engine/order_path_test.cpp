// The order path end to end: the engine with the live OKX client against a loopback server that
// plays the exchange. What is checked is what reached the wire and what the log says about it.
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "korvane/engine/candles.h"
#include "fake_exchange.h"
#include "fake_pacing_clock.h"
#include "korvane/engine/korvane_engine.h"
#include "korvane/engine/number_text.h"
#include "loopback_http_server.h"
#include "korvane/engine/okx_rest_client.h"
#include "temp_dir.h"
#include "test_data.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::candle_reply;
using testing::flat_closes;
using testing::HttpRequest;
using testing::HttpResponse;
using testing::LoopbackHttpServer;

constexpr const char* kBtc = "BTC-USDT-SWAP";
constexpr const char* kOrderPath = "/api/v5/trade/order";
constexpr const char* kAlgoPath = "/api/v5/trade/order-algo";

json fixture(const std::string& name) { return testing::test_data_json("okx/" + name); }

HttpResponse reply(const json& body, int status = 200) {
  HttpResponse r;
  r.status = status;
  r.body = body.dump();
  return r;
}

HttpResponse html(int status) {
  HttpResponse r;
  r.status = status;
  r.content_type = "text/html";
  r.body = "<html><body>Bad Gateway</body></html>";
  return r;
}

HttpResponse dropped() {
  HttpResponse r;
  r.drop = true;
  return r;
}

std::string path_of(const std::string& target) { return target.substr(0, target.find('?')); }

// One query value of a target; the ids and codes used here need no decoding.
std::string query_value(const std::string& target, const std::string& name) {
  const auto q = target.find('?');
  if (q == std::string::npos) return "";
  const std::string query = target.substr(q + 1);
  std::size_t start = 0;
  while (start <= query.size()) {
    const auto amp = std::min(query.find('&', start), query.size());
    const std::string pair = query.substr(start, amp - start);
    if (pair.rfind(name + "=", 0) == 0) return pair.substr(name.size() + 1);
    start = amp + 1;
  }
  return "";
}

// The exchange's rules of one instrument, as its instruments row gives them.
struct Rules {
  std::string lot_sz = "0.01";
  std::string min_sz = "0.01";
  std::string tick_sz = "0.001";
  std::string ct_val = "0.01";
};

json instruments_row(const std::string& inst_id, const Rules& r) {
  return testing::instrument_reply(
      {inst_id, r.lot_sz, r.min_sz, r.tick_sz, r.ct_val, "BTC", "live"});
}

// A candle reply whose only row lacks its close: no table, and no line.
const json kNoTable = json::parse(
    R"({"code":"0","msg":"","data":[["1700000000000","1","1","1","","1","1","1","0"]]})");

// Plays OKX: instruments from a table (anything else is 51001), the pass's candle reads from a
// script (then no table), the start-up's one-row read from a last price, orders and lookups from
// queues per endpoint, standing answers per endpoint, else the empty success reply. Thread-safe.
class PlayedOkx {
 public:
  PlayedOkx() {
    server_.on([this](const HttpRequest& r) { return answer(r); });
  }

  void instrument(const std::string& inst_id, Rules rules) { rules_[inst_id] = std::move(rules); }
  void candles(const json& reply) {
    std::lock_guard lock(mutex_);
    candles_.push_back(reply);
  }
  void last_price(double price) { last_price_ = price; }
  void queue(const std::string& method, const std::string& path, HttpResponse r) {
    std::lock_guard lock(mutex_);
    queued_[method + " " + path].push_back(std::move(r));
  }
  void always(const std::string& method, const std::string& path, HttpResponse r) {
    std::lock_guard lock(mutex_);
    standing_[method + " " + path] = std::move(r);
  }

  std::string base_url() const { return server_.base_url(); }
  std::vector<HttpRequest> requests(const std::string& method, const std::string& path) const {
    std::vector<HttpRequest> out;
    for (auto& r : server_.requests())
      if (r.method == method && path_of(r.target) == path) out.push_back(std::move(r));
    return out;
  }
  // The bodies of the orders of one endpoint, as they arrived.
  std::vector<json> bodies(const std::string& path) const {
    std::vector<json> out;
    for (const auto& r : requests("POST", path)) out.push_back(json::parse(r.body));
    return out;
  }

 private:
  HttpResponse answer(const HttpRequest& r) {
    std::lock_guard lock(mutex_);
    HttpResponse out = pick(r);
    // The long position follows the market orders it accepted, as OKX's would.
    if (r.method == "POST" && path_of(r.target) == kOrderPath) {
      const json body = json::parse(r.body, nullptr, false);
      const json reply = json::parse(out.body, nullptr, false);
      if (body.is_object() && reply.is_object() && reply.value("code", "") == "0" &&
          reply.contains("data") && reply["data"].is_array() && !reply["data"].empty() &&
          reply["data"][0].value("sCode", "") == "0") {
        const double sz = std::stod(body.value("sz", "0"));
        held_[body.value("instId", "")] += body.value("side", "") == "buy" ? sz : -sz;
      }
    }
    return out;
  }

  HttpResponse pick(const HttpRequest& r) {
    const std::string path = path_of(r.target);
    const std::string key = r.method + " " + path;
    if (auto q = queued_.find(key); q != queued_.end() && !q->second.empty()) {
      HttpResponse out = std::move(q->second.front());
      q->second.pop_front();
      return out;
    }
    if (auto s = standing_.find(key); s != standing_.end()) return s->second;
    if (path == "/api/v5/account/positions") {
      const std::string asked = query_value(r.target, "instId");
      json rows = json::array();
      for (const auto& [id, pos] : held_)
        if ((asked.empty() || id == asked) && pos > 1e-12)
          rows.push_back({{"instId", id}, {"posSide", "long"}, {"mgnMode", "cross"},
                          {"ccy", "USDT"}, {"pos", korvane::number_text(pos)}});
      return reply(json{{"code", "0"}, {"msg", ""}, {"data", rows}});
    }
    if (path == "/api/v5/public/instruments") {
      const std::string id = query_value(r.target, "instId");
      const auto it = rules_.find(id);
      if (it == rules_.end()) return reply(fixture("public_instruments_not_found_51001.json"));
      return reply(instruments_row(id, it->second));
    }
    if (path == "/api/v5/market/candles") {
      if (query_value(r.target, "limit") == "1") return reply(candle_reply({last_price_}));
      if (candles_.empty()) return reply(kNoTable);
      json out = std::move(candles_.front());
      candles_.pop_front();
      return reply(out);
    }
    if (path == "/api/v5/account/balance")
      return reply(json::parse(R"({"code":"0","msg":"","data":[{"totalEq":"812.5"}]})"));
    if (key == std::string("POST ") + kOrderPath) return reply(fixture("trade_order.json"));
    if (key == std::string("POST ") + kAlgoPath) return reply(fixture("trade_order_algo.json"));
    if (key == std::string("GET ") + kOrderPath || key == std::string("GET ") + kAlgoPath)
      return reply(fixture("trade_get_order_not_found_51603.json"));
    return HttpResponse{};
  }

  LoopbackHttpServer server_;
  std::mutex mutex_;
  std::map<std::string, Rules> rules_;
  std::deque<json> candles_;
  double last_price_ = 100.0;
  std::map<std::string, std::deque<HttpResponse>> queued_;
  std::map<std::string, HttpResponse> standing_;
  std::map<std::string, double> held_;  // long position per instrument, from accepted orders
};

// One engine on the live client. Its sleeps and the client's pacing are recorded, never waited:
// start() runs on the test's thread and the poll sleep stops it after the asked passes.
class WireDesk {
 public:
  WireDesk(PlayedOkx& okx, std::vector<std::string> symbols, double sz = 1.0, int leverage = 5) {
    OkxClientOptions client_options;
    client_options.clock = pacing_.pacing();
    client_options.request_timeout = 5s;  // bounds a failing run; nothing here waits on it
    client_options.notice = [this](const std::string& line) { record(line); };
    auto client = std::make_shared<OkxRestClient>("a1b2c3d4-0000-4e5f-9a8b-7c6d5e4f3a2b",
                                                  "22582BD0CFF14C41EDBF1AB98506286D",
                                                  "Pass-Phrase_2024!", okx.base_url(),
                                                  std::move(client_options));
    EngineOptions options;
    options.client = client;
    options.log_dir = dir_.path();
    options.journal_path = dir_.path() / "korvane.db";
    options.clock = [] { return std::chrono::steady_clock::time_point{}; };
    options.sleep = [this](std::chrono::milliseconds d) {
      sleeps_.push_back(d);
      if (d == 3000ms && ++polls_ > passes_) engine_->stop();
    };
    engine_ = std::make_shared<KorvaneEngine>(
        "a1b2c3d4-0000-4e5f-9a8b-7c6d5e4f3a2b", "22582BD0CFF14C41EDBF1AB98506286D",
        "Pass-Phrase_2024!", std::move(symbols), sz, leverage,
        [this](const std::string& line) { record(line); }, [](double) {}, std::move(options));
  }
  ~WireDesk() {
    spdlog::drop("Korvane_" + std::to_string(reinterpret_cast<std::uintptr_t>(engine_.get())));
  }
  WireDesk(const WireDesk&) = delete;
  WireDesk& operator=(const WireDesk&) = delete;

  void run_passes(int passes) {
    passes_ = passes;
    engine_->start();
  }

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // The lines the loop wrote, without its start and stop lines.
  std::vector<std::string> pass_lines() const {
    const auto all = lines();
    auto it = std::find(all.begin(), all.end(), "Korvane 策略开始运行");
    std::vector<std::string> out;
    if (it == all.end()) return out;
    for (++it; it != all.end(); ++it)
      if (*it != "Korvane 策略已停止") out.push_back(*it);
    return out;
  }
  bool has_line(const std::string& line) const {
    const auto all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
  }

  KorvaneEngine& engine() { return *engine_; }
  const std::vector<std::chrono::milliseconds>& sleeps() const { return sleeps_; }

 private:
  void record(const std::string& line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
  }

  testing::TempDir dir_;
  testing::FakePacingClock pacing_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<std::chrono::milliseconds> sleeps_;
  int passes_ = 0;
  int polls_ = 0;
  std::shared_ptr<KorvaneEngine> engine_;
};

// 200 closes that end 100.4, 100.0 around a 144-bar EMA of about 100.2, bands too wide for their
// terms: the entry comes from the cross alone. Scaled to put the instrument at another price.
std::vector<double> cross_closes(double scale = 1.0) {
  std::vector<double> closes;
  for (int i = 0; i < 198; ++i) closes.push_back((i % 2 == 0 ? 99.6 : 100.8) * scale);
  closes.push_back(100.4 * scale);
  closes.push_back(100.0 * scale);
  return closes;
}

// The worked example's cycle in one pass: Buy 1, Buy 2, Buy 3, then the hand-off.
void play_cycle(PlayedOkx& okx, double scale = 1.0) {
  okx.candles(candle_reply(cross_closes(scale)));
  for (const double p : {99.5, 99.0, 98.45}) okx.candles(candle_reply(flat_closes(p * scale)));
}

const std::regex kClientIdForm("[A-Za-z0-9]{1,32}");

// ---- the worked example over the wire -----------------------------------------------------------

TEST(OrderPath, TheWorkedExampleSendsItsOrdersAndLinesAfterTheRuleLine) {
  PlayedOkx okx;
  okx.instrument(kBtc, Rules{});
  okx.candles(candle_reply(cross_closes()));
  okx.candles(candle_reply(flat_closes(100.05)));
  okx.candles(candle_reply(flat_closes(99.5)));
  okx.candles(candle_reply(flat_closes(100.12)));
  okx.candles(candle_reply(flat_closes(99.0)));
  okx.candles(candle_reply(flat_closes(98.5)));
  okx.candles(candle_reply(flat_closes(98.45)));
  WireDesk desk(okx, {kBtc});
  desk.run_passes(2);

  const auto all = desk.lines();
  const auto at = [&](const std::string& line) {
    return std::find(all.begin(), all.end(), line) - all.begin();
  };
  const auto rule_line = at(
      "交易规则 BTC-USDT-SWAP: lotSz 0.01, minSz 0.01, tickSz 0.001, ctVal 0.01 BTC, state live");
  ASSERT_LT(rule_line, static_cast<long>(all.size()));
  EXPECT_LT(rule_line, at("下单数量：{'BTC-USDT-SWAP': '1.0'}"));
  EXPECT_LT(at("预检 BTC-USDT-SWAP"), at("Korvane 策略开始运行"));

  const std::string accepted = fixture("trade_order.json").dump();
  const std::string accepted_algo = fixture("trade_order_algo.json").dump();
  EXPECT_EQ(desk.pass_lines(), (std::vector<std::string>{
                                   "买入开多1: 100.0 | BTC-USDT-SWAP | 1m",
                                   "开多1结果: " + accepted,
                                   "买入开多2: 99.5",
                                   "开多2结果: " + accepted,
                                   "买入开多3: 99.0",
                                   "开多3结果: " + accepted,
                                   "挂单平多卖出价: 99.688",
                                   "算法单结果: " + accepted_algo,
                                   "当前账户USDT权益：812.5 连续亏损次数：0",
                               }));

  // The bodies byte for byte, the client ids apart: fields in their places, sizes as number text.
  std::vector<std::string> bodies;
  std::set<std::string> ids;
  for (const char* path : {kOrderPath, kAlgoPath}) {
    for (const auto& r : okx.requests("POST", path)) {
      const json body = json::parse(r.body);
      const std::string id = body.value(path == kOrderPath ? "clOrdId" : "algoClOrdId", "");
      EXPECT_TRUE(std::regex_match(id, kClientIdForm)) << r.body;
      ids.insert(id);
      std::string text = r.body;
      text.replace(text.find(id), id.size(), "ID");
      bodies.push_back(text);
    }
  }
  const std::string market =
      R"({"instId":"BTC-USDT-SWAP","tdMode":"cross","clOrdId":"ID","tag":"7f0a93c6e1d4WXYZ",)"
      R"("posSide":"long","side":"buy","ordType":"market","sz":")";
  EXPECT_EQ(bodies, (std::vector<std::string>{
                        market + R"(1.0"})", market + R"(3.0"})", market + R"(9.0"})",
                        R"({"instId":"BTC-USDT-SWAP","tdMode":"cross","tag":"7f0a93c6e1d4WXYZ",)"
                        R"("algoClOrdId":"ID","posSide":"long","side":"sell",)"
                        R"("ordType":"conditional","sz":"13.0","tpTriggerPx":"99.688",)"
                        R"("tpOrdPx":"-1"})"}));
  EXPECT_EQ(ids.size(), 4u);
  EXPECT_EQ(desk.engine().ladder(kBtc).step, 0);
}

// ---- an order without a reply is looked up, never sent again ----------------------------------

struct LostCase {
  const char* name;
  bool hand_off;                       // the conditional order is the one lost, else Buy 1
  std::vector<HttpResponse> lookups;   // the lookup's answers, in turn
  const char* outcome;                 // the line that decides: its start
  int step_after;
  std::size_t lookups_made;
};
void PrintTo(const LostCase& c, std::ostream* os) { *os << c.name; }

class LostOrder : public ::testing::TestWithParam<LostCase> {};

// The server reads the order, then closes the connection without a byte of reply.
TEST_P(LostOrder, ReachesTheServerOnceAndTheLookupDecides) {
  const LostCase& c = GetParam();
  PlayedOkx okx;
  okx.instrument(kBtc, Rules{});
  const char* path = c.hand_off ? kAlgoPath : kOrderPath;
  if (c.hand_off)
    play_cycle(okx);
  else
    okx.candles(candle_reply(cross_closes()));
  okx.queue("POST", path, dropped());
  for (const auto& l : c.lookups) okx.queue("GET", path, l);
  WireDesk desk(okx, {kBtc});
  desk.run_passes(1);

  const auto posts = okx.requests("POST", path);
  ASSERT_EQ(posts.size(), 1u);
  const char* id_field = c.hand_off ? "algoClOrdId" : "clOrdId";
  const std::string id = json::parse(posts[0].body).value(id_field, "");
  const auto lookups = okx.requests("GET", path);
  ASSERT_EQ(lookups.size(), c.lookups_made);
  for (const auto& l : lookups) {
    EXPECT_EQ(query_value(l.target, id_field), id);
    if (!c.hand_off) {
      EXPECT_EQ(query_value(l.target, "instId"), kBtc);
    }
  }

  const auto lines = desk.pass_lines();
  const std::string period = c.hand_off ? "1H" : "1m";
  const std::string failure =
      "boll_open error symbol=BTC-USDT-SWAP period=" + period + " err=POST " + path + ": ";
  const auto failed = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.rfind(failure, 0) == 0;
  });
  ASSERT_NE(failed, lines.end());
  ASSERT_NE(failed + 1, lines.end());
  const std::string decided = *(failed + 1);
  const std::string outcome = c.outcome;
  if (outcome.rfind("订单查询结果: ", 0) == 0)
    EXPECT_EQ(decided, outcome + json::parse(c.lookups.back().body).dump());
  else
    EXPECT_EQ(decided, outcome + id_field + " " + id);
  EXPECT_EQ(desk.engine().ladder(kBtc).step, c.step_after);
  // Lookups 1 s apart.
  EXPECT_EQ(static_cast<std::size_t>(std::count(desk.sleeps().begin(), desk.sleeps().end(), 1000ms)),
            c.lookups_made - 1);
}

const HttpResponse kBusy = reply(json::parse(R"({"code":"50013","msg":"Systems are busy","data":[]})"));
INSTANTIATE_TEST_SUITE_P(
    Wire, LostOrder,
    ::testing::Values(
        LostCase{"Found", false, {reply(fixture("trade_get_order_filled.json"))}, "订单查询结果: ", 1, 1},
        LostCase{"FoundAfterSilences",
                 false,
                 {html(502), kBusy, reply(fixture("trade_get_order_filled.json"))},
                 "订单查询结果: ",
                 1,
                 3},
        LostCase{"DoesNotExist", false, {reply(fixture("trade_get_order_not_found_51603.json"))},
                 "订单未下达: BTC-USDT-SWAP ", 0, 1},
        LostCase{"NoAnswer", false, {html(502), kBusy, html(504)}, "订单结果未知: BTC-USDT-SWAP ", 0, 3},
        LostCase{"HandOffFound", true, {reply(fixture("trade_get_order_algo_live.json"))},
                 "订单查询结果: ", 0, 1},
        LostCase{"HandOffNoAnswer", true, {html(502), html(502), html(502)},
                 "订单结果未知: BTC-USDT-SWAP ", 3, 3}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- rejected orders leave the ladder where it was --------------------------------------------

struct RejectCase {
  const char* name;
  std::vector<std::vector<double>> closes;  // one per evaluation of the pass
  const char* path;                         // the endpoint whose last order is refused
  json refusal;
  std::vector<std::string> last_lines;
  int step_after;
};
void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.name; }

class RejectedOrder : public ::testing::TestWithParam<RejectCase> {};

TEST_P(RejectedOrder, LeavesTheLadderAndSaysWhy) {
  const RejectCase& c = GetParam();
  PlayedOkx okx;
  okx.instrument(kBtc, Rules{});
  for (const auto& closes : c.closes) okx.candles(candle_reply(closes));
  // Every market order before the refused one is accepted.
  const std::size_t market_orders =
      c.closes.size() - (std::string(c.path) == kAlgoPath ? 1 : 0);
  for (std::size_t i = 0; i + 1 < market_orders; ++i)
    okx.queue("POST", kOrderPath, reply(fixture("trade_order.json")));
  okx.queue("POST", c.path, reply(c.refusal));
  WireDesk desk(okx, {kBtc});
  desk.run_passes(1);

  const auto lines = desk.pass_lines();
  ASSERT_GE(lines.size(), c.last_lines.size());
  EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(c.last_lines.size()),
                                     lines.end()),
            c.last_lines);
  EXPECT_EQ(desk.engine().ladder(kBtc).step, c.step_after);
  // Each order once, each followed by its pause; nothing looked up.
  const std::size_t orders =
      okx.requests("POST", kOrderPath).size() + okx.requests("POST", kAlgoPath).size();
  EXPECT_EQ(orders, c.closes.size());
  EXPECT_EQ(static_cast<std::size_t>(std::count(desk.sleeps().begin(), desk.sleeps().end(), 2000ms)),
            orders);
  EXPECT_TRUE(okx.requests("GET", kOrderPath).empty());
  EXPECT_TRUE(okx.requests("GET", kAlgoPath).empty());
}

const json kMarginRefusal = fixture("trade_order_rejected_51008.json");
const json kNoPositionRefusal = fixture("trade_order_rejected_51169.json");
const json kParameterRefusal =
    json::parse(R"({"code":"51000","msg":"Parameter sz error","data":[]})");
const std::string kMarginLine =
    "订单被拒绝: sCode 51008 sMsg Order failed. Insufficient USDT margin in account";
const std::string kNoPositionLine =
    "订单被拒绝: sCode 51169 sMsg Order failed because you don't have any positions in this "
    "direction for this contract to reduce or close.";
const std::vector<std::vector<double>> kToHandOff{cross_closes(), flat_closes(99.5),
                                                   flat_closes(99.0), flat_closes(98.45)};

INSTANTIATE_TEST_SUITE_P(
    Wire, RejectedOrder,
    ::testing::Values(
        RejectCase{"Buy1TopLevel", {cross_closes()}, kOrderPath, kParameterRefusal,
                   {"开多1结果: " + kParameterRefusal.dump(),
                    "订单被拒绝: sCode 51000 sMsg Parameter sz error"},
                   0},
        RejectCase{"Buy2", {cross_closes(), flat_closes(99.5)}, kOrderPath, kMarginRefusal,
                   {"开多2结果: " + kMarginRefusal.dump(), kMarginLine}, 1},
        RejectCase{"Sell1", {cross_closes(), flat_closes(100.61)}, kOrderPath, kMarginRefusal,
                   {"平多1结果: " + kMarginRefusal.dump(), kMarginLine}, 1},
        RejectCase{"HandOff", kToHandOff, kAlgoPath, kMarginRefusal,
                   {"算法单结果: " + kMarginRefusal.dump(), kMarginLine}, 3},
        RejectCase{"Sell1WithoutPosition", {cross_closes(), flat_closes(100.61)}, kOrderPath,
                   kNoPositionRefusal,
                   {"平多1结果: " + kNoPositionRefusal.dump(), kNoPositionLine,
                    "无多仓可平，本轮结束: BTC-USDT-SWAP"},
                   0},
        RejectCase{"HandOffWithoutPosition", kToHandOff, kAlgoPath, kNoPositionRefusal,
                   {"算法单结果: " + kNoPositionRefusal.dump(), kNoPositionLine,
                    "无多仓可平，本轮结束: BTC-USDT-SWAP"},
                   0}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- sizes and triggers on the instrument's grid ----------------------------------------------

// Decimal text as an integer count of 10^-scale units; no exponent, no sign, nothing else.
bool fixed_point(const std::string& text, int scale, long long& units) {
  if (!std::regex_match(text, std::regex(R"(\d+(\.\d+)?)"))) return false;
  const auto dot = text.find('.');
  std::string whole = text.substr(0, dot);
  std::string frac = dot == std::string::npos ? "" : text.substr(dot + 1);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  if (static_cast<int>(frac.size()) > scale) return false;
  frac.append(static_cast<std::size_t>(scale) - frac.size(), '0');
  units = std::stoll(whole + frac);
  return true;
}

// `text` is a plain decimal and a whole multiple of `step`.
::testing::AssertionResult on_grid(const std::string& text, const std::string& step) {
  constexpr int scale = 12;
  long long value = 0;
  long long unit = 0;
  if (!fixed_point(text, scale, value) || !fixed_point(step, scale, unit) || unit == 0)
    return ::testing::AssertionFailure() << '"' << text << "\" is not plain decimal text";
  if (value % unit != 0)
    return ::testing::AssertionFailure() << text << " is off the " << step << " grid";
  return ::testing::AssertionSuccess();
}

struct GridCase {
  const char* name;
  Rules rules;
  double sz;
  double scale;                      // the worked example's prices times this
  std::vector<std::string> sizes;    // Buy 1, Buy 2, Buy 3, the hand-off; empty: none sent
  std::string trigger;
};
void PrintTo(const GridCase& c, std::ostream* os) { *os << c.name; }

class Grid : public ::testing::TestWithParam<GridCase> {};

TEST_P(Grid, EverySizeAndTriggerSentIsOnIt) {
  const GridCase& c = GetParam();
  PlayedOkx okx;
  okx.instrument(kBtc, c.rules);
  okx.last_price(100.0 * c.scale);
  play_cycle(okx, c.scale);
  WireDesk desk(okx, {kBtc}, c.sz);
  desk.run_passes(1);

  std::vector<std::string> sizes;
  for (const auto& body : okx.bodies(kOrderPath)) sizes.push_back(body["sz"]);
  const auto algo = okx.bodies(kAlgoPath);
  for (const auto& body : algo) sizes.push_back(body["sz"]);
  EXPECT_EQ(sizes, c.sizes);
  for (const auto& s : sizes) EXPECT_TRUE(on_grid(s, c.rules.lot_sz));
  if (c.sizes.empty()) {
    EXPECT_TRUE(desk.has_line("下单数量低于最小值，未下单: BTC-USDT-SWAP sz 0.0 < minSz " +
                              c.rules.min_sz));
    EXPECT_TRUE(desk.has_line("下单数量低于最小值"));  // the start-up already warned
    EXPECT_EQ(desk.engine().ladder(kBtc).step, 0);
    return;
  }
  ASSERT_EQ(algo.size(), 1u);
  EXPECT_EQ(algo[0]["tpTriggerPx"], c.trigger);
  EXPECT_TRUE(on_grid(algo[0]["tpTriggerPx"], c.rules.tick_sz));
  EXPECT_TRUE(desk.has_line("挂单平多卖出价: " + c.trigger));
}

INSTANTIATE_TEST_SUITE_P(
    Wire, Grid,
    ::testing::Values(
        GridCase{"Lot001Sz01", {"0.01", "0.01", "0.001"}, 0.1, 1.0,
                 {"0.1", "0.3", "0.9", "1.3"}, "99.688"},
        GridCase{"Lot001Sz007", {"0.01", "0.01", "0.1"}, 0.07, 1000.0,
                 {"0.07", "0.21", "0.63", "0.91"}, "99688.3"},
        GridCase{"Lot01Sz03", {"0.1", "0.1", "0.1"}, 0.3, 1000.0,
                 {"0.3", "0.9", "2.7", "3.9"}, "99688.3"},
        GridCase{"Lot01Sz007", {"0.1", "0.1", "0.001"}, 0.07, 1.0,
                 {"0.1", "0.2", "0.6", "0.9"}, "99.688"},
        GridCase{"Lot1Tick1e7", {"1", "1", "0.0000001", "1000"}, 2.6, 0.000004,
                 {"3.0", "8.0", "23.0", "34.0"}, "0.0003988"},
        GridCase{"Lot1BelowMin", {"1", "1", "0.0000001", "1000"}, 0.3, 0.000004, {}, ""}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- refusals have their lines ----------------------------------------------------------------

TEST(OrderPath, AWrongKeyAtStartUpIsNamed) {
  PlayedOkx okx;
  okx.instrument(kBtc, Rules{});
  const HttpResponse invalid_sign = reply(fixture("error_invalid_sign.json"), 401);
  for (const char* path : {"/api/v5/account/max-size", "/api/v5/account/positions",
                           "/api/v5/account/balance", "/api/v5/account/positions-history"})
    okx.always("GET", path, invalid_sign);
  okx.always("POST", "/api/v5/account/set-leverage", invalid_sign);
  WireDesk desk(okx, {kBtc});
  const auto lines = desk.lines();
  EXPECT_GE(std::count(lines.begin(), lines.end(), "API 验证失败: 50113 Invalid Sign"), 1);
  for (const auto& l : lines) {
    EXPECT_EQ(l.find("a1b2c3d4-0000-4e5f-9a8b-7c6d5e4f3a2b"), std::string::npos) << l;
    EXPECT_EQ(l.find("Pass-Phrase_2024!"), std::string::npos) << l;
    EXPECT_EQ(l.find("22582BD0CFF14C41EDBF1AB98506286D"), std::string::npos) << l;
  }
}

TEST(OrderPath, ARateLimitedQueryGivesUpWithItsLine) {
  PlayedOkx okx;
  okx.instrument(kBtc, Rules{});
  okx.always("GET", "/api/v5/account/positions", reply(fixture("error_too_many_requests.json"), 429));
  WireDesk desk(okx, {kBtc});
  EXPECT_TRUE(desk.has_line(
      "update position error GET /api/v5/account/positions?instType=SWAP&instId=BTC-USDT-SWAP: "
      "rate limited by OKX (HTTP 429, 50011 Too Many Requests), gave up after 3 retries"));
  EXPECT_EQ(okx.requests("GET", "/api/v5/account/positions").size(), 4u);
}

// An order refused for the rate is not sent again: it is looked up like a lost one.
TEST(OrderPath, ARateLimitedOrderIsLookedUpNotResent) {
  PlayedOkx okx;
  okx.instrument(kBtc, Rules{});
  okx.candles(candle_reply(cross_closes()));
  okx.queue("POST", kOrderPath, reply(fixture("error_too_many_requests.json"), 429));
  WireDesk desk(okx, {kBtc});
  desk.run_passes(1);
  const auto posts = okx.requests("POST", kOrderPath);
  ASSERT_EQ(posts.size(), 1u);
  const std::string id = json::parse(posts[0].body).value("clOrdId", "");
  EXPECT_EQ(okx.requests("GET", kOrderPath).size(), 1u);
  const auto lines = desk.pass_lines();
  const std::vector<std::string> tail(lines.end() - 3, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "开多1结果: " + fixture("error_too_many_requests.json").dump(),
                      "rate limited (50011) order BTC-USDT-SWAP: Too Many Requests",
                      "订单未下达: BTC-USDT-SWAP clOrdId " + id}));
  EXPECT_EQ(desk.engine().ladder(kBtc).step, 0);
}

}  // namespace
}  // namespace korvane
