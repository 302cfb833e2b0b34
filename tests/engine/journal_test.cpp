#include "korvane/engine/journal.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace {

using korvane::CycleEnd;
using korvane::HandOffStatus;
using korvane::LadderMode;
using korvane::Journal;
using korvane::JournalError;
using korvane::JournalOutcome;
using korvane::LadderActionKind;
using korvane::LadderState;
using korvane::LadderModeSetting;
using korvane::NewOrder;
using korvane::OrderSettlement;
using korvane::testing::read_bytes;
using korvane::testing::TempDir;
using korvane::testing::write_bytes;

const std::string kBtc = "BTC-USDT-SWAP";

// Reads the file with SQLite directly, as the sqlite3 shell would: column names as a reader types
// them.
std::vector<std::vector<std::string>> query(const std::filesystem::path& path, const std::string& sql) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  std::vector<std::vector<std::string>> rows;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    sqlite3_close(db);
    return rows;
  }
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      const auto* t = sqlite3_column_text(stmt, i);
      row.emplace_back(t ? reinterpret_cast<const char*>(t) : "NULL");
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

NewOrder order(const std::string& client_id, LadderActionKind action, const std::string& side,
               int units, LadderState before, LadderState filled) {
  NewOrder o;
  o.client_id = client_id;
  o.inst_id = kBtc;
  o.action = action;
  o.side = side;
  o.units = units;
  o.sz = std::to_string(units) + ".0";
  o.trigger_px = action == LadderActionKind::hand_off ? "99.688" : "";
  o.state = before;
  o.filled_state = filled;
  return o;
}

class JournalTest : public ::testing::Test {
 protected:
  std::filesystem::path path() const { return dir_.path() / "korvane.db"; }
  std::unique_ptr<Journal> open() {
    auto opened = Journal::open(path());
    lines_ = opened.lines;
    return std::move(opened.journal);
  }
  TempDir dir_;
  std::vector<std::string> lines_;
};

TEST_F(JournalTest, OrderRowIsCommittedBeforeRecordReturns) {
  auto journal = open();
  journal->record_order(order("k1", LadderActionKind::buy1, "buy", 1, {}, {1, 100.0, 0, 0}));
  // Another connection (a process started after a crash) sees it at once.
  EXPECT_EQ(query(path(), "SELECT client_id, inst_id, action, side, units, sz, outcome FROM orders"),
            (std::vector<std::vector<std::string>>{
                {"k1", kBtc, "buy1", "buy", "1", "1.0", "pending"}}));
  auto second = Journal::open(path()).journal;
  const auto pending = second->pending_orders(kBtc);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].order.filled_state.step, 1);
  EXPECT_EQ(pending[0].order.filled_state.step0_price, 100.0);
}

TEST_F(JournalTest, FileIsWalWithTheCurrentSchemaVersion) {
  open();
  EXPECT_EQ(query(path(), "PRAGMA journal_mode")[0][0], "wal");
  EXPECT_EQ(query(path(), "PRAGMA user_version")[0][0], std::to_string(Journal::kSchemaVersion));
  EXPECT_TRUE(lines_.empty());
}

struct SettleCase {
  const char* name;
  LadderState before;
  LadderActionKind action;
  const char* side;
  int units;
  JournalOutcome outcome;
  LadderState after;
  CycleEnd end;
  std::vector<std::string> cycles;  // status of each cycle, oldest first
  bool ladder_has_cycle;
  std::size_t waiting_hand_offs;
};

class SettleTest : public JournalTest, public ::testing::WithParamInterface<SettleCase> {};

TEST_P(SettleTest, OutcomeLadderAndCycleChangeTogether) {
  const SettleCase& c = GetParam();
  auto journal = open();
  // Bring the ladder to `before` through a filled Buy 1 when the case starts in a cycle.
  if (c.before.step > 0) {
    const auto id = journal->record_order(
        order("k0", LadderActionKind::buy1, "buy", 1, {}, c.before));
    ASSERT_TRUE(journal->settle_order({id, JournalOutcome::accepted, "{}", c.before, CycleEnd::none}));
  }
  const auto id = journal->record_order(order("k1", c.action, c.side, c.units, c.before, c.after));
  ASSERT_TRUE(journal->settle_order({id, c.outcome, R"({"code":"0","data":[{"ordId":"7"}]})",
                                     c.after, c.end}));

  const auto ladder = journal->ladder(kBtc);
  ASSERT_TRUE(ladder.has_value());
  EXPECT_EQ(ladder->state.step, c.after.step);
  EXPECT_EQ(ladder->state.step0_price, c.after.step0_price);
  EXPECT_EQ(ladder->state.step1_price, c.after.step1_price);
  EXPECT_EQ(ladder->cycle_id.has_value(), c.ladder_has_cycle);
  std::vector<std::string> cycles;
  for (const auto& row : query(path(), "SELECT status FROM cycles ORDER BY id")) cycles.push_back(row[0]);
  EXPECT_EQ(cycles, c.cycles);
  EXPECT_EQ(journal->waiting_hand_offs(kBtc).size(), c.waiting_hand_offs);
  EXPECT_TRUE(journal->pending_orders(kBtc).empty());
  // The reply is kept as received, numbers as text.
  EXPECT_EQ(query(path(), "SELECT reply FROM orders WHERE client_id = 'k1'")[0][0],
            R"({"code":"0","data":[{"ordId":"7"}]})");
}

