// korvane-replay over several instruments as a user runs it: the portfolio's files, a sweep whose
// rows are the runs of their settings, and shards that merge into the one run's files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "korvane/replay/portfolio_cli.h"
#include "korvane/replay/sweep.h"
#include "replay_program.h"
#include "temp_dir.h"

namespace korvane::replay {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t t0 = 1793491200000;  // 2026-11-01 00:00 UTC
const std::vector<std::string> kIds{"AAA-USDT-SWAP", "BBB-USDT-SWAP"};


// Two walks of 3000 minutes, the second shifted so they differ.
class PortfolioProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream a(dir_.path() / "a.csv"), b(dir_.path() / "b.csv");
    write_candle_csv(a, walk(t0, 3000));
    auto other = walk(t0, 3200);
    other.erase(other.begin(), other.begin() + 200);
    for (std::size_t i = 0; i < other.size(); ++i) other[i].ts = t0 + static_cast<std::int64_t>(i) * minute_ms;
    write_candle_csv(b, other);
  }
  std::vector<std::string> base(const std::string& out) const {
    return {"--inst", "AAA-USDT-SWAP,BBB-USDT-SWAP", "--candles", (dir_.path() / "a.csv").string(),
            "--candles", (dir_.path() / "b.csv").string(), "--lot-sz", "0.01", "--ct-val", "0.1",
            "--tick-sz", "0.01", "--equity", "5000", "--out", (dir_.path() / out).string()};
  }
  fs::path at(const std::string& name) const { return dir_.path() / name; }
  testing::TempDir dir_;
};

