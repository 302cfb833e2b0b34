// The engine's process killed (SIGKILL) at the points of the order path that matter, then started
// again in the same folder: no order is sent twice, the ladder resumes at the right step, and every
// unit on the exchange is in the open cycle or in a waiting hand-off.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "korvane/engine/instrument_rules.h"
#include "korvane/engine/journal.h"
#include "reconcile.h"
#include "fake_exchange.h"
#include "position_exchange.h"
#include "temp_dir.h"

extern char** environ;

namespace {

using korvane::CycleEnd;
using korvane::Journal;
using korvane::JournalOutcome;
using korvane::LadderActionKind;
using korvane::LadderState;
using korvane::testing::PositionExchange;
using korvane::testing::TempDir;
using korvane::testing::cross_closes;
using nlohmann::json;
using namespace std::chrono_literals;

const std::string kBtc = "BTC-USDT-SWAP";
const std::string kEth = "ETH-USDT-SWAP";

struct RunResult {
  bool killed = false;
  int exit_code = -1;
};

// Runs the engine program; a positive `kill_after` kills it from here at that time if it still runs.
RunResult run_engine(const std::filesystem::path& folder, const std::string& point, int occurrence,
                     int passes, std::vector<std::string> extra = {},
                     std::chrono::milliseconds kill_after = 0ms) {
  std::vector<std::string> args = {KORVANE_JOURNAL_CRASH_PROGRAM, folder.string(), point,
                                   std::to_string(occurrence), std::to_string(passes)};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    ADD_FAILURE() << "cannot start " << argv[0];
    return {};
  }
  const auto deadline = std::chrono::steady_clock::now() + (kill_after > 0ms ? kill_after : 60000ms);
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(1ms);
  }
  RunResult r;
  r.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  return r;
}

std::vector<std::string> read_lines(const std::filesystem::path& path, std::size_t& offset) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    if (in.eof()) break;  // a line cut by the kill: read again next time
    offset += line.size() + 1;
    out.push_back(line);
  }
  return out;
}

// A reconciliation line that says some unit is not where the journal has it.
bool unaccounted(const std::string& line) {
  return line.rfind("暂停 ", 0) == 0 || line.find("不归阶梯管理") != std::string::npos ||
         line.find("已在阶梯之外平仓") != std::string::npos;
}

korvane::InstrumentRules rules_of(const std::string& inst, const std::string& lot) {
  return {inst, lot, lot, "0.001", "0.01", "BTC", "live"};
}

// Puts the journal's ladder in `state` as a filled Buy 1 would.
void seed_ladder(const std::filesystem::path& folder, const std::string& inst, LadderState state) {
  auto journal = Journal::open(folder / "korvane.db").journal;
  korvane::NewOrder o;
  o.client_id = "seed" + inst.substr(0, 3);
  o.inst_id = inst;
  o.side = "buy";
  o.units = 1;
  o.sz = "1.0";
  o.filled_state = state;
  const auto id = journal->record_order(o);
  journal->settle_order({id, JournalOutcome::accepted, "{}", state, CycleEnd::none});
}

// ---- one kill at each point, for each kind of order ----

struct CrashCase {
  const char* name;
  const char* point;
  const char* setup;  // "buy1", "sell1", "hand_off"
};

class JournalCrashTest : public ::testing::TestWithParam<CrashCase> {};

