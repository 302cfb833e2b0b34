// The live engine's journal against the replay: the engine on the fake exchange writes its
// journal from the replay's own candle tables, stamped with the bars' minutes, and
// `korvane-replay --journal` sets every order beside the replay's, naming where they first part.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "korvane/engine/journal.h"
#include "korvane/replay/journal_compare.h"
#include "korvane/replay/portfolio_cli.h"
#include "live_engine.h"
#include "replay_program.h"
#include "temp_dir.h"

namespace korvane::replay {
namespace {

namespace fs = std::filesystem;
const std::string kBtc = "BTC-USDT-SWAP";
constexpr double kSz = 0.015;

std::int64_t minute_of_order(const JournalOrderRow& o) { return o.created_ts / minute_ms * minute_ms; }


std::vector<std::vector<std::string>> csv_rows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> cells;
    std::string cell;
    std::istringstream l(line);
    while (std::getline(l, cell, ',')) cells.push_back(cell);
    if (!line.empty() && line.back() == ',') cells.emplace_back();
    rows.push_back(cells);
  }
  return rows;
}

// One walk, its candles file, and the journals the engine writes from it: as it ran, and with
// one buy refused by the exchange.
class JournalCompare : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing_dirs;
    series_ = new MinuteSeries(testing::random_walk(11));
    std::ofstream(dir_->candles()) << [] {
      std::ostringstream s;
      write_candle_csv(s, series_->bars);
      return s.str();
    }();
    sent_ = new std::vector<testing::SentOrder>(live({dir_->path() / "clean.db"}, -1));
    // The second market buy the engine sent is refused the second time round.
    int market = 0, buys = 0, refused = -1;
    for (std::size_t k = 0; k < sent_->size() && refused < 0; ++k) {
      const auto& o = (*sent_)[k];
      if (std::get<0>(o) != "order") continue;
      if (std::get<2>(o) == "buy" && ++buys == 2) {
        refused = market;
        refused_row_ = k;
      }
      ++market;
    }
    ASSERT_GE(refused, 0);
    live({dir_->path() / "refused.db"}, refused);
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete series_;
    delete sent_;
  }
  struct testing_dirs : korvane::testing::TempDir {
    fs::path candles() const { return path() / "btc.csv"; }
  };
  static std::vector<testing::SentOrder> live(const fs::path& journal, int refuse) {
    testing::LiveRun run;
    run.ids = {kBtc};
    run.series = {*series_};
    run.sz = kSz;
    run.journal = journal;
    run.refuse_order = refuse;
    return testing::live_orders(run);
  }
  static fs::path at(const std::string& name) { return dir_->path() / name; }
  static std::vector<std::string> args(const std::string& journal, const std::string& out) {
    return {"--journal", at(journal).string(), "--candles", dir_->candles().string(), "--sz", "0.015",
            "--lot-sz", "0.01", "--ct-val", "0.01", "--tick-sz", "0.1", "--equity", "1000000",
            "--no-funding", "--out", at(out).string()};
  }
  static JournalComparison compare(const std::string& journal, std::optional<std::int64_t> from = {},
                                   const GovernorSettings& governor = {}) {
    const JournalContents contents = read_journal(at(journal));
    const JournalSpan span = journal_span(contents, from, {});
    std::vector<InstrumentData> data{{*series_, {}}};
    compute_indicators(data, span.from_ts, span.to_ts, 2);
    PortfolioConfig config;
    config.account.equity = 1e6;
    config.governor = governor;
    InstrumentConfig instrument;
    instrument.rules = testing::kWalkRules;
    instrument.rules.inst_id = kBtc;
    instrument.sz = kSz;
    config.instruments.push_back(instrument);
    return compare_journal(contents, data, config, span);
  }

  static inline testing_dirs* dir_ = nullptr;
  static inline MinuteSeries* series_ = nullptr;
  static inline std::vector<testing::SentOrder>* sent_ = nullptr;
  static inline std::size_t refused_row_ = 0;  // the refused order's place among all sent
};

