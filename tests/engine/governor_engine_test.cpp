// The governor, the modes, "立即平仓" and the ladder table through the real engine, on a scripted
// exchange with an injected sleep and clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "fake_exchange.h"
#include "position_exchange.h"
#include "korvane/engine/korvane_engine.h"
#include "korvane/engine/preflight.h"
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
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

const json accepted_order = json::parse(
    R"({"code":"0","msg":"","data":[{"clOrdId":"","ordId":"12345689","tag":"","ts":"1695190491421","sCode":"0","sMsg":""}]})");
const json accepted_algo = json::parse(
    R"({"code":"0","msg":"","data":[{"algoId":"12345689","clOrdId":"","algoClOrdId":"","sCode":"0","sMsg":"","tag":""}]})");
const json no_table = json::parse(
    R"({"code":"0","msg":"","data":[["1700000000000","1","1","1","","1","1","1","0"]]})");

const std::vector<std::string> kFive = {"BTC-USDT-SWAP", "ETH-USDT-SWAP", "SOL-USDT-SWAP",
                                        "XRP-USDT-SWAP", "DOGE-USDT-SWAP"};

// The worked example's fall, one step a pass: entry at 100.0, Buy 2 at 99.5, Buy 3 at 99.0, the
// hand-off at 98.45.
const std::vector<std::vector<double>> kFall = {cross_closes(), flat_closes(99.5),
                                                flat_closes(99.0), flat_closes(98.45)};

json balance(const char* mgn_ratio) {
  return {{"code", "0"},
          {"msg", ""},
          {"data", {{{"totalEq", "812.5"}, {"mgnRatio", mgn_ratio}}}}};
}

// One engine on the fake exchange. Each pass is one turn of the loop; the clock moves by
// `pass_length` at every poll, and the 1-minute candles of pass n are market(instrument, n).
class Account {
 public:
  using Market = std::function<std::vector<double>(const std::string& inst, int pass)>;

  // `journal`: empty for one of the account's own.
  explicit Account(std::vector<std::string> symbols, GovernorSettings governor = {},
                   LadderViewCallback views = nullptr, std::filesystem::path journal = {})
      : fake_(std::make_shared<FakeExchange>()) {
    fake_->always("order", accepted_order);
    fake_->always("algo_order", accepted_algo);
    fake_->always("balance", balance(""));
    fake_->on("candles", [this](const json& f) {
      if (f["bar"] != "1m" || !market_ || f["limit"] != "200") return no_table;
      const auto closes = market_(f["instId"], pass_);
      return closes.empty() ? no_table : candle_reply(closes);
    });
    korvane::testing::answer_positions_from_orders(*fake_, accepted_order);
    EngineOptions options;
    options.client = fake_;
    options.log_dir = dir_.path();
    options.journal_path = journal.empty() ? dir_.path() / "korvane.db" : journal;
    options.clock = [this] { return now_; };
    options.governor = governor;
    options.ladder_view_callback = std::move(views);
    options.sleep = [this](std::chrono::milliseconds d) {
      if (d == 3000ms) {
        ++pass_;
        now_ += pass_length;
        if (pass_ > passes_) engine_->stop();
        if (before_pass && pass_ <= passes_) before_pass(pass_);
      } else {
        now_ += pause_length;
      }
    };
    engine_ = std::make_shared<KorvaneEngine>(
        "key", "secret", "passphrase", std::move(symbols), 1.0, 5,
        [this](const std::string& line) {
          std::lock_guard guard(lines_mutex_);
          lines_.push_back(line);
        },
        [](double) {}, options);
    fake_->clear_calls();
    lines_.clear();
  }

  // Once per engine: a stopped engine does not start again.
  void run(int passes, Market market) {
    market_ = std::move(market);
    passes_ = passes;
    engine_->start();
  }