TEST_P(JournalCrashTest, RestartNeitherResendsNorLosesTheOrder) {
  const CrashCase& c = GetParam();
  TempDir dir;
  PositionExchange exchange(dir.path() / "exchange.json");
  const std::string setup = c.setup;
  // Flat closes never meet the entry condition, so each case sends exactly one order.
  if (setup == "buy1") {
    exchange.add_instrument(kBtc, {"0.01", "0.001", cross_closes()});
  } else if (setup == "sell1") {
    exchange.add_instrument(kBtc, {"0.01", "0.001", std::vector<double>(200, 101.0)});
    exchange.set_position(kBtc, "1");
    seed_ladder(dir.path(), kBtc, {1, 100.0, 0, 0});
  } else {
    exchange.add_instrument(kBtc, {"0.01", "0.001", std::vector<double>(200, 98.4)});
    exchange.set_position(kBtc, "13");
    seed_ladder(dir.path(), kBtc, {3, 100.0, 99.5, 99.0});
  }

  const RunResult first = run_engine(dir.path(), c.point, 1, 3, {kBtc});
  EXPECT_TRUE(first.killed) << "the run never reached " << c.point;
  const RunResult second = run_engine(dir.path(), "none", 0, 3, {kBtc});
  EXPECT_EQ(second.exit_code, 0);

  std::size_t all = 0;
  std::string log_text;
  for (const auto& line : read_lines(dir.path() / "lines.txt", all)) log_text += line + "\n";
  // The case's order reached the exchange once, whatever the kill; the ladder may go on after it.
  int of_the_case = 0;
  for (const auto& o : exchange.orders_received()) {
    EXPECT_FALSE(o.value("duplicate", false)) << o.dump();
    const bool algo = o["kind"] == "algo";
    if (setup == "hand_off" ? algo : !algo && o["side"] == (setup == "buy1" ? "buy" : "sell"))
      ++of_the_case;
  }
  EXPECT_EQ(of_the_case, 1) << log_text;

  auto journal = Journal::open(dir.path() / "korvane.db").journal;
  EXPECT_TRUE(journal->pending_orders(kBtc).empty());
  const auto ladder = journal->ladder(kBtc);
  ASSERT_TRUE(ladder.has_value());
  // Every unit on the exchange is in the open cycle or in a waiting hand-off.
  const auto rules = rules_of(kBtc, "0.01");
  long long accounted = korvane::cycle_lots(ladder->state, 1.0, rules);
  std::set<std::string> waiting;
  for (const auto& h : journal->waiting_hand_offs(kBtc)) {
    accounted += korvane::lots_of(h.sz, rules).value_or(0);
    waiting.insert(h.algo_client_id);
  }
  EXPECT_EQ(exchange.position_lots(kBtc), accounted) << log_text;
  EXPECT_EQ(waiting, exchange.live_algo_ids(kBtc));
  if (setup == "buy1") {
    EXPECT_EQ(ladder->state.step, 1);
    EXPECT_EQ(ladder->state.step0_price, 100.0);
  } else if (setup == "hand_off") {
    EXPECT_EQ(waiting.size(), 1u);
  }
  std::size_t offset = 0;
  for (const auto& line : read_lines(dir.path() / "lines.txt", offset))
    EXPECT_FALSE(unaccounted(line)) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Journal, JournalCrashTest,
    ::testing::Values(CrashCase{"buy1_before_the_row", "order.before_record", "buy1"},
                      CrashCase{"buy1_before_sending", "order.before_send", "buy1"},
                      CrashCase{"buy1_placed_before_its_reply", "placed", "buy1"},
                      CrashCase{"buy1_before_the_outcome", "order.before_settle", "buy1"},
                      CrashCase{"sell1_before_sending", "order.before_send", "sell1"},
                      CrashCase{"sell1_placed_before_its_reply", "placed", "sell1"},
                      CrashCase{"sell1_before_the_outcome", "order.before_settle", "sell1"},
                      CrashCase{"hand_off_before_sending", "order.before_send", "hand_off"},
                      CrashCase{"hand_off_placed_before_its_reply", "placed", "hand_off"},
                      CrashCase{"hand_off_before_the_outcome", "order.before_settle", "hand_off"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- the soak: random kills over a random price path, two instruments ----

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

TEST(JournalSoak, RandomKillsLeaveEveryUnitAccountedFor) {
  const int target_kills = env_int("KORVANE_SOAK_KILLS", 25);
  const auto seed = static_cast<std::uint64_t>(env_int("KORVANE_SOAK_SEED", 20261224));
  TempDir dir;
  PositionExchange exchange(dir.path() / "exchange.json");
  std::mt19937_64 random(seed);
  // Start from a walk, so the bands and the average are those of a moving price.
  auto path_from = [&](double start) {
    std::vector<double> closes;
    std::normal_distribution<double> step(0.0, 0.004);
    double p = start;
    for (int i = 0; i < 200; ++i) closes.push_back(p = std::round(p * (1 + step(random)) * 1000) / 1000);
    return closes;
  };
  exchange.add_instrument(kBtc, {"0.01", "0.001", path_from(100.0)});
  exchange.add_instrument(kEth, {"0.1", "0.001", path_from(40.0)});
  exchange.random_walk(seed, 0.004);

  const std::vector<std::string> points = {"order.before_record", "order.before_send", "placed",
                                           "order.before_settle", "timer"};
  std::map<std::string, int> kills_at;
  std::map<std::string, int> runs_at;
  int kills = 0, runs = 0, flagged = 0;
  std::size_t offset = 0;
  const auto started = std::chrono::steady_clock::now();
  while (kills < target_kills && runs < target_kills * 4) {
    ++runs;
    const std::string point = points[random() % points.size()];
    const int occurrence = 1 + static_cast<int>(random() % 3);
    const auto kill_after = point == "timer" ? std::chrono::milliseconds(5 + random() % 200) : 0ms;
    // The size setting changes between runs: an open cycle goes on at the size it was bought with.
    const std::string sz = random() % 3 == 0 ? "sz=0.5" : "sz=1.0";
    ++runs_at[sz];
    const RunResult r = run_engine(dir.path(), point == "timer" ? "none" : point, occurrence, 12, {sz},
                                   kill_after);
    if (r.killed) {
      ++kills;
      ++kills_at[point];
    } else {
      EXPECT_EQ(r.exit_code, 0) << "run " << runs;
    }
    for (const auto& line : read_lines(dir.path() / "lines.txt", offset))
      if (unaccounted(line)) {
        ++flagged;
        ADD_FAILURE() << "run " << runs << ": " << line;
      }
  }
  // A last start, not killed: it reconciles at its first pass, which may still trade.
  EXPECT_EQ(run_engine(dir.path(), "none", 0, 1).exit_code, 0);
  for (const auto& line : read_lines(dir.path() / "lines.txt", offset))
    if (unaccounted(line)) {
      ++flagged;
      ADD_FAILURE() << "final: " << line;
    }
  const auto elapsed = std::chrono::steady_clock::now() - started;

  // Every order the exchange received, with the position it met.
  int buys = 0, sells = 0, hand_offs = 0, duplicates = 0, refused = 0, wrong_sells = 0;
  for (const auto& o : exchange.orders_received()) {
    if (o.value("duplicate", false)) ++duplicates;
    if (o.value("refused", false)) ++refused;
    if (o["kind"] == "algo") {
      ++hand_offs;
    } else if (o["side"] == "buy") {
      ++buys;
    } else {
      ++sells;
      // A sell closes exactly the cycle: what the position holds beyond the waiting take-profits.
      const long long cycle = o["position_before"].get<long long>() - o["live_algo_before"].get<long long>();
      if (o["lots"].get<long long>() != cycle) {
        ++wrong_sells;
        ADD_FAILURE() << "sell of " << o["lots"] << " lots against a cycle of " << cycle << ": " << o.dump();
      }
    }
  }
  auto journal = Journal::open(dir.path() / "korvane.db").journal;
  long long unaccounted_lots = 0;
  for (const auto& [inst, lot] : {std::pair{kBtc, "0.01"}, std::pair{kEth, "0.1"}}) {
    EXPECT_TRUE(journal->pending_orders(inst).empty()) << inst;
    const auto ladder = journal->ladder(inst);
    const LadderState state = ladder ? ladder->state : LadderState{};
    // What the open cycle's own buys bought, at whatever size each run had.
    long long accounted =
        korvane::cycle_book(state, journal->cycle_orders(inst), 1.0, rules_of(inst, lot)).held_lots;
    std::set<std::string> waiting;
    for (const auto& h : journal->waiting_hand_offs(inst)) {
      accounted += korvane::lots_of(h.sz, rules_of(inst, lot)).value_or(0);
      waiting.insert(h.algo_client_id);
    }
    EXPECT_EQ(waiting, exchange.live_algo_ids(inst)) << inst;
    unaccounted_lots += exchange.position_lots(inst) - accounted;
    EXPECT_EQ(exchange.position_lots(inst), accounted) << inst;
  }
  std::ostringstream report;
  report << "soak: " << runs << " runs, " << kills << " kills (";
  for (const auto& [p, n] : kills_at) report << p << " " << n << ", ";
  report << "), runs by size (";
  for (const auto& [z, n] : runs_at) report << z << " " << n << ", ";
  report << "), orders: " << buys << " buys, " << sells << " sells, " << hand_offs << " hand-offs, "
         << refused << " refused; sent twice " << duplicates << ", sells off the cycle " << wrong_sells
         << ", flagged reconciliations " << flagged << ", unaccounted lots " << unaccounted_lots
         << "; " << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms";
  std::cout << report.str() << std::endl;
  RecordProperty("soak", report.str());
  EXPECT_GE(kills, target_kills);
  EXPECT_GT(buys, 0);
  EXPECT_GT(sells, 0);
}

}  // namespace
