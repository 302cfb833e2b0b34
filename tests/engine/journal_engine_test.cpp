// The engine with its journal in one process: what a start finds after the account changed by hand,
// a ladder whose position goes while it runs, an order whose lookup never answers, a canceled
// hand-off, a fresh start, a broken journal file and a quick stop and start.
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "korvane/engine/journal.h"
#include "korvane/engine/korvane_engine.h"
#include "fake_exchange.h"
#include "position_exchange.h"
#include "temp_dir.h"

namespace {

using korvane::CycleEnd;
using korvane::EngineOptions;
using korvane::Journal;
using korvane::JournalOutcome;
using korvane::KorvaneEngine;
using korvane::LadderActionKind;
using korvane::LadderMode;
using korvane::LadderState;
using korvane::testing::PositionExchange;
using korvane::testing::TempDir;
using korvane::testing::cross_closes;
using nlohmann::json;
using namespace std::chrono_literals;

const std::string kBtc = "BTC-USDT-SWAP";

// Far above every band and the average: no entry; the ladder looks at the last close alone.
std::vector<double> closes_ending_at(double price) {
  std::vector<double> closes(199, 90.0);
  closes.push_back(price);
  return closes;
}

const LadderState kState1{1, 100.0, 0, 0};
const LadderState kState2{2, 100.0, 99.5, 0};
const LadderState kState3{3, 100.0, 99.5, 99.0};

class JournalEngineTest : public ::testing::Test {
 protected:
  JournalEngineTest() : exchange_(std::make_shared<PositionExchange>()) {
    exchange_->add_instrument(kBtc, {"0.01", "0.001", closes_ending_at(100.0)});
  }
  ~JournalEngineTest() override {
    for (const auto& name : channels_) spdlog::drop(name);
  }

  std::filesystem::path journal_path() const { return dir_.path() / "korvane.db"; }

  // The journal as a filled Buy 1 ... would have left it.
  void seed(LadderState state) {
    auto journal = Journal::open(journal_path()).journal;
    korvane::NewOrder o;
    o.client_id = "seed" + std::to_string(++seeds_);
    o.inst_id = kBtc;
    o.side = "buy";
    o.units = 1;
    o.sz = "1.0";
    o.filled_state = state;
    const auto id = journal->record_order(o);
    journal->settle_order({id, JournalOutcome::accepted, "{}", state, CycleEnd::none});
  }

  std::shared_ptr<KorvaneEngine> build(bool fresh = false) {
    EngineOptions options;
    options.client = exchange_;
    options.log_dir = dir_.path();
    options.journal_path = journal_path();
    options.start_fresh = fresh;
    options.sleep = [this](std::chrono::milliseconds d) {
      if (d != 3000ms) return;
      ++polls_;
      if (before_pass) before_pass(polls_);
      if (polls_ > passes_) current_->stop();
    };
    auto engine = std::make_shared<KorvaneEngine>(
        "key", "secret", "passphrase", std::vector<std::string>{kBtc}, sz_, 5,
        [this](const std::string& line) {
          std::lock_guard lock(mutex_);
          lines_.push_back(line);
        },
        [](double) {}, options);
    channels_.push_back("Korvane_" + std::to_string(reinterpret_cast<std::uintptr_t>(engine.get())));
    return engine;
  }

  // Starts a new engine in the folder and runs `passes` passes.
  std::shared_ptr<KorvaneEngine> run(int passes, bool fresh = false) {
    {
      std::lock_guard lock(mutex_);
      lines_.clear();
    }
    current_ = build(fresh);
    passes_ = passes;
    polls_ = 0;
    current_->start();
    return current_;
  }

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool logged(const std::string& line) {
    const auto l = lines();
    return std::find(l.begin(), l.end(), line) != l.end();
  }
  std::string dump_lines() {
    std::string out;
    for (const auto& l : lines()) out += l + "\n";
    return out;
  }
  std::vector<json> orders() { return exchange_->orders_received(); }