TEST_F(PortfolioProgram, WritesARowPerInstrumentAndTheAccount) {
  auto args = base("run");
  args.insert(args.end(), {"--max-ladders", "1"});
  const auto run = portfolio(args);
  ASSERT_EQ(run.status, 0) << run.err;
  for (const auto& id : kIds) EXPECT_NE(run.out.find("\n" + id + " "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("governor                  max_ladders 1,"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("final equity"), std::string::npos);
  EXPECT_EQ(read(at("run") / "summary.txt").substr(0, 40), run.out.substr(0, 40));
  const std::string trades = read(at("run") / "trades.csv");
  EXPECT_EQ(trades.substr(0, trades.find('\n')), "ts,time,inst,kind,period,side,contracts,price,trigger,fee,realised");
  EXPECT_NE(trades.find(",BBB-USDT-SWAP,"), std::string::npos);
  const std::string equity = read(at("run") / "equity.csv");
  EXPECT_EQ(std::count(equity.begin(), equity.end(), '\n'), 3001);
  for (const char* file : {"equity.csv", "trades.csv"})
    EXPECT_EQ(raw_double_in(read(at("run") / file)), "") << file;
}

TEST_F(PortfolioProgram, StricterFillsReachTheWholeAccount) {
  const auto touch = portfolio(base("touch"));
  auto args = base("through");
  args.insert(args.end(), {"--fill", "through", "5"});
  const auto through = portfolio(args);
  ASSERT_EQ(touch.status, 0) << touch.err;
  ASSERT_EQ(through.status, 0) << through.err;
  EXPECT_NE(touch.out.find(", fill touch\n"), std::string::npos) << touch.out;
  EXPECT_NE(through.out.find(", fill through 5 ticks\n"), std::string::npos) << through.out;
  EXPECT_NE(read(at("touch") / "trades.csv"), read(at("through") / "trades.csv"));
}

TEST_F(PortfolioProgram, BadArgumentsSayWhy) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const std::string a = at("a.csv").string();
  const Case cases[] = {
      {{"--inst", "AAA-USDT-SWAP,BBB-USDT-SWAP", "--candles", a}, "one file per instrument"},
      {{"--inst", "AAA-USDT-SWAP,AAA-USDT-SWAP", "--candles", a, "--candles", a}, "given twice"},
      {{"--inst", "A-B,C-D", "--candles", a, "--candles", a, "--sz", "1,2,3"}, "one per instrument"},
      {{"--inst", "A-B,C-D", "--candles", a, "--candles", a, "--sweep", "lever=1"}, "unknown key"},
      {{"--inst", "A-B,C-D", "--candles", a, "--candles", a, "--sweep", "leverage=200"}, "--sweep leverage"},
      {{"--inst", "A-B,C-D", "--candles", a, "--candles", a, "--shard", "3/2"}, "--shard"},
      {{"--inst", "A-B,C-D", "--candles", a, "--candles", a, "--jobs", "2"}, "belong to --sweep"},
      {{"--inst", "A-B,C-D", "--candles", a, "--candles", a, "--fill", "through"}, "number of ticks"},
  };
  for (const auto& c : cases) {
    const auto run = portfolio(c.args);
    EXPECT_EQ(run.status, 2) << c.says;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
}

TEST(PortfolioCommand, TellsThePortfolioFromTheSingleReplay) {
  struct Case {
    std::vector<const char*> args;
    bool portfolio;
  };
  const Case cases[] = {
      {{"korvane-replay", "--inst", "BTC-USDT-SWAP", "--candles", "a.csv"}, false},
      {{"korvane-replay", "--inst", "BTC-USDT-SWAP,ETH-USDT-SWAP"}, true},
      {{"korvane-replay", "--inst", "X-Y", "--candles", "a.csv", "--candles", "b.csv"}, true},
      {{"korvane-replay", "--inst", "BTC-USDT-SWAP", "--max-buys-per-hour", "3"}, true},
      {{"korvane-replay", "--inst", "BTC-USDT-SWAP", "--sweep", "sz=1,2"}, true},
      {{"korvane-replay", "--merge", "a", "b"}, true},
      {{"korvane-replay", "--journal", "korvane.db", "--candles", "a.csv"}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(portfolio_command(static_cast<int>(c.args.size()), c.args.data()), c.portfolio)
        << c.args[3];
}

// A setting reads as one text however it was typed, in the table, sweep.csv and sweep.txt alike.
TEST(Sweep, ValuesAreNamedOneWay) {
  EXPECT_EQ(parse_sweep_axis("slippage=0.0,0.50,1e-4").values,
            (std::vector<std::string>{"0", "0.5", "0.0001"}));
  EXPECT_EQ(parse_sweep_axis("sz=1.0,2").values, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(parse_sweep_axis("leverage=05,20").values, (std::vector<std::string>{"5", "20"}));
}

// Each row of the sweep is the portfolio run of its settings, set by hand here.
TEST(Sweep, RowsAreTheRunsOfTheirSettings) {
  std::vector<InstrumentData> data(2);
  data[0].series.bars = walk(t0, 3000);
  data[1].series.bars = walk(t0, 3000);
  for (auto& b : data[1].series.bars) b.low *= 0.999;  // deeper lows, so the two differ
  const std::int64_t from = t0, to = t0 + 3000 * minute_ms;
  compute_indicators(data, from, to, 2);
  PortfolioConfig base;
  base.account.equity = 5000;
  for (const auto& id : kIds) base.instruments.push_back({{id, "0.01", "0.01", "0.01", "0.1", "", "live"}, 1, {}});
  const std::vector<SweepAxis> axes{parse_sweep_axis("leverage=5,50"),
                                    parse_sweep_axis("max_ladders=0,1"),
                                    parse_sweep_axis("sz=1,4")};
  std::vector<std::size_t> all(sweep_size(axes));
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  const auto rows = run_sweep(data, kIds, base, axes, all, from, to, 3);
  ASSERT_EQ(rows.size(), all.size());

  bool differ = false;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.combo);
    PortfolioConfig c = base;
    c.account.leverage = std::stoi(row.values[0]);
    c.governor.max_ladders = std::stoi(row.values[1]);
    for (auto& i : c.instruments) i.sz = std::stod(row.values[2]);
    const PortfolioResult r = run_portfolio(data, c, from, to);
    // As sweep.csv writes them: fractions to 10 decimals, USDT to 8.
    EXPECT_NEAR(row.return_fraction, r.summary.final_equity / 5000 - 1, 0.5e-10);
    EXPECT_NEAR(row.max_drawdown_fraction, r.summary.max_drawdown_fraction, 0.5e-10);
    EXPECT_NEAR(row.fees, r.summary.fees, 0.5e-8);
    EXPECT_EQ(row.trades, r.trades.size());
    EXPECT_EQ(row.liquidated, r.summary.liquidation_ts.has_value());
    const double worst = std::min(r.instruments[0].profit(), r.instruments[1].profit()) / 5000;
    EXPECT_NEAR(row.worst_return, worst, 0.5e-10);
    differ = differ || row.return_fraction != rows[0].return_fraction;
  }
  EXPECT_TRUE(differ) << "the settings should change the outcome";
}

TEST_F(PortfolioProgram, ShardsMergedAreTheOneRun) {
  const std::vector<std::string> sweep{"--sweep", "leverage=5,20", "max_ladders=0,1", "sz=1,2,3",
                                       "--holdout", "2026-11-02", "--no-chart"};
  auto whole = base("whole");
  whole.insert(whole.end(), sweep.begin(), sweep.end());
  const auto one = portfolio(whole);
  ASSERT_EQ(one.status, 0) << one.err;
  std::vector<std::string> merge{"--merge"};
  for (const char* shard : {"1/3", "2/3", "3/3"}) {
    const std::string name = std::string("shard") + shard[0];
    auto args = base(name);
    args.insert(args.end(), sweep.begin(), sweep.end());
    args.insert(args.end(), {"--shard", shard, "--jobs", "2"});
    const auto part = portfolio(args);
    ASSERT_EQ(part.status, 0) << part.err;
    merge.push_back(at(name).string());
  }
  auto incomplete = merge;
  incomplete.pop_back();
  incomplete.insert(incomplete.end(), {"--out", at("incomplete").string()});
  const auto refused = portfolio(incomplete);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("2 of 3 shards given"), std::string::npos) << refused.err;

  merge.insert(merge.end(), {"--out", at("merged").string(), "--no-chart"});
  const auto merged = portfolio(merge);
  ASSERT_EQ(merged.status, 0) << merged.err;
  for (const char* file : {"sweep.csv", "sweep.txt", "holdout.csv"})
    EXPECT_EQ(read(at("merged") / file), read(at("whole") / file)) << file;
  const std::string csv = read(at("whole") / "sweep.csv");
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 13);  // the header and 12 combinations
  EXPECT_EQ(raw_double_in(csv), "");
  const std::string later = read(at("whole") / "holdout.csv");
  EXPECT_EQ(std::count(later.begin(), later.end(), '\n'), 11);  // the header and the top 10
}

TEST_F(PortfolioProgram, LossLimitsOnTheCommandLine) {
  auto args = base("limits");
  args.insert(args.end(), {"--stop-loss-pct", "1", "--cooldown-minutes", "30", "--max-drawdown-pct", "40"});
  const auto run = portfolio(args);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("loss limits               stop_loss_pct 1, max_drawdown_pct 40, "
                         "cooldown_minutes 30 (after a stop)\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("cycles stopped            "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("drawdown breaker          not tripped\n"), std::string::npos) << run.out;
  const std::string trades = read(at("limits") / "trades.csv");
  EXPECT_EQ(trades.substr(0, trades.find('\n')),
            "ts,time,inst,kind,period,side,contracts,price,trigger,fee,realised,stop_trigger");
  // The rungs are 0.4 to 0.7 % apart, so a 1 % stop closes what the hand-offs left: each carries
  // its slTriggerPx in the last column.
  EXPECT_NE(trades.find(",parked_stop,"), std::string::npos) << run.out;
  const auto hand_off = trades.find(",hand_off,");
  ASSERT_NE(hand_off, std::string::npos);
  const std::string row = trades.substr(hand_off, trades.find('\n', hand_off) - hand_off);
  EXPECT_NE(row.back(), ',') << row;

  // No limit: the summary and the files as they always were.
  const auto plain = portfolio(base("plain"));
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out.find("loss limits"), std::string::npos);
  const std::string plain_trades = read(at("plain") / "trades.csv");
  EXPECT_EQ(plain_trades.substr(0, plain_trades.find('\n')),
            "ts,time,inst,kind,period,side,contracts,price,trigger,fee,realised");
}

TEST_F(PortfolioProgram, BadLossLimitsSayWhy) {
  struct Case {
    std::vector<std::string> extra;
    const char* says;
  };
  const Case cases[] = {
      {{"--stop-loss-pct", "100"}, "--stop-loss-pct: expected a percentage"},
      {{"--stop-loss-pct", "-1"}, "--stop-loss-pct: expected a percentage"},
      {{"--max-cycle-loss-usdt", "-5"}, "--max-cycle-loss-usdt cannot be negative"},
      {{"--cooldown-minutes", "1.5"}, "--cooldown-minutes: expected a whole number"},
      {{"--drawdown-close-all"}, "--drawdown-close-all belongs to --max-drawdown-pct"},
      {{"--cooldown-after-close", "--stop-loss-pct", "5"}, "--cooldown-after-close belongs to --cooldown-minutes"},
      {{"--sweep", "drawdown_close_all=2"}, "expected 0 or 1"},
      {{"--sweep", "stop_loss_pct=5,100"}, "--sweep stop_loss_pct"},
  };
  for (const auto& c : cases) {
    auto args = base("bad");
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto run = portfolio(args);
    EXPECT_EQ(run.status, 2) << c.says;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
  // A switch whose limit is swept is not alone.
  auto swept = base("swept");
  swept.insert(swept.end(), {"--cooldown-after-close", "--sweep", "cooldown_minutes=0,30", "--no-chart"});
  const auto run = portfolio(swept);
  EXPECT_EQ(run.status, 0) << run.err;
}

// The loss limits as sweep keys: each row is the run of its settings, sweep.csv says what the
// stops did, and shards merge into the one run's files.
TEST_F(PortfolioProgram, SweepOverTheLossLimits) {
  const std::vector<std::string> sweep{"--sweep", "stop_loss_pct=0,1,3", "cooldown_minutes=0,60",
                                       "--holdout", "2026-11-02", "--no-chart"};
  auto whole = base("whole");
  whole.insert(whole.end(), {"--max-cycle-loss-usdt", "500"});
  whole.insert(whole.end(), sweep.begin(), sweep.end());
  const auto one = portfolio(whole);
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_NE(one.out.find("  stops  lost at the stops\n"), std::string::npos) << one.out;
  const std::string description = read(at("whole") / "sweep.txt");
  EXPECT_NE(description.find("\nlimits stop_loss_pct=0 max_cycle_loss_usdt=500 "), std::string::npos)
      << description;

  std::istringstream in(read(at("whole") / "sweep.csv"));
  std::vector<std::string> keys;
  bool risk_columns = false;
  const auto rows = read_sweep_csv(in, "sweep.csv", keys, risk_columns);
  EXPECT_TRUE(risk_columns);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(keys, (std::vector<std::string>{"stop_loss_pct", "cooldown_minutes"}));
  const std::string csv = read(at("whole") / "sweep.csv");
  EXPECT_EQ(csv.substr(0, csv.find('\n')),
            "rank,combo,stop_loss_pct,cooldown_minutes,return,max_drawdown,worst_instrument,"
            "worst_instrument_return,liquidated,funding,fees,trades,pareto,stops,stop_loss,breaker");
  int stopped = 0;
  for (const auto& r : rows) {
    if (r.values[0] == "0") continue;
    stopped += r.stops > 0;
  }
  EXPECT_GT(stopped, 0) << csv;
  const std::string later = read(at("whole") / "holdout.csv");
  EXPECT_EQ(later.substr(0, later.find('\n')), csv.substr(0, csv.find('\n')));

  std::vector<std::string> merge{"--merge"};
  for (const char* shard : {"1/2", "2/2"}) {
    const std::string name = std::string("shard") + shard[0];
    auto args = base(name);
    args.insert(args.end(), {"--max-cycle-loss-usdt", "500"});
    args.insert(args.end(), sweep.begin(), sweep.end());
    args.insert(args.end(), {"--shard", shard});
    const auto part = portfolio(args);
    ASSERT_EQ(part.status, 0) << part.err;
    merge.push_back(at(name).string());
  }
  merge.insert(merge.end(), {"--out", at("merged").string(), "--no-chart"});
  const auto merged = portfolio(merge);
  ASSERT_EQ(merged.status, 0) << merged.err;
  for (const char* file : {"sweep.csv", "sweep.txt", "holdout.csv"})
    EXPECT_EQ(read(at("merged") / file), read(at("whole") / file)) << file;

  // Shards of another base limit are another sweep.
  auto other = base("other");
  other.insert(other.end(), sweep.begin(), sweep.end());
  other.insert(other.end(), {"--shard", "2/2"});
  ASSERT_EQ(portfolio(other).status, 0);
  const auto mixed = portfolio({"--merge", at("shard1").string(), at("other").string(), "--out",
                                at("mixed").string(), "--no-chart"});
  EXPECT_EQ(mixed.status, 1) << mixed.out;
}

// The stops' row figures are the run's own.
TEST(Sweep, LossLimitRowsAreTheRunsOfTheirSettings) {
  std::vector<InstrumentData> data(2);
  data[0].series.bars = walk(t0, 3000);
  data[1].series.bars = walk(t0, 3000);
  for (auto& b : data[1].series.bars) b.low *= 0.999;
  const std::int64_t from = t0, to = t0 + 3000 * minute_ms;
  compute_indicators(data, from, to, 2);
  PortfolioConfig base;
  base.account.equity = 5000;
  for (const auto& id : kIds) base.instruments.push_back({{id, "0.01", "0.01", "0.01", "0.1", "", "live"}, 1, {}});
  const std::vector<SweepAxis> axes{parse_sweep_axis("stop_loss_pct=0,1"),
                                    parse_sweep_axis("max_drawdown_pct=0,2"),
                                    parse_sweep_axis("drawdown_close_all=0,1")};
  std::vector<std::size_t> all(sweep_size(axes));
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  const auto rows = run_sweep(data, kIds, base, axes, all, from, to, 3);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.combo);
    PortfolioConfig c = base;
    c.account.risk.stop_loss_pct = std::stod(row.values[0]);
    c.account.risk.max_drawdown_pct = std::stod(row.values[1]);
    c.account.risk.drawdown_close_all = row.values[2] == "1";
    const PortfolioResult r = run_portfolio(data, c, from, to);
    // As sweep.csv writes them: fractions to 10 decimals, USDT to 8.
    EXPECT_NEAR(row.return_fraction, r.summary.final_equity / 5000 - 1, 0.5e-10);
    EXPECT_EQ(row.stops, r.summary.stops_total());
    EXPECT_NEAR(row.stop_loss, -(r.summary.stop_realised - r.summary.stop_fees), 0.5e-8);
    EXPECT_EQ(row.breaker, r.summary.breaker_ts.has_value());
    EXPECT_EQ(row.limited, risk_enabled(c.account.risk));
  }
}

}  // namespace
}  // namespace korvane::replay