INSTANTIATE_TEST_SUITE_P(
    Journal, SettleTest,
    ::testing::Values(
        SettleCase{"buy1_fills_and_opens_a_cycle", {}, LadderActionKind::buy1, "buy", 1,
                   JournalOutcome::accepted, {1, 100.0, 0, 0}, CycleEnd::none, {"open"}, true, 0},
        SettleCase{"buy1_rejected_opens_nothing", {}, LadderActionKind::buy1, "buy", 1,
                   JournalOutcome::rejected, {}, CycleEnd::none, {}, false, 0},
        SettleCase{"buy2_fills_in_the_same_cycle", {1, 100.0, 0, 0}, LadderActionKind::buy2, "buy",
                   3, JournalOutcome::accepted, {2, 100.0, 0.30000000000000004, 0}, CycleEnd::none,
                   {"open"}, true, 0},
        SettleCase{"sell_ends_the_cycle", {2, 100.0, 99.5, 0}, LadderActionKind::sell2, "sell", 4,
                   JournalOutcome::accepted, {0, 100.0, 99.5, 0}, CycleEnd::sold, {"sold"}, false, 0},
        SettleCase{"sell_without_position_closed_outside", {1, 100.0, 0, 0},
                   LadderActionKind::sell1, "sell", 1, JournalOutcome::rejected, {0, 100.0, 0, 0},
                   CycleEnd::closed_outside, {"closed_outside"}, false, 0},
        SettleCase{"hand_off_leaves_a_waiting_take_profit", {3, 100.0, 99.5, 99.0},
                   LadderActionKind::hand_off, "sell", 13, JournalOutcome::accepted,
                   {0, 100.0, 99.5, 99.0}, CycleEnd::handed_off, {"handed_off"}, false, 1},
        SettleCase{"unknown_outcome_keeps_the_cycle", {3, 100.0, 99.5, 99.0},
                   LadderActionKind::sell3, "sell", 13, JournalOutcome::unknown,
                   {3, 100.0, 99.5, 99.0}, CycleEnd::none, {"open"}, true, 0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(JournalTest, OnlyAPendingRowIsSettled) {
  // Two runs may both decide the same order (a slow old loop and a new start): the first wins and
  // the ladder moves once.
  auto journal = open();
  const auto id = journal->record_order(order("k1", LadderActionKind::buy1, "buy", 1, {}, {1, 100.0, 0, 0}));
  auto other = Journal::open(path()).journal;
  EXPECT_TRUE(other->settle_order({id, JournalOutcome::accepted, "{}", {1, 100.0, 0, 0}, CycleEnd::none}));
  EXPECT_FALSE(journal->settle_order({id, JournalOutcome::not_placed, "", {}, CycleEnd::none}));
  EXPECT_EQ(journal->ladder(kBtc)->state.step, 1);
  EXPECT_EQ(query(path(), "SELECT outcome FROM orders")[0][0], "accepted");
  EXPECT_EQ(query(path(), "SELECT count(*) FROM cycles")[0][0], "1");
}

TEST_F(JournalTest, HandOffAndResetAreRecorded) {
  auto journal = open();
  const LadderState full{3, 100.0, 99.5, 99.0};
  auto id = journal->record_order(order("k0", LadderActionKind::buy1, "buy", 1, {}, full));
  journal->settle_order({id, JournalOutcome::accepted, "{}", full, CycleEnd::none});
  id = journal->record_order(order("t1", LadderActionKind::hand_off, "sell", 13, full, {0, 100.0, 99.5, 99.0}));
  journal->settle_order({id, JournalOutcome::accepted, "{}", {0, 100.0, 99.5, 99.0}, CycleEnd::handed_off});
  const auto waiting = journal->waiting_hand_offs(kBtc);
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0].algo_client_id, "t1");
  EXPECT_EQ(waiting[0].units, 13);
  EXPECT_EQ(waiting[0].trigger_px, "99.688");
  journal->settle_hand_off(waiting[0].id, HandOffStatus::gone, R"({"state":"canceled"})");
  EXPECT_TRUE(journal->waiting_hand_offs(kBtc).empty());
  EXPECT_EQ(query(path(), "SELECT algo_client_id, units, status, detail FROM hand_offs"),
            (std::vector<std::vector<std::string>>{{"t1", "13", "gone", R"({"state":"canceled"})"}}));

  // A new cycle, then a fresh start abandons it; prices stay, the step goes to 0.
  id = journal->record_order(order("k2", LadderActionKind::buy1, "buy", 1, {}, {1, 98.0, 99.5, 99.0}));
  journal->settle_order({id, JournalOutcome::accepted, "{}", {1, 98.0, 99.5, 99.0}, CycleEnd::none});
  journal->reset_ladder(kBtc, CycleEnd::abandoned);
  const auto ladder = journal->ladder(kBtc);
  EXPECT_EQ(ladder->state.step, 0);
  EXPECT_EQ(ladder->state.step0_price, 98.0);
  EXPECT_FALSE(ladder->cycle_id.has_value());
  EXPECT_EQ(query(path(), "SELECT status FROM cycles ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"handed_off"}, {"abandoned"}}));
}

// Every row is stamped by the clock given, in the one text form stored files already hold.
TEST_F(JournalTest, RowsCarryTheInjectedClocksTime) {
  using namespace std::chrono;
  system_clock::time_point now{milliseconds(1793491200000)};  // 2026-11-01 00:00 UTC
  auto journal = Journal::open(path(), [&] { return now; }).journal;
  const LadderState full{3, 100.0, 99.5, 99.0};
  const auto id = journal->record_order(order("k1", LadderActionKind::buy1, "buy", 1, {}, full));
  now += minutes(1) + milliseconds(7);
  journal->settle_order({id, JournalOutcome::accepted, "{}", full, CycleEnd::none});
  now += minutes(1);
  journal->set_mode(kBtc, {LadderMode::paused, ""});
  const std::string first = "2026-11-01T00:00:00.000Z", second = "2026-11-01T00:01:00.007Z";
  EXPECT_EQ(query(path(), "SELECT created_at, decided_at FROM orders"),
            (std::vector<std::vector<std::string>>{{first, second}}));
  EXPECT_EQ(query(path(), "SELECT opened_at FROM cycles"), (std::vector<std::vector<std::string>>{{second}}));
  EXPECT_EQ(query(path(), "SELECT updated_at FROM ladders"), (std::vector<std::vector<std::string>>{{second}}));
  EXPECT_EQ(query(path(), "SELECT updated_at FROM instrument_modes"),
            (std::vector<std::vector<std::string>>{{"2026-11-01T00:02:00.007Z"}}));
  EXPECT_EQ(korvane::journal_stamp(system_clock::time_point{milliseconds(1793491200000 + 59999)}),
            "2026-11-01T00:00:59.999Z");
}

TEST_F(JournalTest, ModeRoundTripsWithItsReason) {
  auto journal = open();
  EXPECT_EQ(journal->mode(kBtc).mode, LadderMode::normal);
  journal->set_mode(kBtc, {LadderMode::paused, "交易所多仓 2 张少于日志所记 4 张"});
  journal->set_mode("ETH-USDT-SWAP", {LadderMode::take_profit_only, ""});
  auto reopened = Journal::open(path()).journal;
  const LadderModeSetting btc = reopened->mode(kBtc);
  EXPECT_EQ(btc.mode, LadderMode::paused);
  EXPECT_EQ(btc.reason, "交易所多仓 2 张少于日志所记 4 张");
  EXPECT_EQ(reopened->mode("ETH-USDT-SWAP").mode, LadderMode::take_profit_only);
  EXPECT_EQ(reopened->mode("ETH-USDT-SWAP").reason, "");
  EXPECT_EQ(query(path(), "SELECT inst_id, mode FROM instrument_modes ORDER BY inst_id"),
            (std::vector<std::vector<std::string>>{{kBtc, "paused"}, {"ETH-USDT-SWAP", "take_profit_only"}}));
}

// A damaged file is the user's to decide: opening leaves it as it is; a fresh start sets it aside.
TEST_F(JournalTest, NotADatabaseIsRefusedAndLeftAsItIsUntilSetAside) {
  const std::string garbage = "this is not a database, only a file of text\n";
  write_bytes(path(), garbage);
  try {
    open();
    FAIL() << "opened";
  } catch (const korvane::JournalError& e) {
    EXPECT_TRUE(e.damaged()) << e.what();
    EXPECT_EQ(e.code() & 0xff, SQLITE_NOTADB) << e.what();
    EXPECT_NE(std::string(e.what()).find("SQLITE_NOTADB"), std::string::npos) << e.what();
  }
  EXPECT_EQ(read_bytes(path()), garbage);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "korvane.db-wal"));

  const auto aside = Journal::set_aside(path());
  EXPECT_EQ(aside.filename().string().rfind("korvane.db.broken-", 0), 0u) << aside;
  EXPECT_EQ(read_bytes(aside), garbage);
  auto journal = open();
  journal->record_order(order("k1", LadderActionKind::buy1, "buy", 1, {}, {1, 1, 0, 0}));
  EXPECT_EQ(journal->pending_orders(kBtc).size(), 1u);

  // A second broken file does not overwrite the first one kept aside.
  journal.reset();
  write_bytes(path(), garbage + "again");
  std::filesystem::remove(dir_.path() / "korvane.db-wal");
  std::filesystem::remove(dir_.path() / "korvane.db-shm");
  EXPECT_THROW(open(), korvane::JournalError);
  Journal::set_aside(path());
  std::vector<std::string> contents;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
    if (const std::string name = e.path().filename().string();
        name.rfind("korvane.db.broken-", 0) == 0 && !name.ends_with("-wal") && !name.ends_with("-shm"))
      contents.push_back(read_bytes(e.path()));
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{garbage, garbage + "again"}));
}