TEST_F(JournalCompare, TheEnginesJournalIsTheReplayOrderForOrder) {
  const JournalContents journal = read_journal(at("clean.db"));
  ASSERT_EQ(journal.orders.size(), sent_->size());
  ASSERT_GE(journal.orders.size(), 6u) << "the walk should make a few cycles";
  // The injected wall clock: every row carries the minute it was served, not the machine's time.
  const std::int64_t first = series_->bars[testing::kWarmUp].ts, end = series_->bars.back().ts + minute_ms;
  for (const auto& o : journal.orders) {
    EXPECT_EQ(o.created_ts % minute_ms, 0) << o.id;
    EXPECT_GE(o.created_ts, first);
    EXPECT_LT(o.created_ts, end);
    EXPECT_EQ(o.decided_ts, o.created_ts);
  }

  const auto run = portfolio(args("clean.db", "clean"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("first divergence: none (every order matched)"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("start BTC-USDT-SWAP: fresh (state 0)"), std::string::npos) << run.out;
  const auto rows = csv_rows(read(at("clean") / "trades.csv"));
  ASSERT_EQ(rows.size(), journal.orders.size() + 1);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"inst", "live_time", "live_action", "live_size",
                                                "live_price", "replay_time", "replay_action",
                                                "replay_size", "replay_price", "match"}));
  for (std::size_t k = 1; k < rows.size(); ++k) {
    SCOPED_TRACE(k);
    ASSERT_EQ(rows[k].size(), 10u);
    EXPECT_EQ(rows[k][9], "yes");
    EXPECT_EQ(rows[k][1], rows[k][5]);
    EXPECT_EQ(rows[k][2], rows[k][6]);
    EXPECT_EQ(rows[k][3], std::get<3>((*sent_)[k - 1]));  // the size as sent
    EXPECT_EQ(rows[k][3], rows[k][7]);
    if (rows[k][2] == "hand_off") {
      EXPECT_EQ(rows[k][4], rows[k][8]);
    }
  }
  EXPECT_EQ(read(at("clean") / "summary.txt").substr(0, 40), run.out.substr(0, 40));
  EXPECT_NE(run.out.find("chart.png not drawn"), std::string::npos);
}

// Started at a later order, each ladder starts where the journal had it there, mid-cycle, and
// the rest still matches order for order.
TEST_F(JournalCompare, AStartInsideTheJournalTakesItsLadderState) {
  const JournalContents journal = read_journal(at("clean.db"));
  std::size_t k = 1;
  while (k < journal.orders.size() && journal.orders[k].state.step == 0) ++k;
  ASSERT_LT(k, journal.orders.size()) << "an order decided mid-cycle";
  const JournalComparison c = compare("clean.db", journal.orders[k].created_ts);
  EXPECT_EQ(c.start[0].step, journal.orders[k].state.step);
  EXPECT_EQ(c.start[0].step0_price, journal.orders[k].state.step0_price);
  EXPECT_EQ(c.live.size(), journal.orders.size() - k);
  EXPECT_EQ(c.matched, c.live.size());
  EXPECT_EQ(c.replay.size(), c.live.size());
  EXPECT_FALSE(c.divergence.has_value()) << c.divergence->detail;
}