  TempDir dir_;
  std::shared_ptr<PositionExchange> exchange_;
  std::function<void(int pass)> before_pass;
  std::shared_ptr<KorvaneEngine> current_;
  int passes_ = 0;
  int polls_ = 0;
  int seeds_ = 0;
  double sz_ = 1.0;  // the size setting of the next start
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<std::string> channels_;
};

// ---- the account changed between two runs ----

struct RestartCase {
  const char* name;
  LadderState journal;
  std::string position;   // on the exchange at the start
  double price;           // the last close: at cost (no action) or a step down (the next buy)
  int step_after;
  bool held;
  std::vector<std::string> sizes_sent;
  std::string line;
};

class RestartAfterHandChanges : public JournalEngineTest,
                                public ::testing::WithParamInterface<RestartCase> {};

TEST_P(RestartAfterHandChanges, StartFindsWhereTheLadderStands) {
  const RestartCase& c = GetParam();
  seed(c.journal);
  exchange_->set_position(kBtc, c.position);
  exchange_->set_closes(kBtc, closes_ending_at(c.price));
  auto engine = run(1);
  EXPECT_TRUE(logged(c.line)) << dump_lines();
  EXPECT_EQ(engine->ladder(kBtc).step, c.step_after);
  EXPECT_EQ(engine->hold_reason(kBtc).has_value(), c.held);
  std::vector<std::string> sizes;
  for (const auto& o : orders()) sizes.push_back(o["side"].get<std::string>() + " " + std::to_string(o["lots"].get<long long>() / 100));
  EXPECT_EQ(sizes, c.sizes_sent);
  // The journal says the same after the run.
  auto journal = Journal::open(journal_path()).journal;
  EXPECT_EQ(journal->ladder(kBtc)->state.step, c.step_after);
  EXPECT_EQ(journal->mode(kBtc).mode, c.held ? LadderMode::paused : LadderMode::normal);
}

INSTANTIATE_TEST_SUITE_P(
    Journal, RestartAfterHandChanges,
    ::testing::Values(
        RestartCase{"equal_resumes_at_its_step", kState2, "4", 99.0, 3, false, {"buy 9"},
                    "接续 BTC-USDT-SWAP: 状态2，成本 99.625，交易所多仓 4 张与日志一致"},
        RestartCase{"larger_resumes_and_names_the_rest", kState2, "6", 99.625, 2, false, {},
                    "接续 BTC-USDT-SWAP: 状态2，成本 99.625，交易所多仓 6 张，日志只记 4.0 张，多出的 2.0 张不归阶梯管理"},
        RestartCase{"closed_by_hand_starts_over", kState2, "0", 99.0, 0, false, {},
                    "对账 BTC-USDT-SWAP: 交易所无多仓，日志所记 4.0 张已在阶梯之外平仓（手动、止盈或强平），从状态0开始"},
        RestartCase{"reduced_by_hand_holds", kState2, "2", 99.0, 2, true, {},
                    "暂停 BTC-USDT-SWAP: 交易所多仓 2 张少于日志所记 4.0 张（阶梯 4.0 张，止盈单 0.0 张），该交易对不再下单"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(JournalEngineTest, HeldInstrumentStaysHeldUntilTheBooksAgree) {
  seed(kState2);
  exchange_->set_position(kBtc, "2");
  exchange_->set_closes(kBtc, closes_ending_at(99.0));
  run(2);
  EXPECT_TRUE(orders().empty());
  // The user bought the missing units back by hand: the next start resumes and buys on.
  exchange_->set_position(kBtc, "4");
  auto engine = run(1);
  EXPECT_TRUE(logged("接续 BTC-USDT-SWAP: 状态2，成本 99.625，交易所多仓 4 张与日志一致")) << dump_lines();
  EXPECT_FALSE(engine->hold_reason(kBtc));
  ASSERT_EQ(orders().size(), 1u);
  EXPECT_EQ(orders()[0]["lots"], 900);
}

// ---- the size setting changed with a cycle open ----

TEST_F(JournalEngineTest, CycleKeepsTheSizeItWasBoughtWith) {
  exchange_->set_closes(kBtc, cross_closes());
  run(1);  // Buy 1 at 100.0: 1 contract
  exchange_->set_closes(kBtc, closes_ending_at(99.5));
  run(1);  // Buy 2: 3 more
  ASSERT_EQ(exchange_->position(kBtc), "4") << dump_lines();

  sz_ = 0.5;
  exchange_->set_closes(kBtc, closes_ending_at(100.13));  // Sell 2 fires over the cost 99.625
  auto engine = run(1);
  EXPECT_TRUE(logged("下单数量 0.5 从各交易对的下一轮起生效，本轮结束前仍按原数量: BTC-USDT-SWAP sz 1.0 (状态2，持仓 4.0 张)"))
      << dump_lines();
  EXPECT_TRUE(logged("cycle     sz 1.0          step 2          held 4.0        Buy 3 9.0")) << dump_lines();
  EXPECT_TRUE(logged("接续 BTC-USDT-SWAP: 状态2，成本 99.625，交易所多仓 4 张与日志一致")) << dump_lines();
  ASSERT_EQ(orders().size(), 3u);
  EXPECT_EQ(orders()[2]["side"], "sell");
  EXPECT_EQ(orders()[2]["lots"], 400) << "the cycle sells what it bought";
  EXPECT_EQ(exchange_->position(kBtc), "0");
  EXPECT_EQ(engine->ladder(kBtc).step, 0);

  // The next cycle is bought at the new size.
  exchange_->set_closes(kBtc, cross_closes());
  run(1);
  ASSERT_EQ(orders().size(), 4u);
  EXPECT_EQ(orders()[3]["lots"], 50);
  EXPECT_FALSE(logged("下单数量 0.5 从各交易对的下一轮起生效，本轮结束前仍按原数量: BTC-USDT-SWAP sz 1.0 (状态2，持仓 4.0 张)"));
}

TEST_F(JournalEngineTest, OpenCycleBuysOnAtItsOwnSize) {
  exchange_->set_closes(kBtc, cross_closes());
  run(1);  // Buy 1 at sz 1
  sz_ = 2.0;
  exchange_->set_closes(kBtc, closes_ending_at(99.5));
  auto engine = run(1);
  ASSERT_EQ(orders().size(), 2u) << dump_lines();
  EXPECT_EQ(orders()[1]["lots"], 300) << "Buy 2 at the cycle's unit, not 6";
  const auto rows = engine->ladder_views();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].contracts, 4.0);
}

// ---- the position goes while the ladder runs ----

TEST_F(JournalEngineTest, PositionZeroedWhileRunningBuysNoMore) {
  seed(kState1);
  exchange_->set_position(kBtc, "1");
  before_pass = [this](int pass) {
    if (pass != 2) return;
    // Closed by hand, then the price falls to where Buy 2 would fire.
    exchange_->set_position(kBtc, "0");
    exchange_->set_closes(kBtc, closes_ending_at(99.5));
  };
  auto engine = run(2);
  EXPECT_TRUE(logged("BTC-USDT-SWAP: 交易所多仓已为 0，本轮 (状态1，成本 100.0) 已在阶梯之外平仓，回到状态0，不再加仓"))
      << dump_lines();
  EXPECT_TRUE(orders().empty()) << "no Buy 2 on a position that is gone";
  EXPECT_EQ(engine->ladder(kBtc).step, 0);
  auto journal = Journal::open(journal_path()).journal;
  EXPECT_EQ(journal->ladder(kBtc)->state.step, 0);
}

TEST_F(JournalEngineTest, PositionReducedWhileRunningHolds) {
  seed(kState2);
  exchange_->set_position(kBtc, "4");
  exchange_->set_closes(kBtc, closes_ending_at(99.625));
  before_pass = [this](int pass) {
    if (pass != 2) return;
    exchange_->set_position(kBtc, "1");
    exchange_->set_closes(kBtc, closes_ending_at(99.0));  // Buy 3 would fire
  };
  auto engine = run(3);
  EXPECT_TRUE(logged("暂停 BTC-USDT-SWAP: 交易所多仓 1 张少于阶梯所持 4.0 张，该交易对不再下单")) << dump_lines();
  EXPECT_TRUE(orders().empty());
  EXPECT_TRUE(engine->hold_reason(kBtc));
  EXPECT_EQ(engine->ladder(kBtc).step, 2);
}

// ---- an order whose fate stays unknown ----

TEST_F(JournalEngineTest, PendingOrderWhoseLookupNeverAnswersHolds) {
  seed(kState1);
  exchange_->set_position(kBtc, "1");
  {
    // Buy 2 written ahead, then the process died before it was sent.
    auto journal = Journal::open(journal_path()).journal;
    korvane::NewOrder o;
    o.client_id = "kpending1";
    o.inst_id = kBtc;
    o.action = LadderActionKind::buy2;
    o.side = "buy";
    o.units = 3;
    o.sz = "3.0";
    o.state = kState1;
    o.filled_state = kState2;
    journal->record_order(o);
  }
  exchange_->set_lookups_fail(true);
  exchange_->set_closes(kBtc, closes_ending_at(99.5));  // Buy 2 would fire
  auto engine = run(3);
  const std::string held =
      "对账 BTC-USDT-SWAP: 未决订单 clOrdId kpending1 (开多2, sz 3.0) 查询无应答，暂停该交易对";
  const auto said = lines();
  EXPECT_EQ(std::count(said.begin(), said.end(), held), 1) << "asked every pass, said once\n" << dump_lines();
  EXPECT_GE(exchange_->count("get_order"), 3u);
  EXPECT_TRUE(orders().empty());
  EXPECT_EQ(engine->ladder(kBtc).step, 1);
  EXPECT_EQ(Journal::open(journal_path()).journal->pending_orders(kBtc).size(), 1u);

  // Answered at the next start: the exchange never had it, so Buy 2 goes out now, once.
  exchange_->set_lookups_fail(false);
  engine = run(1);
  EXPECT_TRUE(logged("对账 BTC-USDT-SWAP: 未决订单 clOrdId kpending1 (开多2, sz 3.0) 交易所不存在，记为未下达"))
      << dump_lines();
  ASSERT_EQ(orders().size(), 1u);
  EXPECT_EQ(orders()[0]["lots"], 300);
  EXPECT_EQ(engine->ladder(kBtc).step, 2);
}

TEST_F(JournalEngineTest, UnknownOutcomeWhileRunningHoldsAndTheNextStartLooksItUp) {
  // The order is placed, its reply lost and every lookup fails: the ladder must not buy again.
  exchange_->set_closes(kBtc, cross_closes());
  exchange_->hook = [this](const std::string& point) {
    if (point == "placed") {
      exchange_->set_lookups_fail(true);
      throw korvane::ExchangeError("Timeout was reached");
    }
  };
  auto engine = run(2);
  ASSERT_EQ(orders().size(), 1u) << dump_lines();
  EXPECT_TRUE(engine->hold_reason(kBtc)) << dump_lines();
  EXPECT_EQ(engine->ladder(kBtc).step, 0);

  exchange_->hook = nullptr;
  exchange_->set_lookups_fail(false);
  engine = run(1);
  EXPECT_EQ(engine->ladder(kBtc).step, 1) << dump_lines();
  EXPECT_EQ(orders().size(), 1u);
  EXPECT_FALSE(engine->hold_reason(kBtc));
  EXPECT_TRUE(logged("接续 BTC-USDT-SWAP: 状态1，成本 100.0，交易所多仓 1 张与日志一致")) << dump_lines();
}

// ---- a hand-off canceled on the exchange ----

TEST_F(JournalEngineTest, CanceledHandOffIsReportedAndItsUnitsNamed) {
  seed(kState3);
  {
    auto journal = Journal::open(journal_path()).journal;
    korvane::NewOrder o;
    o.client_id = "khand1";
    o.inst_id = kBtc;
    o.action = LadderActionKind::hand_off;
    o.side = "sell";
    o.units = 13;
    o.sz = "13.0";
    o.trigger_px = "99.688";
    o.state = kState3;
    o.filled_state = {0, 100.0, 99.5, 99.0};
    const auto id = journal->record_order(o);
    journal->settle_order({id, JournalOutcome::accepted, "{}", o.filled_state, CycleEnd::handed_off});
  }
  exchange_->set_position(kBtc, "13");
  korvane::AlgoOrderRequest algo;
  algo.inst_id = kBtc;
  algo.algo_cl_ord_id = "khand1";
  algo.side = "sell";
  algo.sz = "13.0";
  algo.tp_trigger_px = "99.688";
  exchange_->place_algo_order(algo);
  exchange_->cancel_algo("khand1");
  run(1);
  EXPECT_TRUE(logged("对账 BTC-USDT-SWAP: 止盈单 algoClOrdId khand1 (sz 13.0, 触发价 99.688) 已取消或失败，其 13.0 张不再有止盈单保护"))
      << dump_lines();
  EXPECT_TRUE(logged("接续 BTC-USDT-SWAP: 状态0，交易所多仓 13 张，日志只记 0.0 张，多出的 13.0 张不归阶梯管理"));
  auto journal = Journal::open(journal_path()).journal;
  EXPECT_TRUE(journal->waiting_hand_offs(kBtc).empty());
  EXPECT_EQ(journal->hand_offs(kBtc).at(0).status, korvane::HandOffStatus::gone);
}

// ---- a fresh start ----

TEST_F(JournalEngineTest, FreshStartAbandonsTheCycleAndReleasesTheHold) {
  seed(kState2);
  exchange_->set_position(kBtc, "2");
  run(1);  // held: the position is smaller than the journal's
  ASSERT_TRUE(current_->hold_reason(kBtc));
  exchange_->set_closes(kBtc, cross_closes());
  auto engine = run(1, /*fresh=*/true);
  EXPECT_TRUE(logged("重新开始 BTC-USDT-SWAP: 放弃交易日志中的本轮 (状态2，成本 99.625，买入 1.0 张)，交易所多仓 2 张，2.0 张不再由阶梯管理，解除暂停 (交易所多仓 2 张少于日志所记 4.0 张)，从状态0开始"))
      << dump_lines();
  EXPECT_FALSE(engine->hold_reason(kBtc));
  EXPECT_EQ(engine->ladder(kBtc).step, 1) << "a new cycle from state 0";
  ASSERT_EQ(orders().size(), 1u);
  EXPECT_EQ(orders()[0]["side"], "buy");
  auto journal = Journal::open(journal_path()).journal;
  EXPECT_EQ(journal->mode(kBtc).mode, LadderMode::normal);
}

// The Buy 2 of the abandoned cycle was placed and its reply lost: it is looked up and applied
// first, so the line names the four contracts the abandoned cycle leaves on the exchange.
TEST_F(JournalEngineTest, FreshStartLooksUpPendingOrdersBeforeGivingThemUp) {
  seed(kState1);
  {
    auto journal = Journal::open(journal_path()).journal;
    korvane::NewOrder o;
    o.client_id = "kfound2";
    o.inst_id = kBtc;
    o.action = LadderActionKind::buy2;
    o.side = "buy";
    o.units = 3;
    o.sz = "3.0";
    o.state = kState1;
    o.filled_state = kState2;
    journal->record_order(o);
  }
  exchange_->set_position(kBtc, "1");
  korvane::OrderRequest placed;
  placed.inst_id = kBtc;
  placed.cl_ord_id = "kfound2";
  placed.side = "buy";
  placed.pos_side = "long";
  placed.ord_type = "market";
  placed.sz = "3.0";
  exchange_->place_order(placed);
  auto engine = run(1, /*fresh=*/true);
  EXPECT_TRUE(logged("对账 BTC-USDT-SWAP: 未决订单 clOrdId kfound2 (开多2, sz 3.0) 交易所已受理，按成交记入，状态2，成本 99.625"))
      << dump_lines();
  EXPECT_TRUE(logged("重新开始 BTC-USDT-SWAP: 放弃交易日志中的本轮 (状态2，成本 99.625，买入 4.0 张)，交易所多仓 " +
                     exchange_->position(kBtc) + " 张，4.0 张不再由阶梯管理，从状态0开始"))
      << dump_lines();
  EXPECT_EQ(engine->ladder(kBtc).step, 0);
  EXPECT_EQ(orders().size(), 1u) << "nothing sent by the engine";
  auto journal = Journal::open(journal_path()).journal;
  EXPECT_TRUE(journal->pending_orders(kBtc).empty());
  const auto rows = journal->orders(kBtc);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].outcome, JournalOutcome::accepted);
  EXPECT_EQ(journal->ladder(kBtc)->state.step, 0);
}