  // Orders sent as "side sz instId", and hand-offs as "hand-off sz instId", in order.
  std::vector<std::string> orders() const {
    std::vector<std::string> out;
    for (const auto& c : fake_->calls()) {
      if (c.op == "order")
        out.push_back(c.fields["side"].get<std::string>() + " " + c.fields["sz"].get<std::string>() +
                      " " + c.fields["instId"].get<std::string>());
      if (c.op == "algo_order")
        out.push_back("hand-off " + c.fields["sz"].get<std::string>() + " " +
                      c.fields["instId"].get<std::string>());
    }
    return out;
  }

  std::vector<std::string> lines_starting(const std::string& head) const {
    std::vector<std::string> out;
    for (const auto& l : lines())
      if (l.rfind(head, 0) == 0) out.push_back(l);
    return out;
  }

  FakeExchange& fake() { return *fake_; }
  KorvaneEngine& engine() { return *engine_; }
  // The log sink is called on whichever thread writes the line.
  std::vector<std::string> lines() const {
    std::lock_guard guard(lines_mutex_);
    return lines_;
  }

  std::chrono::steady_clock::duration pass_length = 20min;
  std::chrono::steady_clock::duration pause_length = 0ms;
  std::function<void(int pass)> before_pass;  // on the engine thread, after the poll's sleep

 private:
  TempDir dir_;
  std::shared_ptr<FakeExchange> fake_;
  mutable std::mutex lines_mutex_;
  std::vector<std::string> lines_;
  Market market_;
  int pass_ = 0;
  int passes_ = 0;
  std::chrono::steady_clock::time_point now_{};
  std::shared_ptr<KorvaneEngine> engine_;
};

// Every instrument follows the fall, one step a pass (and stays at its last step after).
Account::Market falling_together() {
  return [](const std::string&, int pass) {
    return kFall[static_cast<std::size_t>(std::min<int>(pass, 4) - 1)];
  };
}

std::vector<std::string> each(const char* order, const std::vector<std::string>& insts) {
  std::vector<std::string> out;
  for (const auto& i : insts) out.push_back(std::string(order) + " " + i);
  return out;
}