TEST_F(JournalCompare, ARefusedBuyIsTheFirstDivergenceNamedARejection) {
  const JournalComparison c = compare("refused.db");
  ASSERT_TRUE(c.divergence.has_value());
  EXPECT_EQ(c.divergence->cause, "rejection");
  EXPECT_NE(c.divergence->detail.find("51008"), std::string::npos) << c.divergence->detail;
  const ComparedOrder& row = c.rows[c.divergence->row];
  ASSERT_TRUE(row.live && row.replay);
  EXPECT_EQ(c.live[*row.live].outcome, "rejected");
  EXPECT_EQ(c.live[*row.live].side, "buy");
  // Every order before it matched, and it is the one refused.
  EXPECT_EQ(c.divergence->row, refused_row_);
  for (std::size_t k = 0; k < c.divergence->row; ++k) EXPECT_TRUE(c.rows[k].match) << k;

  const auto run = portfolio(args("refused.db", "refused"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find(": rejection (the live "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("<- first divergence"), std::string::npos) << run.out;
  const auto rows = csv_rows(read(at("refused") / "trades.csv"));
  ASSERT_GT(rows.size(), refused_row_ + 1);
  EXPECT_EQ(rows[refused_row_ + 1][9], "no");
}

// Two instruments on one account under the governor's limits: the buys both sides hold are the
// same, so the journal still matches the replay order for order, each instrument in its row.
TEST(JournalCompareAccount, TwoGovernedInstrumentsMatch) {
  korvane::testing::TempDir dir;
  testing::LiveRun run;
  run.ids = {kBtc, "ETH-USDT-SWAP"};
  run.series = {testing::random_walk(11), testing::random_walk(12, 2500)};
  run.governor = {1, 0, 0, 4};
  run.journal = dir.path() / "korvane.db";
  const auto sent = testing::live_orders(run);
  std::vector<std::string> args{"--journal", run.journal.string(), "--inst", kBtc + ",ETH-USDT-SWAP"};
  for (std::size_t i = 0; i < 2; ++i) {
    const fs::path csv = dir.path() / (run.ids[i] + ".csv");
    std::ofstream out(csv);
    write_candle_csv(out, run.series[i].bars);
    args.insert(args.end(), {"--candles", csv.string()});
  }
  args.insert(args.end(), {"--sz", "0.015", "--lot-sz", "0.01", "--ct-val", "0.01", "--tick-sz", "0.1",
                           "--equity", "1000000", "--no-funding", "--max-ladders", "1",
                           "--max-buys-per-hour", "4", "--out", (dir.path() / "out").string()});
  const auto result = portfolio(args);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("first divergence: none"), std::string::npos) << result.out;
  const auto rows = csv_rows(read(dir.path() / "out" / "trades.csv"));
  ASSERT_EQ(rows.size(), sent.size() + 1);
  std::size_t eth = 0;
  for (std::size_t k = 1; k < rows.size(); ++k) eth += rows[k][0] == "ETH-USDT-SWAP";
  EXPECT_GT(eth, 0u);
  EXPECT_LT(eth, sent.size());
}

// What the journal records before an order explains why the replay parts from it there: each
// case changes a copy of the engine's journal as that event would have left it.
TEST_F(JournalCompare, EachCauseIsReadFromWhatTheJournalRecords) {
  const JournalContents clean = read_journal(at("clean.db"));
  std::size_t k = 3;
  while (k < clean.orders.size() && clean.orders[k].side != "buy") ++k;
  ASSERT_LT(k, clean.orders.size());
  const JournalOrderRow& order = clean.orders[k];
  const JournalOrderRow& previous = clean.orders[k - 1];
  const auto stamp = [](std::int64_t ms) {
    return journal_stamp(std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)));
  };
  struct Case {
    const char* name;
    std::vector<const char*> sql;  // ?1 the order's id, ?2 its stamp, ?3 the previous one's
    GovernorSettings governor;
    const char* cause;
    const char* says;
  };
  const Case cases[] = {
      {"in_flight", {"UPDATE orders SET outcome = 'pending' WHERE id = ?1"}, {}, "restart", "in flight"},
      {"closed_outside",
       {"DELETE FROM orders WHERE id = ?1",
        "INSERT INTO cycles (inst_id, status, opened_at, ended_at) "
        "VALUES ('BTC-USDT-SWAP', 'closed_outside', ?3, ?2)"},
       {}, "restart", "a start-up found the position gone"},
      {"settled_by_a_later_start",
       {"DELETE FROM orders WHERE id = ?1",
        "UPDATE orders SET decided_at = strftime('%Y-%m-%dT%H:%M:%fZ', ?2, '+5 minutes') WHERE id = ?1 - 1"},
       {}, "restart", "by a later start-up"},
      {"paused",
       {"DELETE FROM orders WHERE id = ?1",
        "INSERT INTO instrument_modes (inst_id, mode, reason, updated_at) "
        "VALUES ('BTC-USDT-SWAP', 'paused', 'by hand', ?3)"},
       {}, "mode change", "paused since"},
      {"replay_governed", {}, {0, 0, 0, 1}, "governor hold", "the replay's governor held"},
      {"a_minute_later",
       {"UPDATE orders SET created_at = strftime('%Y-%m-%dT%H:%M:%fZ', ?2, '+1 minute') WHERE id = ?1"},
       {}, "move inside a minute", "one minute apart"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string(c.name) + ".db";
    fs::copy_file(at("clean.db"), at(name));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(at(name).c_str(), &db), SQLITE_OK);
    for (const char* sql : c.sql) {
      sqlite3_stmt* stmt = nullptr;
      ASSERT_EQ(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
      const std::string now = stamp(order.created_ts), before = stamp(previous.created_ts);
      sqlite3_bind_int64(stmt, 1, order.id);
      if (sqlite3_bind_parameter_count(stmt) >= 2)
        sqlite3_bind_text(stmt, 2, now.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_bind_parameter_count(stmt) >= 3)
        sqlite3_bind_text(stmt, 3, before.c_str(), -1, SQLITE_TRANSIENT);
      EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE) << sqlite3_errmsg(db);
      sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    const JournalComparison r = compare(name, {}, c.governor);
    ASSERT_TRUE(r.divergence.has_value());
    EXPECT_EQ(r.divergence->cause, c.cause) << r.divergence->detail;
    EXPECT_NE(r.divergence->detail.find(c.says), std::string::npos) << r.divergence->detail;
    // At the changed order (a held buy may come earlier than it).
    if (!governor_enabled(c.governor)) {
      EXPECT_EQ(r.rows[r.divergence->row].ts, minute_of_order(order));
    }
  }
}

