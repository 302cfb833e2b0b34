// The journal's own faults with the engine running on it: a write refused (a full disk, a file
// made read-only), the file damaged, lost or deleted. No order is ever sent that the journal did
// not take first, no open cycle is forgotten, and trading resumes by itself once writes succeed.
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <sqlite3.h>
#include <sys/mount.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "faulty_vfs.h"
#include "korvane/engine/engine_events.h"
#include "korvane/engine/journal.h"
#include "korvane/engine/korvane_engine.h"
#include "fake_exchange.h"
#include "position_exchange.h"
#include "temp_dir.h"

namespace {

using korvane::EngineEvent;
using korvane::EngineOptions;
using korvane::EventSeverity;
using korvane::Journal;
using korvane::JournalOutcome;
using korvane::KorvaneEngine;
using korvane::LadderMode;
using korvane::testing::FaultyVfs;
using korvane::testing::PositionExchange;
using korvane::testing::TempDir;
using korvane::testing::cross_closes;
using korvane::testing::read_bytes;
using korvane::testing::write_bytes;
using nlohmann::json;
using namespace std::chrono_literals;

const std::string kBtc = "BTC-USDT-SWAP";
const std::string kEth = "ETH-USDT-SWAP";

// Far above every band and the average: no entry; the ladder looks at the last close alone.
std::vector<double> closes_ending_at(double price) {
  std::vector<double> closes(199, 90.0);
  closes.push_back(price);
  return closes;
}

class JournalFaultTest : public ::testing::Test {
 protected:
  JournalFaultTest() : exchange_(std::make_shared<PositionExchange>()) {
    FaultyVfs::install();
    FaultyVfs::fail_with = 0;
    exchange_->add_instrument(kBtc, {"0.01", "0.001", closes_ending_at(100.0)});
    exchange_->add_instrument(kEth, {"0.01", "0.001", closes_ending_at(100.0)});
  }
  ~JournalFaultTest() override {
    FaultyVfs::fail_with = 0;
    for (const auto& name : channels_) spdlog::drop(name);
  }

  std::filesystem::path journal_path() const { return folder_ / "korvane.db"; }

  std::shared_ptr<KorvaneEngine> build(bool fresh) {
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
    options.event_callback = [this](const EngineEvent& e) {
      std::lock_guard lock(mutex_);
      events_.push_back(e);
    };
    options.order_path_hook = [this](const std::string& point) {
      if (order_point) order_point(point);
    };
    auto engine = std::make_shared<KorvaneEngine>(
        "key", "secret", "passphrase", symbols_, 1.0, 5,
        [this](const std::string& line) {
          std::lock_guard lock(mutex_);
          lines_.push_back(line);
        },
        [](double) {}, options);
    channels_.push_back("Korvane_" + std::to_string(reinterpret_cast<std::uintptr_t>(engine.get())));
    return engine;
  }