std::vector<std::string> concat(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// ---- the governor ------------------------------------------------------------------------------

TEST(GovernedAccount, WithoutLimitsEveryLadderFallsAllTheWay) {
  Account account(kFive);
  account.run(4, falling_together());
  EXPECT_EQ(account.orders(), concat({each("buy 1.0", kFive), each("buy 3.0", kFive),
                                      each("buy 9.0", kFive), each("hand-off 13.0", kFive)}));
  // No balance read beyond the one after each hand-off, and no line of the governor.
  EXPECT_EQ(account.fake().count("balance"), kFive.size());
  EXPECT_THAT(account.lines_starting("风控"), IsEmpty());
}

TEST(GovernedAccount, MaxLaddersLetsOnlyTwoBuy1Out) {
  Account account(kFive, {2, 0, 0, 0});
  account.run(2, falling_together());
  const std::vector<std::string> first_two = {kFive[0], kFive[1]};
  EXPECT_EQ(account.orders(), concat({each("buy 1.0", first_two), each("buy 3.0", first_two)}));
  for (std::size_t i = 2; i < kFive.size(); ++i)
    EXPECT_EQ(account.engine().ladder(kFive[i]).step, 0) << kFive[i];
  EXPECT_THAT(account.lines_starting("风控暂缓开多1: " + kFive[2]),
              ElementsAre("风控暂缓开多1: " + kFive[2] + " max_ladders 2/2"));
}

TEST(GovernedAccount, MaxDeepLaddersLetsOneBuy3Out) {
  Account account(kFive, {0, 1, 0, 0});
  account.run(3, falling_together());
  EXPECT_EQ(account.orders(), concat({each("buy 1.0", kFive), each("buy 3.0", kFive),
                                      {"buy 9.0 " + kFive[0]}}));
  EXPECT_EQ(account.engine().ladder(kFive[0]).step, 3);
  EXPECT_EQ(account.engine().ladder(kFive[4]).step, 2);
  EXPECT_THAT(account.lines(),
              Contains("风控暂缓开多3: " + kFive[4] + " max_deep_ladders 1/1"));
}

// The once-a-pass read of mgnRatio: under the floor no buy goes, a sell still does.
TEST(GovernedAccount, MarginRatioUnderTheFloorStopsBuysNotSells) {
  Account account({"BTC-USDT-SWAP", "ETH-USDT-SWAP"}, {0, 0, 5, 0});
  account.fake().queue_reply("balance", balance("12.5"));  // pass 1
  account.fake().queue_reply("balance", balance("3.2"));   // pass 2
  account.run(2, [](const std::string& inst, int pass) {
    if (pass == 1) return inst == "BTC-USDT-SWAP" ? cross_closes() : flat_closes(100.0);
    // BTC 0.61 % over its entry sells; ETH meets the entry.
    return inst == "BTC-USDT-SWAP" ? flat_closes(100.61) : cross_closes();
  });
  EXPECT_THAT(account.orders(), ElementsAre("buy 1.0 BTC-USDT-SWAP", "sell 1.0 BTC-USDT-SWAP"));
  EXPECT_EQ(account.fake().count("balance"), 2u);
  EXPECT_THAT(account.lines(),
              Contains("风控暂缓开多1: ETH-USDT-SWAP min_margin_ratio mgnRatio 3.2 < 5.0"));
}

TEST(GovernedAccount, AnUnreadMarginRatioHoldsBuys) {
  Account account({"BTC-USDT-SWAP"}, {0, 0, 5, 0});
  account.fake().queue_failure("balance", "Timeout was reached");
  account.run(1, [](const std::string&, int) { return cross_closes(); });
  EXPECT_THAT(account.orders(), IsEmpty());
  EXPECT_THAT(account.lines(), Contains("margin ratio error Timeout was reached"));
  EXPECT_THAT(account.lines(),
              Contains("风控暂缓开多1: BTC-USDT-SWAP min_margin_ratio mgnRatio unknown"));
}

// Three buys an hour: passes 20 minutes apart. The first three Buy 1 go in pass 1; the other two
// wait until those are an hour old, in pass 4.
TEST(GovernedAccount, BurstLimitOverASimulatedHour) {
  Account account(kFive, {0, 0, 0, 3});
  account.run(4, [](const std::string&, int) { return cross_closes(); });
  EXPECT_EQ(account.orders(),
            concat({each("buy 1.0", {kFive[0], kFive[1], kFive[2]}),
                    each("buy 1.0", {kFive[3], kFive[4]})}));
  // Held in passes 1 to 3, a line each: the passes are more than a minute apart.
  for (const auto& held : {kFive[3], kFive[4]})
    EXPECT_EQ(account.lines_starting("风控暂缓开多1: " + held),
              std::vector<std::string>(3, "风控暂缓开多1: " + held + " max_buys_per_hour 3/3"));
}

TEST(GovernedAccount, AHeldBuyWritesOneLineAMinutePerInstrumentAndRule) {
  Account account({"BTC-USDT-SWAP", "ETH-USDT-SWAP"}, {1, 0, 0, 0});
  account.pass_length = 20s;
  // ETH meets the entry on every pass: three passes inside a minute, then one after it.
  account.run(4, [](const std::string&, int) { return cross_closes(); });
  EXPECT_THAT(account.orders(), ElementsAre("buy 1.0 BTC-USDT-SWAP"));
  EXPECT_EQ(account.lines_starting("风控暂缓开多1: ETH-USDT-SWAP").size(), 2u);
}

// ---- modes -------------------------------------------------------------------------------------

TEST(LadderModes, TakeProfitOnlyStillSellsAndHandsOff) {
  Account account({"BTC-USDT-SWAP", "ETH-USDT-SWAP"});
  account.before_pass = [&](int pass) {
    if (pass == 2) account.engine().set_ladder_mode("BTC-USDT-SWAP", LadderMode::take_profit_only);
    if (pass == 4) account.engine().set_ladder_mode("ETH-USDT-SWAP", LadderMode::take_profit_only);
  };
  account.run(5, [](const std::string& inst, int pass) {
    // BTC: the entry; a fall that would be its Buy 2; a rise to Sell 1; the entry again, which
    // starts no new cycle.
    if (inst == "BTC-USDT-SWAP")
      return pass == 3 ? flat_closes(100.61) : pass == 2 ? flat_closes(99.5) : cross_closes();
    // ETH: down to its last rung, then the fall to the hand-off once in take-profit-only.
    return kFall[static_cast<std::size_t>(std::min(pass, 4) - 1)];
  });
  EXPECT_EQ(account.orders(),
            (std::vector<std::string>{"buy 1.0 BTC-USDT-SWAP", "buy 1.0 ETH-USDT-SWAP",
                                      "buy 3.0 ETH-USDT-SWAP", "sell 1.0 BTC-USDT-SWAP",
                                      "buy 9.0 ETH-USDT-SWAP", "hand-off 13.0 ETH-USDT-SWAP"}));
  EXPECT_THAT(account.lines(), Contains("交易对模式: BTC-USDT-SWAP 只平不开"));
  EXPECT_EQ(account.engine().ladder("BTC-USDT-SWAP").step, 0);
  EXPECT_EQ(account.engine().ladder("ETH-USDT-SWAP").step, 0);
}

TEST(LadderModes, PauseSendsNothingForTheInstrument) {
  Account account({"ETH-USDT-SWAP", "BTC-USDT-SWAP"});
  ASSERT_TRUE(account.engine().set_ladder_mode("BTC-USDT-SWAP", LadderMode::paused));
  std::vector<testing::FakeCall> paused_pass;
  account.before_pass = [&](int pass) {
    if (pass != 2) return;
    // Back to normal: the next pass trades it again.
    paused_pass = account.fake().calls();
    account.engine().set_ladder_mode("BTC-USDT-SWAP", LadderMode::normal);
  };
  account.run(2, [](const std::string&, int) { return cross_closes(); });
  EXPECT_THAT(account.orders(), ElementsAre("buy 1.0 ETH-USDT-SWAP", "buy 1.0 BTC-USDT-SWAP"));
  ASSERT_THAT(paused_pass, Not(IsEmpty()));
  for (const auto& c : paused_pass) EXPECT_NE(c.fields.value("instId", ""), "BTC-USDT-SWAP") << c.op;
  EXPECT_THAT(account.lines(), Contains("交易对模式: BTC-USDT-SWAP 正常"));
}

TEST(LadderModes, OnlyTradedInstrumentsTakeAMode) {
  Account account({"BTC-USDT-SWAP"});
  EXPECT_FALSE(account.engine().set_ladder_mode("ETH-USDT-SWAP", LadderMode::paused));
  EXPECT_FALSE(account.engine().close_ladder_now("ETH-USDT-SWAP"));
  EXPECT_THAT(account.lines(), IsEmpty());
  EXPECT_TRUE(account.engine().set_ladder_mode("BTC-USDT-SWAP", LadderMode::paused, "重启未对账"));
  EXPECT_THAT(account.lines(), ElementsAre("交易对模式: BTC-USDT-SWAP 暂停 (重启未对账)"));
  EXPECT_EQ(account.engine().ladder_mode("BTC-USDT-SWAP").reason, "重启未对账");
}

// The window sets modes, asks for a close and reads the table while the engine thread trades.
TEST(LadderModes, SetFromTheWindowThreadWhileRunning) {
  Account account({"BTC-USDT-SWAP", "ETH-USDT-SWAP"});
  std::atomic<bool> done{false};
  std::thread engine_thread([&] {
    account.run(100, [](const std::string&, int pass) {
      return pass % 3 == 1 ? cross_closes() : flat_closes(pass % 3 == 2 ? 99.5 : 100.61);
    });
    done = true;
  });
  int rounds = 0;
  while (!done) {
    const LadderMode mode = rounds % 2 ? LadderMode::take_profit_only : LadderMode::normal;
    account.engine().set_ladder_mode("ETH-USDT-SWAP", mode);
    if (rounds % 5 == 0) account.engine().close_ladder_now("BTC-USDT-SWAP");
    for (const auto& row : account.engine().ladder_views()) EXPECT_LE(row.rung, 3);
    ++rounds;
  }
  engine_thread.join();
  account.engine().set_ladder_mode("ETH-USDT-SWAP", LadderMode::paused);
  EXPECT_EQ(account.engine().ladder_views()[1].mode.mode, LadderMode::paused);
}

struct RestartCase {
  const char* name;
  LadderMode btc_mode;
  std::vector<std::string> orders;  // of the next run, where both meet the entry
};
void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.name; }