// The comparison only reads: the journal's bytes and time stay, and no side file is left.
TEST_F(JournalCompare, TheJournalIsOnlyRead) {
  fs::copy_file(at("clean.db"), at("copy.db"));
  const std::string bytes = korvane::testing::read_bytes(at("copy.db"));
  const auto time = fs::last_write_time(at("copy.db"));
  const auto run = portfolio(args("copy.db", "copy"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(korvane::testing::read_bytes(at("copy.db")), bytes);
  EXPECT_EQ(fs::last_write_time(at("copy.db")), time);
  EXPECT_FALSE(fs::exists(at("copy.db-wal")));
  EXPECT_FALSE(fs::exists(at("copy.db-shm")));
}

// A journal an engine has open is read with the commits its write-ahead log still holds.
TEST_F(JournalCompare, AJournalInUseIsReadThroughItsLog) {
  fs::copy_file(at("clean.db"), at("open.db"));
  auto writer = Journal::open(at("open.db")).journal;
  NewOrder order;
  order.client_id = "in-flight";
  order.inst_id = kBtc;
  order.side = "buy";
  order.units = 1;
  order.sz = "0.02";
  writer->record_order(order);
  ASSERT_TRUE(fs::exists(at("open.db-wal")));
  const JournalContents contents = read_journal(at("open.db"));
  ASSERT_EQ(contents.orders.size(), sent_->size() + 1);
  EXPECT_EQ(contents.orders.back().outcome, "pending");
}

TEST_F(JournalCompare, WhatIsNoJournalIsAnErrorLine) {
  korvane::testing::write_bytes(at("text.db"), "not a database at all, only some text\n");
  const auto make = [](const std::string& name, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(at(name).c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  };
  make("other.db", "CREATE TABLE notes (text TEXT)");
  const int newer = korvane::Journal::kSchemaVersion + 1;
  make("newer.db", ("PRAGMA user_version = " + std::to_string(newer)).c_str());
  fs::copy_file(at("clean.db"), at("empty.db"));
  make("empty.db", "DELETE FROM orders");
  struct Case {
    const char* file;
    std::string says;
  };
  const Case cases[] = {
      {"missing.db", "(no such file)"},
      {"text.db", "not an SQLite database"},
      {"other.db", "not an order journal (no ladders table)"},
      {"newer.db", "schema version " + std::to_string(newer) + " is newer than this program's " +
                       std::to_string(korvane::Journal::kSchemaVersion)},
      {"empty.db", "the journal holds no order"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto run = portfolio(args(c.file, std::string("out-") + c.file));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line";
  }
  EXPECT_FALSE(fs::exists(at("missing.db")));
  EXPECT_EQ(korvane::testing::read_bytes(at("text.db")), "not a database at all, only some text\n");
}

}  // namespace
}  // namespace korvane::replay