// The first schema as it shipped: without the modes table.
constexpr const char* kSchemaV1 = R"sql(
CREATE TABLE ladders (inst_id TEXT PRIMARY KEY, step INTEGER NOT NULL, step0_price REAL NOT NULL,
  step1_price REAL NOT NULL, step2_price REAL NOT NULL, cycle_id INTEGER, updated_at TEXT NOT NULL);
CREATE TABLE cycles (id INTEGER PRIMARY KEY, inst_id TEXT NOT NULL, status TEXT NOT NULL,
  opened_at TEXT NOT NULL, ended_at TEXT);
CREATE TABLE orders (id INTEGER PRIMARY KEY, client_id TEXT NOT NULL UNIQUE, inst_id TEXT NOT NULL,
  cycle_id INTEGER, action TEXT NOT NULL, side TEXT NOT NULL, units INTEGER NOT NULL,
  sz TEXT NOT NULL, trigger_px TEXT NOT NULL, step INTEGER NOT NULL, step0_price REAL NOT NULL,
  step1_price REAL NOT NULL, step2_price REAL NOT NULL, filled_step INTEGER NOT NULL,
  filled_step0_price REAL NOT NULL, filled_step1_price REAL NOT NULL,
  filled_step2_price REAL NOT NULL, created_at TEXT NOT NULL, outcome TEXT NOT NULL,
  reply TEXT NOT NULL DEFAULT '', decided_at TEXT);