  // A new engine in the folder for `passes` passes.
  std::shared_ptr<KorvaneEngine> run(int passes, bool fresh = false) {
    {
      std::lock_guard lock(mutex_);
      lines_.clear();
      events_.clear();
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
  int count_lines(const std::string& prefix) {
    int n = 0;
    for (const auto& l : lines()) n += l.rfind(prefix, 0) == 0;
    return n;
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
  std::vector<EngineEvent> events(const std::string& kind) {
    std::lock_guard lock(mutex_);
    std::vector<EngineEvent> out;
    for (const auto& e : events_)
      if (e.kind == kind) out.push_back(e);
    return out;
  }
  std::vector<json> orders() { return exchange_->orders_received(); }

  // Every order the exchange received has its row in the journal, written before it was sent.
  void expect_every_order_journaled() {
    auto journal = Journal::open(journal_path()).journal;
    std::set<std::string> rows;
    for (const auto& inst : symbols_)
      for (const auto& o : journal->orders(inst)) rows.insert(o.order.client_id);
    for (const auto& o : orders()) {
      const std::string id = o.contains("clOrdId") ? o["clOrdId"].get<std::string>()
                                                   : o["algoClOrdId"].get<std::string>();
      EXPECT_TRUE(rows.count(id)) << "sent without a journal row: " << o.dump();
    }
  }

  TempDir dir_;
  std::filesystem::path folder_ = dir_.path();
  std::vector<std::string> symbols_{kBtc};
  std::shared_ptr<PositionExchange> exchange_;
  std::function<void(int pass)> before_pass;
  std::function<void(const std::string& point)> order_point;
  std::shared_ptr<KorvaneEngine> current_;
  int passes_ = 0;
  int polls_ = 0;
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<EngineEvent> events_;
  std::vector<std::string> channels_;
};

// ---- a write refused while running ----

struct RefusalCase {
  const char* name;
  int code;           // what the file's writes fail with (the injected fault)
  const char* named;  // how the line names it
};

class WriteRefused : public JournalFaultTest, public ::testing::WithParamInterface<RefusalCase> {};

// A full disk and a journal made read-only under the running engine. (A read-only remount is
// refused while the file is open for writing, so both faults are injected at SQLite's file layer;
// FullDiskOnATmpfs below fills a real disk.)
TEST_P(WriteRefused, NoOrderUnjournaledOneLineAndTradingBackOnceItWrites) {
  const RefusalCase& c = GetParam();
  before_pass = [&](int pass) {
    if (pass == 2) {
      FaultyVfs::fail_with = c.code;
      exchange_->set_closes(kBtc, cross_closes());
    }
    if (pass == 4) FaultyVfs::fail_with = 0;
  };
  auto engine = run(4);
  ASSERT_EQ(orders().size(), 1u) << dump_lines();
  EXPECT_EQ(orders()[0]["side"], "buy");
  EXPECT_EQ(count_lines("交易日志无法写入: "), 1) << dump_lines();
  const auto l = lines();
  const auto fault = std::find_if(l.begin(), l.end(), [](const std::string& line) {
    return line.rfind("交易日志无法写入: ", 0) == 0;
  });
  ASSERT_NE(fault, l.end());
  EXPECT_NE(fault->find(c.named), std::string::npos) << *fault;
  EXPECT_NE(fault->find("所有交易对暂停下单，恢复写入后自动继续"), std::string::npos) << *fault;
  const auto alerts = events(korvane::kEventJournalUnwritable);
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].severity, EventSeverity::severe);
  EXPECT_EQ(alerts[0].text.rfind("交易日志无法写入: ", 0), 0u) << alerts[0].text;
  // The order of the pass that met the fault is the one sent once the journal took writes again.
  const auto back = std::find(l.begin(), l.end(), "交易日志恢复写入，继续下单");
  ASSERT_NE(back, l.end()) << dump_lines();
  EXPECT_LT(fault - l.begin(), back - l.begin());
  EXPECT_EQ(engine->ladder(kBtc).step, 1);
  EXPECT_FALSE(engine->hold_reason(kBtc)) << "no hold for the user to release";
  engine.reset();
  current_.reset();
  expect_every_order_journaled();
  auto journal = Journal::open(journal_path()).journal;
  EXPECT_EQ(journal->ladder(kBtc)->state.step, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Journal, WriteRefused,
    ::testing::Values(RefusalCase{"disk_full", SQLITE_FULL, "SQLITE_FULL"},
                      RefusalCase{"read_only", SQLITE_READONLY, "SQLITE_READONLY"},
                      RefusalCase{"write_error", SQLITE_IOERR_WRITE, "SQLITE_IOERR 778"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(JournalFaultTest, AnOutcomeRefusedIsWrittenWhenTheJournalTakesWritesAgain) {
  exchange_->set_closes(kBtc, cross_closes());
  // The order is on the exchange; its outcome cannot be written.
  order_point = [&](const std::string& point) {
    if (point == "order.before_settle") FaultyVfs::fail_with = SQLITE_FULL;
  };
  before_pass = [&](int pass) {
    if (pass == 3) {
      order_point = nullptr;
      FaultyVfs::fail_with = 0;
    }
  };
  auto engine = run(3);
  ASSERT_EQ(orders().size(), 1u) << "the same cycle is not bought twice\n" << dump_lines();
  EXPECT_EQ(engine->ladder(kBtc).step, 1);
  EXPECT_TRUE(logged("交易日志恢复写入，继续下单")) << dump_lines();
  engine.reset();
  current_.reset();
  auto journal = Journal::open(journal_path()).journal;
  const auto rows = journal->orders(kBtc);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].outcome, JournalOutcome::accepted);
  EXPECT_EQ(journal->ladder(kBtc)->state.step, 1);
}

// A real full disk: a small tmpfs (mounting one needs root; skipped otherwise). A reader keeps
// SQLite from reusing the -wal's start, so the next order's row needs new space.
TEST_F(JournalFaultTest, FullDiskOnATmpfs) {
  const auto mount_point = dir_.path() / "disk";
  std::filesystem::create_directories(mount_point);
  if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  struct Unmount {
    std::filesystem::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mount_point};
  folder_ = mount_point;
  const auto filler = mount_point / "filler";
  sqlite3* reader = nullptr;
  before_pass = [&](int pass) {
    if (pass == 2) {
      // A reader of a -wal with frames in it (the version rewritten as it is) keeps them there.
      ASSERT_EQ(sqlite3_open(journal_path().c_str(), &reader), SQLITE_OK);
      const std::string same_version = "PRAGMA journal_size_limit = 0; PRAGMA user_version = " +
                                       std::to_string(Journal::kSchemaVersion) + ";";
      ASSERT_EQ(sqlite3_exec(reader, (same_version + "BEGIN; SELECT count(*) FROM orders;").c_str(),
                             nullptr, nullptr, nullptr),
                SQLITE_OK);
      std::ofstream out(filler, std::ios::binary);
      const std::string block(4096, 'x');
      while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
      }
      exchange_->set_closes(kBtc, cross_closes());
    }
    if (pass == 4) {
      sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
      sqlite3_close(reader);
      reader = nullptr;
      std::filesystem::remove(filler);
    }
  };
  auto engine = run(4);
  if (reader) sqlite3_close(reader);
  EXPECT_EQ(count_lines("交易日志无法写入: "), 1) << dump_lines();
  const auto l = lines();
  EXPECT_TRUE(std::any_of(l.begin(), l.end(), [](const std::string& line) {
    return line.rfind("交易日志无法写入: ", 0) == 0 && line.find("SQLITE_FULL") != std::string::npos;
  })) << dump_lines();
  ASSERT_EQ(orders().size(), 1u) << dump_lines();
  EXPECT_TRUE(logged("交易日志恢复写入，继续下单")) << dump_lines();
  engine.reset();
  current_.reset();
  expect_every_order_journaled();
}

// ---- the file damaged, lost or deleted ----

TEST_F(JournalFaultTest, DamagedPageAtTheStartHoldsEveryInstrumentAndLeavesTheFile) {
  symbols_ = {kBtc, kEth};
  exchange_->set_closes(kBtc, cross_closes());
  exchange_->set_closes(kEth, cross_closes());
  run(1);
  ASSERT_EQ(orders().size(), 2u);
  current_.reset();
  std::string bytes = read_bytes(journal_path());
  ASSERT_GT(bytes.size(), 3u * 4096);
  for (std::size_t i = 4096; i < 4096 + 12; ++i) bytes[i] = '\xee';
  write_bytes(journal_path(), bytes);

  auto engine = run(2);
  EXPECT_EQ(orders().size(), 2u) << "nothing stacked\n" << dump_lines();
  for (const auto& inst : symbols_) {
    EXPECT_EQ(engine->hold_reason(inst), "交易日志未通过完整性检查") << inst;
    EXPECT_TRUE(logged("暂停 " + inst +
                       ": 交易日志未通过完整性检查，该交易对不下单；文件保持原样，选择“从头开始”将其移至一旁并新建交易日志"))
        << dump_lines();
  }
  EXPECT_EQ(events(korvane::kEventHold).size(), 2u);
  EXPECT_TRUE(read_bytes(journal_path()) == bytes) << "the file was changed";

  // 从头开始: the damaged file is kept aside under its own name, a new journal starts.
  engine = run(1, /*fresh=*/true);
  std::vector<std::filesystem::path> aside;
  for (const auto& e : std::filesystem::directory_iterator(folder_))
    if (const std::string name = e.path().filename().string();
        name.rfind("korvane.db.broken-", 0) == 0 && !name.ends_with("-wal") && !name.ends_with("-shm"))
      aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u) << dump_lines();
  EXPECT_TRUE(read_bytes(aside[0]) == bytes);
  EXPECT_FALSE(engine->hold_reason(kBtc)) << dump_lines();
}

TEST_F(JournalFaultTest, JournalMissingWhileTheExchangeHoldsHoldsUntilAFreshStart) {
  exchange_->set_closes(kBtc, cross_closes());
  run(1);
  ASSERT_EQ(orders().size(), 1u);
  current_.reset();
  for (const char* suffix : {"", "-wal", "-shm"})
    std::filesystem::remove(journal_path().string() + suffix);

  auto engine = run(2);
  EXPECT_EQ(orders().size(), 1u) << "nothing stacked\n" << dump_lines();
  const std::string line =
      "暂停 BTC-USDT-SWAP: 交易日志没有任何记录 (新建、被删除或 -wal 丢失)，交易所却有多仓 1 张，"
      "不知其属于哪一轮，该交易对不下单；选择“从头开始”后从状态0开始";
  EXPECT_TRUE(logged(line)) << dump_lines();
  EXPECT_TRUE(engine->hold_reason(kBtc));
  EXPECT_EQ(events(korvane::kEventReconcileMismatch).size(), 1u);
  current_.reset();
  engine.reset();
  // The hold is not written, so the next start finds the same and holds again.
  engine = run(1);
  EXPECT_TRUE(logged(line)) << dump_lines();
  EXPECT_EQ(orders().size(), 1u);
  current_.reset();
  engine.reset();
  // The user's word: a new cycle from state 0.
  engine = run(1, /*fresh=*/true);
  EXPECT_EQ(orders().size(), 2u) << dump_lines();
}

// The file as it is when its -wal is lost: with the records checkpointed into the file at each
// pass, it still holds the open cycle; one lost before any checkpoint holds no record at all.
TEST_F(JournalFaultTest, WalLostBetweenRunsLosesNoCheckpointedRecord) {
  exchange_->set_closes(kBtc, cross_closes());
  const auto copy = dir_.path() / "as-left.db";
  const auto schema_only = dir_.path() / "schema-only.db";
  before_pass = [&](int pass) {
    if (pass == 1) std::filesystem::copy_file(journal_path(), schema_only);
    if (pass == 2) {
      std::filesystem::copy_file(journal_path(), copy);
      exchange_->set_closes(kBtc, closes_ending_at(100.0));
    }
  };
  run(1);
  ASSERT_EQ(orders().size(), 1u);
  current_.reset();
  before_pass = nullptr;
  for (const char* suffix : {"", "-wal", "-shm"})
    std::filesystem::remove(journal_path().string() + suffix);
  std::filesystem::copy_file(copy, journal_path());

  auto engine = run(1);
  EXPECT_TRUE(logged("接续 BTC-USDT-SWAP: 状态1，成本 100.0，交易所多仓 1 张与日志一致")) << dump_lines();
  EXPECT_EQ(engine->ladder(kBtc).step, 1);
  EXPECT_EQ(orders().size(), 1u);
  current_.reset();
  engine.reset();

  for (const char* suffix : {"", "-wal", "-shm"})
    std::filesystem::remove(journal_path().string() + suffix);
  std::filesystem::copy_file(schema_only, journal_path());
  const std::string before = read_bytes(journal_path());
  exchange_->set_closes(kBtc, cross_closes());
  engine = run(1);
  EXPECT_TRUE(engine->hold_reason(kBtc)) << dump_lines();
  EXPECT_EQ(orders().size(), 1u) << "nothing stacked";
  current_.reset();
  engine.reset();
  EXPECT_TRUE(read_bytes(journal_path()) == before) << "the file was changed";
}

TEST_F(JournalFaultTest, JournalDeletedWhileRunningHoldsAndWritesNothingAtThePath) {
  exchange_->set_closes(kBtc, cross_closes());
  before_pass = [&](int pass) {
    if (pass == 2) {
      std::filesystem::remove(journal_path());
      exchange_->set_closes(kBtc, closes_ending_at(100.7));  // Sell 1 would fire
    }
  };
  auto engine = run(3);
  ASSERT_EQ(orders().size(), 1u) << "the sell is not sent unjournaled\n" << dump_lines();
  EXPECT_EQ(count_lines("交易日志无法写入: "), 1) << dump_lines();
  const auto l = lines();
  EXPECT_TRUE(std::any_of(l.begin(), l.end(), [](const std::string& line) {
    return line.rfind("交易日志无法写入: ", 0) == 0 &&
           line.find("deleted or replaced") != std::string::npos &&
           line.find("重新启动后按交易日志对账") != std::string::npos;
  })) << dump_lines();
  EXPECT_EQ(engine->hold_reason(kBtc), "交易日志已被删除或替换");
  EXPECT_EQ(events(korvane::kEventJournalUnwritable).size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(journal_path()));
  current_.reset();
  engine.reset();
  EXPECT_FALSE(std::filesystem::exists(journal_path())) << "no file made at the path";

  // The next start finds no journal while the exchange holds the cycle's contract: held.
  engine = run(1);
  EXPECT_TRUE(engine->hold_reason(kBtc)) << dump_lines();
  EXPECT_EQ(orders().size(), 1u);
}

}  // namespace