class ModeAfterRestart : public ::testing::TestWithParam<RestartCase> {};

TEST_P(ModeAfterRestart, IsTheOneSetBefore) {
  const RestartCase& c = GetParam();
  TempDir shared;
  const auto journal = shared.path() / "korvane.db";
  {
    Account before({"BTC-USDT-SWAP", "ETH-USDT-SWAP"}, {}, nullptr, journal);
    before.engine().set_ladder_mode("BTC-USDT-SWAP", c.btc_mode);
    // Set and set back: normal again.
    before.engine().set_ladder_mode("ETH-USDT-SWAP", LadderMode::paused);
    before.engine().set_ladder_mode("ETH-USDT-SWAP", LadderMode::normal);
  }
  Account after({"BTC-USDT-SWAP", "ETH-USDT-SWAP"}, {}, nullptr, journal);
  after.run(1, [](const std::string&, int) { return cross_closes(); });
  EXPECT_EQ(after.orders(), c.orders);
  EXPECT_EQ(after.engine().ladder_mode("BTC-USDT-SWAP").mode, c.btc_mode);
  EXPECT_EQ(after.engine().ladder_mode("ETH-USDT-SWAP").mode, LadderMode::normal);
  EXPECT_EQ(after.engine().ladder_views()[0].mode.mode, c.btc_mode);
  if (c.btc_mode != LadderMode::normal) {
    EXPECT_THAT(after.lines(), Contains(ladder_mode_line("BTC-USDT-SWAP", {c.btc_mode, ""})));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModeAfterRestart,
    ::testing::Values(
        RestartCase{"TakeProfitOnly", LadderMode::take_profit_only, {"buy 1.0 ETH-USDT-SWAP"}},
        RestartCase{"Paused", LadderMode::paused, {"buy 1.0 ETH-USDT-SWAP"}},
        RestartCase{"Normal", LadderMode::normal,
                    {"buy 1.0 BTC-USDT-SWAP", "buy 1.0 ETH-USDT-SWAP"}}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- 立即平仓 ------------------------------------------------------------------------------------

struct CloseCase {
  const char* name;
  std::vector<json> replies;  // the close's reply; a string plays a lost one
  std::vector<json> lookups;  // what the lookups answer
  int step_after;
};
void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class CloseNow : public ::testing::TestWithParam<CloseCase> {};

// Two rungs down (4 units), then "立即平仓": one market sell of 4.0, whatever became of its reply,
// and never a second one on later passes.
TEST_P(CloseNow, SellsTheCyclesUnitsOnce) {
  const CloseCase& c = GetParam();
  Account account({"BTC-USDT-SWAP"});
  account.before_pass = [&](int pass) {
    if (pass != 3) return;
    ASSERT_EQ(account.engine().ladder("BTC-USDT-SWAP").step, 2);
    for (const auto& r : c.replies) {
      if (r.is_string())
        account.fake().queue_failure("order", r.get<std::string>());
      else
        account.fake().queue_reply("order", r);
    }
    for (const auto& l : c.lookups) account.fake().queue_reply("get_order", l);
    ASSERT_TRUE(account.engine().close_ladder_now("BTC-USDT-SWAP"));
  };
  // Then flat at 99.5: no decision of the ladder's own, in state 2 or in state 0.
  account.run(4, [](const std::string&, int pass) { return pass <= 2 ? kFall[static_cast<std::size_t>(pass - 1)] : flat_closes(99.5); });
  EXPECT_THAT(account.orders(),
              ElementsAre("buy 1.0 BTC-USDT-SWAP", "buy 3.0 BTC-USDT-SWAP", "sell 4.0 BTC-USDT-SWAP"));
  EXPECT_THAT(account.lines(), Contains("立即平仓: BTC-USDT-SWAP 档位 2 sz 4.0 约 99.5"));
  EXPECT_EQ(account.engine().ladder("BTC-USDT-SWAP").step, c.step_after);
}

const json filled = testing::test_data_json("okx/trade_get_order_filled.json");
const json not_found = testing::test_data_json("okx/trade_get_order_not_found_51603.json");

INSTANTIATE_TEST_SUITE_P(
    Cases, CloseNow,
    ::testing::Values(CloseCase{"Accepted", {accepted_order}, {}, 0},
                      CloseCase{"ReplyLostOrderFound", {json("Timeout was reached")}, {filled}, 0},
                      // Not on the exchange: the ladder keeps its cycle; the user may ask again.
                      CloseCase{"ReplyLostNotPlaced", {json("Timeout was reached")}, {not_found},
                                2}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(CloseNowAsked, WithNothingOpenOrWhilePausedSendsNothing) {
  Account account({"BTC-USDT-SWAP", "ETH-USDT-SWAP"});
  account.before_pass = [&](int pass) {
    if (pass != 2) return;
    account.engine().set_ladder_mode("BTC-USDT-SWAP", LadderMode::paused);
    account.engine().close_ladder_now("BTC-USDT-SWAP");
    account.engine().close_ladder_now("ETH-USDT-SWAP");
  };
  account.run(2, [](const std::string& inst, int pass) {
    return inst == "BTC-USDT-SWAP" && pass == 1 ? cross_closes() : flat_closes(100.0);
  });
  EXPECT_THAT(account.orders(), ElementsAre("buy 1.0 BTC-USDT-SWAP"));
  EXPECT_THAT(account.lines(), Contains("立即平仓未执行: BTC-USDT-SWAP 已暂停"));
  EXPECT_THAT(account.lines(), Contains("立即平仓: ETH-USDT-SWAP 无持仓"));
  EXPECT_EQ(account.engine().ladder("BTC-USDT-SWAP").step, 1);
}

TEST(CloseNowAsked, WithoutAJournalSendsNothing) {
  TempDir elsewhere;
  // A folder where the journal's file should be: it cannot be opened.
  Account account({"BTC-USDT-SWAP"}, {}, nullptr, elsewhere.path());
  account.before_pass = [&](int pass) {
    if (pass != 2) return;
    // The window sets the engine's pause back: still nothing may be sent.
    account.engine().set_ladder_mode("BTC-USDT-SWAP", LadderMode::normal);
    account.engine().close_ladder_now("BTC-USDT-SWAP");
  };
  account.run(2, [](const std::string&, int) { return cross_closes(); });
  EXPECT_THAT(account.orders(), IsEmpty());
  EXPECT_THAT(account.lines(), Contains("立即平仓未执行: BTC-USDT-SWAP 交易日志无法打开"));
}

// ---- the ladder table ----------------------------------------------------------------------------

TEST(LadderTable, RowsFollowTheLaddersAndModes) {
  Account account({"BTC-USDT-SWAP", "ETH-USDT-SWAP", "BTC-USDT-SWAP"});
  account.run(2, [](const std::string& inst, int pass) {
    if (inst == "ETH-USDT-SWAP") return flat_closes(100.0);
    return pass == 1 ? cross_closes() : flat_closes(99.5);
  });
  account.engine().set_ladder_mode("ETH-USDT-SWAP", LadderMode::take_profit_only);
  const auto rows = account.engine().ladder_views();
  ASSERT_EQ(rows.size(), 2u);  // an instrument listed twice is one row
  EXPECT_EQ(rows[0].inst_id, "BTC-USDT-SWAP");
  EXPECT_EQ(rows[0].rung, 2);
  EXPECT_DOUBLE_EQ(rows[0].contracts, 4.0);
  EXPECT_DOUBLE_EQ(*rows[0].cost, 99.625);
  EXPECT_DOUBLE_EQ(*rows[0].last_price, 99.5);
  EXPECT_EQ(rows[1].inst_id, "ETH-USDT-SWAP");
  EXPECT_EQ(rows[1].mode.mode, LadderMode::take_profit_only);
  EXPECT_EQ(rows[1].rung, 0);
  EXPECT_FALSE(rows[1].cost.has_value());
}

struct SinkCase {
  const char* name;
  std::chrono::milliseconds pause_length;  // how far the clock moves in each 2 s pause
  std::vector<int> rungs_posted;           // BTC's rung in each post
};
void PrintTo(const SinkCase& c, std::ostream* os) { *os << c.name; }

class LadderSink : public ::testing::TestWithParam<SinkCase> {};

// One pass in which BTC buys on 1m and again on 15m, the clock standing still but for the pauses.
TEST_P(LadderSink, PostsAtMostEveryQuarterSecond) {
  std::vector<int> rungs;
  Account account({"BTC-USDT-SWAP"}, {}, [&](std::vector<LadderView> rows) {
    ASSERT_EQ(rows.size(), 1u);
    rungs.push_back(rows[0].rung);
  });
  account.pause_length = GetParam().pause_length;
  account.fake().on("candles", [](const json& f) {
    if (f["bar"] == "1m") return candle_reply(cross_closes());
    if (f["bar"] == "15m") return candle_reply(flat_closes(99.5));
    return no_table;
  });
  account.run(1, nullptr);
  EXPECT_EQ(rungs, GetParam().rungs_posted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LadderSink,
    ::testing::Values(SinkCase{"ClockStill", 0ms, {0}},
                      // The second buy's pause ends 498 ms after the first post.
                      SinkCase{"TooSoon", 249ms, {0, 2}},
                      // At the start, after each buy's pause, and not again at the end.
                      SinkCase{"QuarterSecondApart", 250ms, {0, 1, 2}}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- the pre-flight account row --------------------------------------------------------------

TEST(PreflightAccountRow, FollowsTheTablesOnlyWhenALimitIsSet) {
  for (const bool governed : {false, true}) {
    TempDir dir;
    auto fake = std::make_shared<FakeExchange>();
    fake->on("candles", [](const json&) { return candle_reply({40000.0}); });
    fake->always("balance", balance(""));
    EngineOptions options;
    options.client = fake;
    options.log_dir = dir.path();
    options.journal_path = dir.path() / "korvane.db";
    if (governed) options.governor = {1, 0, 0, 0};
    std::vector<std::string> lines;
    KorvaneEngine engine("key", "secret", "passphrase", {"BTC-USDT-SWAP", "ETH-USDT-SWAP"}, 1.0,
                         20, [&](const std::string& l) { lines.push_back(l); }, [](double) {},
                         options);
    const auto account_row = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.rfind("account", 0) == 0;
    });
    if (!governed) {
      EXPECT_EQ(account_row, lines.end());
      continue;
    }
    ASSERT_NE(account_row, lines.end());
    // After the last instrument's table.
    const auto eth_table = std::find(lines.begin(), lines.end(), "预检 ETH-USDT-SWAP");
    EXPECT_LT(eth_table, account_row);
    PreflightInput one;
    one.rules = *engine.rules("BTC-USDT-SWAP");
    one.last_price = 40000.0;
    one.sz = 1.0;
    one.leverage = 20;
    one.equity = 812.5;
    PreflightInput other = one;
    other.rules = *engine.rules("ETH-USDT-SWAP");
    EXPECT_EQ(*account_row, preflight_total({{one, other}, 812.5, {1, 0, 0, 0}}).front());
  }
}

}  // namespace
}  // namespace korvane