CREATE INDEX orders_by_instrument ON orders (inst_id, outcome);
CREATE TABLE hand_offs (id INTEGER PRIMARY KEY, algo_client_id TEXT NOT NULL UNIQUE,
  inst_id TEXT NOT NULL, cycle_id INTEGER, units INTEGER NOT NULL, sz TEXT NOT NULL,
  trigger_px TEXT NOT NULL, status TEXT NOT NULL, created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL, detail TEXT NOT NULL DEFAULT '');
INSERT INTO cycles VALUES (1, 'BTC-USDT-SWAP', 'open', '2026-12-01T00:00:00.000Z', NULL);
INSERT INTO ladders VALUES ('BTC-USDT-SWAP', 2, 100.0, 99.5, 0.0, 1, '2026-12-01T00:00:00.000Z');
PRAGMA user_version = 1;
)sql";

void make_database(const std::filesystem::path& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

TEST_F(JournalTest, OlderSchemaIsMigratedKeepingItsLadders) {
  make_database(path(), kSchemaV1);
  auto journal = open();
  EXPECT_EQ(query(path(), "PRAGMA user_version")[0][0], std::to_string(Journal::kSchemaVersion));
  const auto ladder = journal->ladder(kBtc);
  ASSERT_TRUE(ladder.has_value());
  EXPECT_EQ(ladder->state.step, 2);
  EXPECT_EQ(ladder->state.step1_price, 99.5);
  EXPECT_EQ(ladder->cycle_id, std::optional<std::int64_t>(1));
  journal->set_mode(kBtc, {LadderMode::paused, "why"});
  EXPECT_EQ(journal->mode(kBtc).mode, LadderMode::paused);
}

// Version 2 as it shipped: a cycle of Buy 1 and Buy 2 bought at sz 1 before units were kept.
constexpr const char* kOrdersV2 = R"sql(
CREATE TABLE instrument_modes (inst_id TEXT PRIMARY KEY, mode TEXT NOT NULL, reason TEXT NOT NULL,
  updated_at TEXT NOT NULL);
INSERT INTO orders VALUES (1, 'k1', 'BTC-USDT-SWAP', 1, 'buy1', 'buy', 1, '1.0', '', 0, 0, 0, 0,
  1, 100.0, 0, 0, '2026-12-01T00:00:00.000Z', 'accepted', '{}', '2026-12-01T00:00:01.000Z');
INSERT INTO orders VALUES (2, 'k2', 'BTC-USDT-SWAP', 1, 'buy2', 'buy', 3, '3.0', '', 1, 100.0, 0,
  0, 2, 100.0, 99.5, 0, '2026-12-01T00:05:00.000Z', 'accepted', '{}', '2026-12-01T00:05:01.000Z');
INSERT INTO orders VALUES (3, 'k3', 'BTC-USDT-SWAP', 1, 'buy3', 'buy', 9, '9.0', '', 2, 100.0, 99.5,
  0, 3, 100.0, 99.5, 99.0, '2026-12-01T00:09:00.000Z', 'rejected', '{}', '2026-12-01T00:09:01.000Z');
PRAGMA user_version = 2;
)sql";

