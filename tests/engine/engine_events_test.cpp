// Which of the engine's lines raise which event: the real engine on a scripted exchange, one
// scenario per case, with the events it raised checked against the lines it wrote.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fake_exchange.h"
#include "korvane/engine/korvane_engine.h"
#include "temp_dir.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::candle_reply;
using testing::cross_closes;
using testing::FakeExchange;
using testing::flat_closes;
using testing::TempDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kBtc = "BTC-USDT-SWAP";

const json accepted_order = json::parse(
    R"({"code":"0","msg":"","data":[{"clOrdId":"","ordId":"1","tag":"","sCode":"0","sMsg":""}]})");
const json rejected_order = json::parse(
    R"({"code":"1","msg":"All operations failed","data":[{"clOrdId":"","ordId":"","sCode":"51008","sMsg":"Order failed. Insufficient USDT margin in account","tag":""}]})");
const json accepted_algo = json::parse(
    R"({"code":"0","msg":"","data":[{"algoId":"1","algoClOrdId":"","sCode":"0","sMsg":"","tag":""}]})");
const json no_table = json::parse(
    R"({"code":"0","msg":"","data":[["1700000000000","1","1","1","","1","1","1","0"]]})");

// One engine on the fake exchange, its loop run on the test's thread for a number of passes.
class Rig {
 public:
  explicit Rig(const std::function<void(FakeExchange&)>& script, bool failing_sink = false,
               const std::function<void(EngineOptions&)>& configure = {})
      : fake_(std::make_shared<FakeExchange>()) {
    fake_->always("order", accepted_order);
    fake_->always("algo_order", accepted_algo);
    fake_->always("balance", json::parse(R"({"code":"0","msg":"","data":[{"totalEq":"812.5"}]})"));
    fake_->always("candles", no_table);
    EngineOptions options;
    options.client = fake_;
    options.log_dir = dir_.path();
    options.journal_path = dir_.path() / "korvane.db";
    options.clock = [this] { return now_; };
    options.sleep = [this](std::chrono::milliseconds d) {
      if (d == 3000ms) {
        now_ += 3s;
        if (++polls_ > passes_) engine_->stop();
      }
    };
    options.event_callback = [this, failing_sink](const EngineEvent& e) {
      {
        std::lock_guard lock(mutex_);
        events_.push_back(e);
      }
      if (failing_sink) throw std::runtime_error("sink down");
    };
    if (configure) configure(options);
    engine_ = std::make_shared<KorvaneEngine>(
        "key-abcdefgh", "secret-abcdefgh", "pass-abcdefgh", std::vector<std::string>{kBtc}, 1.0,
        5,
        [this](const std::string& line) {
          std::lock_guard lock(mutex_);
          lines_.push_back(line);
        },
        [](double) {}, options);
    {
      std::lock_guard lock(mutex_);
      events_.clear();
      lines_.clear();
    }
    fake_->clear_calls();
    script(*fake_);
  }

  void run_passes(int passes) {
    passes_ = passes;
    polls_ = 0;
    engine_->start();
  }

  std::vector<EngineEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  FakeExchange& fake() { return *fake_; }

 private:
  TempDir dir_;
  std::shared_ptr<FakeExchange> fake_;
  std::mutex mutex_;
  std::vector<EngineEvent> events_;
  std::vector<std::string> lines_;
  std::chrono::steady_clock::time_point now_{};
  int passes_ = 0;
  int polls_ = 0;
  std::shared_ptr<KorvaneEngine> engine_;
};

struct Expected {
  const char* kind;
  EventSeverity severity;
  const char* inst_id;
  const char* text;  // part of the text
  const char* line;  // the start of the line it came from
};

struct EventCase {
  const char* name;
  std::function<void(FakeExchange&)> script;
  int passes;
  std::vector<Expected> events;  // in the order raised
  std::function<void(EngineOptions&)> configure = {};
};

class EngineEvents : public ::testing::TestWithParam<EventCase> {};

TEST_P(EngineEvents, LinesRaiseTheirEvents) {
  Rig rig(GetParam().script, false, GetParam().configure);
  rig.run_passes(GetParam().passes);
  const auto events = rig.events();
  const auto lines = rig.lines();
  ASSERT_EQ(events.size(), GetParam().events.size()) << [&] {
    std::string got;
    for (const auto& e : events) got += e.kind + " | " + e.text + " | " + e.line + "\n";
    return got;
  }();
  for (std::size_t i = 0; i < events.size(); ++i) {
    const Expected& want = GetParam().events[i];
    const EngineEvent& got = events[i];
    SCOPED_TRACE(want.kind);
    EXPECT_EQ(got.kind, want.kind);
    EXPECT_EQ(got.severity, want.severity);
    EXPECT_EQ(got.inst_id, want.inst_id);
    EXPECT_THAT(got.text, HasSubstr(want.text));
    // The text starts with the instrument, or with the account for an account-wide event.
    EXPECT_THAT(got.text, StartsWith(got.inst_id.empty() ? "账户" : got.inst_id));
    EXPECT_THAT(got.line, StartsWith(want.line));
    // The line is one the engine wrote.
    EXPECT_NE(std::find(lines.begin(), lines.end(), got.line), lines.end()) << got.line;
    EXPECT_GT(got.time.time_since_epoch().count(), 0);
  }
}