// ---- a journal file that is no database ----

TEST_F(JournalEngineTest, BrokenJournalIsLeftAsItIsUntilAFreshStartKeepsItAside) {
  {
    std::ofstream out(journal_path(), std::ios::binary);
    out << "not a database";
  }
  exchange_->set_closes(kBtc, cross_closes());
  auto engine = run(1);
  EXPECT_TRUE(orders().empty()) << dump_lines();
  EXPECT_EQ(engine->hold_reason(kBtc), "交易日志未通过完整性检查");
  const auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  EXPECT_EQ(read(journal_path()), "not a database");

  engine = run(1, /*fresh=*/true);
  const auto l = lines();
  EXPECT_TRUE(std::any_of(l.begin(), l.end(), [](const std::string& line) {
    return line.rfind("交易日志 korvane.db 未通过完整性检查 (", 0) == 0 &&
           line.find("，已移至 korvane.db.broken-") != std::string::npos;
  })) << dump_lines();
  EXPECT_EQ(engine->ladder(kBtc).step, 1);
  int aside = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
    if (e.path().filename().string().rfind("korvane.db.broken-", 0) == 0) {
      ++aside;
      EXPECT_EQ(read(e.path()), "not a database");
    }
  EXPECT_EQ(aside, 1);
}

TEST_F(JournalEngineTest, JournalOfANewerProgramIsLeftAloneAndNothingIsSent) {
  {
    auto journal = Journal::open(journal_path()).journal;
  }
  {
    // A later program's schema: this one cannot know what its rows mean.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(journal_path().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  exchange_->set_closes(kBtc, cross_closes());
  before_pass = [this](int pass) {
    if (pass == 2) current_->set_ladder_mode(kBtc, LadderMode::normal);  // the user insists
  };
  auto engine = run(2);
  const auto l = lines();
  EXPECT_TRUE(std::any_of(l.begin(), l.end(), [](const std::string& line) {
    return line.rfind("交易日志无法打开: ", 0) == 0 && line.find("schema version 99") != std::string::npos;
  })) << dump_lines();
  EXPECT_TRUE(logged("暂停 BTC-USDT-SWAP: 交易日志无法打开，该交易对不下单"));
  EXPECT_TRUE(orders().empty());
}

// ---- a quick stop and start in one process ----

// Where the old loop's order is when the new engine starts: at the exchange but not yet placed (the
// position has not moved), or placed with its reply not yet back. Either way the new engine reads
// the positions and reconciles only after the old one recorded the outcome.
class QuickRestartTest : public JournalEngineTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(QuickRestartTest, WaitsForTheOrderInFlight) {
  exchange_->set_closes(kBtc, cross_closes());
  std::promise<void> placed, release;
  auto released = release.get_future().share();
  // Only the first order waits. The hook stays set until both loops are joined: replacing it
  // would destroy the callable the old loop is still running.
  std::atomic<bool> first_order{true};
  exchange_->hook = [&, released](const std::string& point) {
    if (point != GetParam() || !first_order.exchange(false)) return;
    placed.set_value();
    released.wait();  // the old loop is inside its order
  };
  auto old_engine = build();
  current_ = old_engine;
  passes_ = 1;
  std::thread old_loop([old_engine] { old_engine->start(); });
  placed.get_future().wait();
  old_engine->stop();

  // The new engine is built and started while the old one still waits for its reply.
  std::vector<std::string> new_lines;
  std::mutex new_mutex;
  EngineOptions options;
  options.client = exchange_;
  options.log_dir = dir_.path();
  options.journal_path = journal_path();
  std::shared_ptr<KorvaneEngine> new_engine;
  int polls = 0;
  options.sleep = [&](std::chrono::milliseconds d) {
    if (d == 3000ms && ++polls > 1) new_engine->stop();
  };
  new_engine = std::make_shared<KorvaneEngine>(
      "key", "secret", "passphrase", std::vector<std::string>{kBtc}, 1.0, 5,
      [&](const std::string& line) {
        std::lock_guard lock(new_mutex);
        new_lines.push_back(line);
      },
      [](double) {}, options);
  channels_.push_back("Korvane_" + std::to_string(reinterpret_cast<std::uintptr_t>(new_engine.get())));
  const std::size_t reads_before = exchange_->count("positions");
  std::thread new_loop([new_engine] { new_engine->start(); });
  // Its first pass has read its own position; it must now wait for the old engine's outcome.
  for (int i = 0; i < 2000 && exchange_->count("positions") < reads_before + 1; ++i)
    std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(50ms);
  {
    std::lock_guard lock(new_mutex);
    for (const auto& line : new_lines) EXPECT_NE(line.rfind("接续 ", 0), 0u) << "reconciled before the old outcome";
  }
  release.set_value();
  old_loop.join();
  new_loop.join();
  exchange_->hook = nullptr;

  EXPECT_EQ(orders().size(), 1u) << "the Buy 1 in flight is applied once, never sent again";
  EXPECT_EQ(new_engine->ladder(kBtc).step, 1);
  std::lock_guard lock(new_mutex);
  EXPECT_NE(std::find(new_lines.begin(), new_lines.end(),
                      "接续 BTC-USDT-SWAP: 状态1，成本 100.0，交易所多仓 1 张与日志一致"),
            new_lines.end());
}

INSTANTIATE_TEST_SUITE_P(OrderAt, QuickRestartTest, ::testing::Values("received", "placed"),
                         [](const ::testing::TestParamInfo<const char*>& c) {
                           return std::string(c.param);
                         });

}  // namespace