TEST_F(JournalTest, CycleOrdersOfAVersionTwoJournalReadWithoutTheirUnit) {
  make_database(path(), (std::string(kSchemaV1) + kOrdersV2).c_str());
  auto journal = open();
  EXPECT_EQ(query(path(), "PRAGMA user_version")[0][0], std::to_string(Journal::kSchemaVersion));
  const auto cycle = journal->cycle_orders(kBtc);
  ASSERT_EQ(cycle.size(), 2u) << "the accepted orders of the open cycle only";
  EXPECT_EQ(cycle[0].order.sz, "1.0");
  EXPECT_EQ(cycle[1].order.sz, "3.0");
  EXPECT_EQ(cycle[0].order.unit_sz, 0) << "not recorded before version 3";
}

TEST_F(JournalTest, CycleOrdersKeepTheUnitTheyWereSizedFrom) {
  auto journal = open();
  NewOrder buy = order("k1", LadderActionKind::buy1, "buy", 1, {}, {1, 100.0, 0, 0});
  buy.unit_sz = 0.25;
  buy.sz = "0.25";
  const auto id = journal->record_order(buy);
  EXPECT_TRUE(journal->cycle_orders(kBtc).empty()) << "pending: not bought yet";
  journal->settle_order({id, JournalOutcome::accepted, "{}", {1, 100.0, 0, 0}, CycleEnd::none});
  const auto cycle = journal->cycle_orders(kBtc);
  ASSERT_EQ(cycle.size(), 1u);
  EXPECT_EQ(cycle[0].order.unit_sz, 0.25);
  EXPECT_EQ(query(path(), "SELECT unit_sz FROM orders")[0][0], "0.25");
  const auto sell = journal->record_order(
      order("k2", LadderActionKind::sell1, "sell", 1, {1, 100.0, 0, 0}, {0, 100.0, 0, 0}));
  journal->settle_order({sell, JournalOutcome::accepted, "{}", {0, 100.0, 0, 0}, CycleEnd::none});
  EXPECT_TRUE(journal->cycle_orders(kBtc).empty()) << "the cycle ended";
}