void candles(FakeExchange& fake, const std::vector<std::vector<double>>& series) {
  for (const auto& closes : series) fake.queue_reply("candles", candle_reply(closes));
}

ExchangeError no_reply() { return ExchangeError("POST /api/v5/trade/order: timed out"); }

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineEvents,
    ::testing::Values(
        EventCase{"auth_refusal_of_the_gate_is_severe",
                  [](FakeExchange& f) {
                    f.always("positions",
                             json::parse(R"({"code":"50111","msg":"Invalid OK-ACCESS-KEY","data":[]})"));
                  },
                  1,
                  // The gate's read, then the pass's read of every position.
                  {{kEventAuthFailure, EventSeverity::severe, kBtc, "API 验证失败 (50111)",
                    "API 验证失败: 50111 Invalid OK-ACCESS-KEY"},
                   {kEventAuthFailure, EventSeverity::severe, "", "账户 API 验证失败 (50111)",
                    "API 验证失败: 50111 Invalid OK-ACCESS-KEY"}}},
        EventCase{"auth_refusal_repeats_no_faster_than_its_line",
                  [](FakeExchange& f) {
                    f.always("positions",
                             json::parse(R"({"code":"50113","msg":"Invalid Sign","data":[]})"));
                  },
                  5,  // 15 s: the line, and so the event, once a minute
                  {{kEventAuthFailure, EventSeverity::severe, kBtc, "API 验证失败 (50113)",
                    "API 验证失败: 50113"},
                   {kEventAuthFailure, EventSeverity::severe, "", "API 验证失败 (50113)",
                    "API 验证失败: 50113"}}},
        EventCase{"rate_refusal_after_the_retries_is_a_warning",
                  [](FakeExchange& f) {
                    f.on("positions", [](const json&) -> json {
                      throw ExchangeError(
                          "GET /api/v5/account/positions: rate limited by OKX (HTTP 429), gave up "
                          "after 3 retries",
                          ExchangeError::Kind::rate_refused);
                    });
                  },
                  0,  // the one gate query
                  {{kEventRateLimited, EventSeverity::warning, kBtc, "频率受限",
                    "update position error GET /api/v5/account/positions: rate limited"}}},
        EventCase{"rate_refused_order_is_a_warning",
                  [](FakeExchange& f) {
                    candles(f, {cross_closes()});
                    f.always("order", json::parse(
                                          R"({"code":"50011","msg":"Too Many Requests","data":[]})"));
                  },
                  1,
                  // Refused for the rate, and then not found by its lookup either.
                  {{kEventRateLimited, EventSeverity::warning, kBtc, "频率受限 (50011)",
                    "rate limited (50011) order BTC-USDT-SWAP: Too Many Requests"},
                   {kEventOrderUnknown, EventSeverity::severe, kBtc, "订单结果未知",
                    "订单结果未知: BTC-USDT-SWAP clOrdId "},
                   {kEventHold, EventSeverity::severe, kBtc, "已暂停交易: 订单 clOrdId ",
                    "暂停 BTC-USDT-SWAP: 订单 clOrdId "}}},
        EventCase{"order_without_an_answer_is_unknown",
                  [](FakeExchange& f) {
                    candles(f, {cross_closes()});
                    f.on("order", [](const json&) -> json { throw no_reply(); });
                    f.on("get_order", [](const json&) -> json { throw no_reply(); });
                  },
                  1,
                  // The instrument is held until its order is found.
                  {{kEventOrderUnknown, EventSeverity::severe, kBtc, "开多1 订单结果未知",
                    "订单结果未知: BTC-USDT-SWAP clOrdId "},
                   {kEventHold, EventSeverity::severe, kBtc, "已暂停交易: 订单 clOrdId ",
                    "暂停 BTC-USDT-SWAP: 订单 clOrdId "}}},
        EventCase{"third_rejection_in_a_row_of_one_kind",
                  [](FakeExchange& f) {
                    // Buy 1 on each of the four periods, each refused.
                    candles(f, {cross_closes(), cross_closes(), cross_closes(), cross_closes()});
                    f.always("order", rejected_order);
                  },
                  1,
                  {{kEventRepeatedRejection, EventSeverity::warning, kBtc,
                    "开多1 连续 3 次被拒绝 (sCode 51008)", "订单被拒绝: sCode 51008"}}},
        EventCase{"rejections_broken_by_a_fill_start_again",
                  [](FakeExchange& f) {
                    // Pass 1: Buy 1 refused twice, then filled, then Sell 1; pass 2: Buy 1
                    // refused once more, the first of a new row.
                    candles(f, {cross_closes(), cross_closes(), cross_closes(), flat_closes(100.7),
                                cross_closes()});
                    f.queue_reply("order", rejected_order);
                    f.queue_reply("order", rejected_order);
                    f.queue_reply("order", accepted_order);
                    f.queue_reply("order", accepted_order);
                    f.queue_reply("order", rejected_order);
                  },
                  2,
                  {{kEventCycleClosed, EventSeverity::info, kBtc, "本轮已平仓 (平多1)",
                    "卖出平多1: 100.7"}}},
        EventCase{"sell_closes_the_cycle_with_its_profit",
                  [](FakeExchange& f) { candles(f, {cross_closes(), flat_closes(100.7)}); },
                  1,
                  {{kEventCycleClosed, EventSeverity::info, kBtc,
                    "BTC-USDT-SWAP 本轮已平仓 (平多1)，预计盈利 0.01 USDT (0.7%)",
                    "卖出平多1: 100.7"}}},
        EventCase{"third_buy_is_the_last_rung_and_the_hand_off_is_placed",
                  [](FakeExchange& f) {
                    candles(f, {cross_closes(), flat_closes(99.5), flat_closes(99.0),
                                flat_closes(98.45)});
                  },
                  1,
                  {{kEventLastRung, EventSeverity::warning, kBtc, "最后一档", "买入开多3: 99.0"},
                   {kEventHandoffPlaced, EventSeverity::warning, kBtc, "触发价 99.688",
                    "挂单平多卖出价: 99.688"}}},
        EventCase{"okx_out_of_reach_for_ten_passes",
                  [](FakeExchange& f) {
                    f.on("positions", [](const json&) -> json {
                      throw ExchangeError("GET /api/v5/account/positions: connect failed",
                                          ExchangeError::Kind::not_sent);
                    });
                  },
                  12,
                  {{kEventLinkLost, EventSeverity::warning, "", "OKX 连续 10 轮无法连接",
                    "update position error GET /api/v5/account/positions: connect failed"}}},
        EventCase{"okx_back_before_ten_passes_is_no_event",
                  [](FakeExchange& f) {
                    for (int i = 0; i < 9; ++i) f.queue_failure("positions", "connect failed");
                    f.queue_reply("positions", json::parse(R"({"code":"0","msg":"","data":[]})"));
                    for (int i = 0; i < 9; ++i) f.queue_failure("positions", "connect failed");
                  },
                  19,
                  {}},
        EventCase{"margin_ratio_under_the_floor_is_severe",
                  [](FakeExchange& f) {
                    f.always("balance", json::parse(
                                            R"({"code":"0","msg":"","data":[{"totalEq":"812.5","mgnRatio":"3.25"}]})"));
                  },
                  1,
                  {{kEventMarginFloor, EventSeverity::severe, "", "保证金率低于风控下限",
                    "mgnRatio 低于风控下限: 3.25 < 5.0"}},
                  [](EngineOptions& o) { o.governor.min_margin_ratio = 5; }},
        EventCase{"margin_ratio_over_the_floor_is_no_event",
                  [](FakeExchange& f) {
                    f.always("balance", json::parse(
                                            R"({"code":"0","msg":"","data":[{"totalEq":"812.5","mgnRatio":"7.5"}]})"));
                  },
                  1,
                  {},
                  [](EngineOptions& o) { o.governor.min_margin_ratio = 5; }},
        EventCase{"a_journal_that_cannot_open_holds_the_instrument",
                  [](FakeExchange&) {},
                  2,  // held once, not again each pass
                  {{kEventHold, EventSeverity::severe, kBtc, "已暂停交易: 交易日志无法打开",
                    "暂停 BTC-USDT-SWAP: 交易日志无法打开"}},
                  [](EngineOptions& o) {
                    o.journal_path = o.log_dir / "no-such-folder" / "korvane.db";
                  }},
        EventCase{"quiet_pass_raises_nothing", [](FakeExchange&) {}, 2, {}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(EngineEventSink, AFailingSinkChangesNothingTheEngineDoes) {
  const auto script = [](FakeExchange& f) {
    candles(f, {cross_closes(), flat_closes(99.5), flat_closes(99.0), flat_closes(98.45)});
  };
  Rig calm(script);
  Rig failing(script, true);
  calm.run_passes(1);
  failing.run_passes(1);
  EXPECT_FALSE(failing.events().empty());
  EXPECT_EQ(failing.fake().count("order"), calm.fake().count("order"));
  EXPECT_EQ(failing.fake().count("algo_order"), calm.fake().count("algo_order"));
  EXPECT_EQ(failing.lines(), calm.lines());
}

TEST(EngineEventSink, TextsAndLinesLoseTheCredential) {
  Rig rig([](FakeExchange& f) {
    f.always("positions", json::parse(
                              R"({"code":"50111","msg":"bad key key-abcdefgh","data":[]})"));
  });
  rig.run_passes(1);
  const auto events = rig.events();
  ASSERT_FALSE(events.empty());
  for (const auto& e : events) {
    EXPECT_THAT(e.line, HasSubstr("bad key"));
    EXPECT_THAT(e.line, ::testing::Not(HasSubstr("key-abcdefgh")));
    EXPECT_THAT(e.text, ::testing::Not(HasSubstr("key-abcdefgh")));
  }
}

}  // namespace
}  // namespace korvane