TEST_F(JournalTest, NewerSchemaIsRefusedAndLeftAsItIs) {
  make_database(path(), "CREATE TABLE future (x); PRAGMA user_version = 99;");
  const std::string before = read_bytes(path());
  try {
    Journal::open(path());
    FAIL() << "opened a journal of a newer schema";
  } catch (const JournalError& e) {
    EXPECT_NE(std::string(e.what()).find("schema version 99"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(read_bytes(path()) == before) << "the file was changed";
  EXPECT_EQ(query(path(), "PRAGMA user_version")[0][0], "99");
}

TEST_F(JournalTest, UnwritableFolderIsAJournalError) {
  EXPECT_THROW(Journal::open(dir_.path() / "missing-folder" / "korvane.db"), JournalError);
}

// ---- the file itself: damage, loss, and what the main file holds ----

// A journal of a few rows, closed (so its file holds them all), with page 2's header overwritten.
void damage_a_page(const std::filesystem::path& path) {
  {
    auto journal = Journal::open(path).journal;
    const auto id = journal->record_order(order("k1", LadderActionKind::buy1, "buy", 1, {}, {1, 100.0, 0, 0}));
    journal->settle_order({id, JournalOutcome::accepted, "{}", {1, 100.0, 0, 0}, CycleEnd::none});
  }
  std::string bytes = read_bytes(path);
  ASSERT_GT(bytes.size(), 3u * 4096);
  for (std::size_t i = 4096; i < 4096 + 12; ++i) bytes[i] = '\xee';
  write_bytes(path, bytes);
}

TEST_F(JournalTest, DamagedPageFailsTheCheckAndTheFileStaysAsItIs) {
  damage_a_page(path());
  const std::string before = read_bytes(path());
  try {
    open();
    FAIL() << "opened a damaged journal";
  } catch (const JournalError& e) {
    EXPECT_TRUE(e.damaged()) << e.what();
    EXPECT_NE(std::string(e.what()).find("integrity check failed"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(read_bytes(path()) == before) << "the file was changed";
  const auto wal = dir_.path() / "korvane.db-wal";
  EXPECT_TRUE(!std::filesystem::exists(wal) || std::filesystem::file_size(wal) == 0)
      << "nothing written beside it";
}

TEST_F(JournalTest, AWalWithoutItsFileIsRefused) {
  open()->record_order(order("k1", LadderActionKind::buy1, "buy", 1, {}, {1, 100.0, 0, 0}));
  write_bytes(dir_.path() / "korvane.db-wal", "a -wal left by another file");
  std::filesystem::remove(path());
  try {
    open();
    FAIL() << "opened";
  } catch (const JournalError& e) {
    EXPECT_TRUE(e.damaged()) << e.what();
  }
  EXPECT_FALSE(std::filesystem::exists(path())) << "no new file under an old -wal";
}

TEST_F(JournalTest, EmptyTellsANewFileFromOneWithRecords) {
  {
    auto opened = Journal::open(path());
    EXPECT_TRUE(opened.empty);
    opened.journal->set_mode(kBtc, {LadderMode::paused, ""});
  }
  EXPECT_FALSE(Journal::open(path()).empty);
}

TEST_F(JournalTest, CheckpointPutsTheRecordsIntoTheFileItself) {
  auto journal = open();
  const auto id = journal->record_order(order("k1", LadderActionKind::buy1, "buy", 1, {}, {1, 100.0, 0, 0}));
  journal->settle_order({id, JournalOutcome::accepted, "{}", {1, 100.0, 0, 0}, CycleEnd::none});
  journal->checkpoint();
  // The file alone, as it would be with its -wal lost.
  const auto copy = dir_.path() / "copy.db";
  std::filesystem::copy_file(path(), copy);
  EXPECT_EQ(query(copy, "SELECT client_id, outcome FROM orders"),
            (std::vector<std::vector<std::string>>{{"k1", "accepted"}}));
  EXPECT_EQ(query(copy, "SELECT step FROM ladders")[0][0], "1");
}

TEST_F(JournalTest, AFileDeletedOrReplacedWhileOpenTakesNoOrder) {
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "deleted");
    auto journal = open();
    journal->record_order(order("k1", LadderActionKind::buy1, "buy", 1, {}, {1, 100.0, 0, 0}));
    std::filesystem::remove(path());
    if (replaced) write_bytes(path(), "");
    try {
      journal->record_order(order("k2", LadderActionKind::buy1, "buy", 1, {}, {1, 100.0, 0, 0}));
      FAIL() << "recorded into a file no longer at the path";
    } catch (const JournalError& e) {
      EXPECT_TRUE(e.moved()) << e.what();
    }
    EXPECT_THROW(journal->checkpoint(), JournalError);
    EXPECT_THROW(journal->probe(), JournalError);
    journal.reset();
    std::filesystem::remove(path());
    std::filesystem::remove(dir_.path() / "korvane.db-wal");
    std::filesystem::remove(dir_.path() / "korvane.db-shm");
  }
}

}  // namespace
