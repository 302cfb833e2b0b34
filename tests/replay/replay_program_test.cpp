// korvane-replay as a user runs it, as built without Qt: on a CSV, and on history fetched from a
// loopback server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "loopback_http_server.h"
#include "korvane/replay/minute_series.h"
#include "korvane/replay/replay_cli.h"
#include "replay_program.h"
#include "temp_dir.h"

namespace korvane::replay {
namespace {

namespace fs = std::filesystem;
using testing::HttpRequest;
using testing::HttpResponse;

constexpr std::int64_t t0 = 1793491200000;  // 2026-11-01 00:00 UTC

TEST(ReplayProgram, OnACsvWritesTheSummaryAndTables) {
  testing::TempDir dir;
  {
    std::ofstream csv(dir.path() / "bars.csv");
    write_candle_csv(csv, walk(t0, 3000));
  }
  const fs::path out = dir.path() / "out";
  const auto run = replay({"--inst", "ETH-USDT-SWAP", "--candles", (dir.path() / "bars.csv").string(),
                           "--lot-sz", "0.01", "--ct-val", "0.1", "--tick-sz", "0.01", "--sz", "1",
                           "--equity", "5000", "--out", out.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("预检 ETH-USDT-SWAP"), std::string::npos);
  EXPECT_NE(run.out.find("bars replayed             3000 one-minute passes"), std::string::npos) << run.out;
  EXPECT_EQ(read(out / "summary.txt").substr(0, 30), run.out.substr(run.out.find("Replay of"), 30));
  EXPECT_EQ(read(out / "trades.csv").substr(0, 8), "ts,time,");
  const std::string equity = read(out / "equity.csv");
  EXPECT_EQ(std::count(equity.begin(), equity.end(), '\n'), 3001);
  for (const char* file : {"equity.csv", "trades.csv"})
    EXPECT_EQ(raw_double_in(read(out / file)), "") << file;
  EXPECT_NE(run.out.find("chart.png not drawn: this korvane-replay was built without Qt"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(out / "chart.png"));
}

TEST(ReplayProgram, OnFetchedHistoryThenFromTheCache) {
  testing::TempDir dir;
  testing::LoopbackHttpServer server;
  // The exchange holds 300 minutes before 2026-11-02; older pages come back empty.
  const std::int64_t end = t0 + 86'400'000;
  const auto bars = walk(end - 300 * minute_ms, 300);
  server.on([&](const HttpRequest& r) {
    if (r.target.find("/api/v5/public/funding-rate-history?") == 0) {
      // One rate before the range (16:00) ends the paging: the range needs none older.
      HttpResponse response;
      response.body = R"({"code":"0","msg":"","data":[{"instId":"ETH-USDT-SWAP","fundingRate":"0.0002",
          "realizedRate":"0.00019","fundingTime":"1793548800000","method":"next_period"}]})";
      return response;
    }
    const auto at = r.target.find("after=");
    const std::int64_t after = std::stoll(r.target.substr(at + 6));
    nlohmann::json data = nlohmann::json::array();
    for (auto it = bars.rbegin(); it != bars.rend() && data.size() < 100; ++it)
      if (it->ts < after)
        data.push_back({std::to_string(it->ts), std::to_string(it->open), std::to_string(it->high),
                        std::to_string(it->low), std::to_string(it->close), "1", "0", "0", "1"});
    HttpResponse response;
    response.body = nlohmann::json{{"code", "0"}, {"msg", ""}, {"data", data}}.dump();
    return response;
  });
  const std::vector<std::string> args = {
      "--inst", "ETH-USDT-SWAP", "--from", "2026-11-01", "--to", "2026-11-02", "--lot-sz", "1",
      "--ct-val", "0.1", "--tick-sz", "0.01", "--no-chart", "--base-url", server.base_url(),
      "--cache-dir", (dir.path() / "cache").string()};
  auto first = args;
  first.insert(first.end(), {"--out", (dir.path() / "a").string()});
  const auto a = replay(first);
  ASSERT_EQ(a.status, 0) << a.err;
  const std::size_t requests = server.request_count();
  EXPECT_EQ(requests, 5u);  // 100 + 100 + 100 rows, then an empty page; one page of rates
  EXPECT_NE(a.out.find("300 one-minute passes"), std::string::npos) << a.out;
  EXPECT_NE(a.out.find("rates: OKX's funding-rate history from 2026-11-01 19:00\n"), std::string::npos)
      << a.out;
  EXPECT_EQ(a.out.find("fallback rate"), std::string::npos) << a.out;

  auto second = args;
  second.insert(second.end(), {"--out", (dir.path() / "b").string()});
  const auto b = replay(second);
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(server.request_count(), requests);
  EXPECT_EQ(read(dir.path() / "a" / "trades.csv"), read(dir.path() / "b" / "trades.csv"));
}

TEST(ReplayProgram, BadArgumentsAndInputSayWhy) {
  testing::TempDir dir;
  {
    std::ofstream csv(dir.path() / "bad.csv");
    csv << "1793491200000,1,1,1,1,1,1,1,1\n1793491320000,1,1,1,1,1,1,1,1\n";
  }
  const auto gap = replay({"--inst", "X-USDT-SWAP", "--candles", (dir.path() / "bad.csv").string(),
                           "--lot-sz", "1", "--ct-val", "1", "--tick-sz", "1"});
  EXPECT_EQ(gap.status, 1);
  EXPECT_NE(gap.err.find("bad.csv:2: gap of 1 minute after"), std::string::npos) << gap.err;
  EXPECT_EQ(replay({"--inst", "BTC-USDT-SWAP"}).status, 2);
  for (const std::vector<std::string>& fill : {std::vector<std::string>{"--fill", "through"},
                                              {"--fill", "through", "-1"},
                                              {"--fill", "through", "2.5"},
                                              {"--fill", "close"}}) {
    auto args = std::vector<std::string>{"--inst", "BTC-USDT-SWAP", "--candles", "a.csv"};
    args.insert(args.end(), fill.begin(), fill.end());
    const auto bad = replay(args);
    EXPECT_EQ(bad.status, 2) << fill.back();
    EXPECT_NE(bad.err.find("--fill"), std::string::npos) << bad.err;
  }
  EXPECT_EQ(replay({"--inst", "../x", "--candles", "a.csv"}).status, 2);
  EXPECT_EQ(replay({"--inst", "BTC-USDT-SWAP", "--candles", "a.csv", "--lot-sz", "1"}).status, 2);
  EXPECT_EQ(replay({"--inst", "BTC-USDT-SWAP", "--candles", "a.csv", "--base-url", "http://example.com"}).status, 2);
}

// The leverage is read by the desk's rule: a whole number from 1 to 125, nothing rounded.
struct LeverageCase {
  const char* text;
  const char* accepted_as;  // the summary's "Nx"; null: refused
};
void PrintTo(const LeverageCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ReplayLeverage : public ::testing::TestWithParam<LeverageCase> {};

TEST_P(ReplayLeverage, ReadAsTheDeskReadsIt) {
  testing::TempDir dir;
  {
    std::ofstream csv(dir.path() / "bars.csv");
    write_candle_csv(csv, walk(t0, 30));
  }
  const auto run = replay({"--inst", "ETH-USDT-SWAP", "--candles", (dir.path() / "bars.csv").string(),
                           "--lot-sz", "0.01", "--ct-val", "0.1", "--tick-sz", "0.01", "--no-chart",
                           "--leverage", GetParam().text, "--out", (dir.path() / "out").string()});
  if (GetParam().accepted_as) {
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(std::string(", ") + GetParam().accepted_as + ", fee"), std::string::npos)
        << run.out;
  } else {
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("--leverage: expected a whole number from 1 to 125, got \"" +
                           std::string(GetParam().text) + "\""),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(fs::exists(dir.path() / "out"));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplayLeverage,
                         ::testing::Values(LeverageCase{"1e10", nullptr}, LeverageCase{"20.7", nullptr},
                                           LeverageCase{"20.0", nullptr}, LeverageCase{"0", nullptr},
                                           LeverageCase{"126", nullptr}, LeverageCase{"-5", nullptr},
                                           LeverageCase{"20x", nullptr}, LeverageCase{"", nullptr},
                                           LeverageCase{"1", "1x"}, LeverageCase{"125", "125x"},
                                           LeverageCase{" 7 ", "7x"}, LeverageCase{"+3", "3x"}));

// A folder that holds an earlier run's files is refused; --force clears the replay's own files
// there (an old chart.png must not sit beside a --no-chart summary) and nothing else.
TEST(ReplayProgram, OutFolderOfAnEarlierRunNeedsForce) {
  testing::TempDir dir;
  {
    std::ofstream csv(dir.path() / "bars.csv");
    write_candle_csv(csv, walk(t0, 300));
  }
  const fs::path out = dir.path() / "out";
  fs::create_directories(out);
  std::ofstream(out / "chart.png") << "old chart";
  std::ofstream(out / "notes.txt") << "mine";
  const std::vector<std::string> args = {"--inst", "ETH-USDT-SWAP", "--candles",
                                         (dir.path() / "bars.csv").string(), "--lot-sz", "0.01",
                                         "--ct-val", "0.1", "--tick-sz", "0.01", "--no-chart",
                                         "--out", out.string()};
  const auto refused = replay(args);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("is not empty (an earlier run?)"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("--force"), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(out / "summary.txt"));
  EXPECT_EQ(read(out / "chart.png"), "old chart");

  auto forced = args;
  forced.push_back("--force");
  const auto run = replay(forced);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(fs::exists(out / "chart.png"));
  EXPECT_TRUE(fs::exists(out / "summary.txt"));
  EXPECT_EQ(read(out / "notes.txt"), "mine");
}

// Each bridged gap is listed by its first missing minute and its length, the first 20 of them,
// then the rest as a count.
TEST(ReplayProgram, AllowGapsListsTheGaps) {
  testing::TempDir dir;
  auto bars = walk(t0, 400);
  std::vector<MinuteBar> holed;
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const bool hole = i >= 10 && i < 10 + 22 * 5 && i % 5 == 0;  // 22 one-minute holes
    const bool wide = i == 200 || i == 201;                      // one of two minutes
    if (!hole && !wide) holed.push_back(bars[i]);
  }
  {
    std::ofstream csv(dir.path() / "bars.csv");
    write_candle_csv(csv, holed);
  }
  const auto run = replay({"--inst", "ETH-USDT-SWAP", "--candles", (dir.path() / "bars.csv").string(),
                           "--lot-sz", "0.01", "--ct-val", "0.1", "--tick-sz", "0.01", "--no-chart",
                           "--allow-gaps", "--out", (dir.path() / "out").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string summary = read(dir.path() / "out" / "summary.txt");
  EXPECT_NE(summary.find("23 bridged by the last close, 24 minutes in all"), std::string::npos) << summary;
  EXPECT_NE(summary.find("from 2026-11-01 00:10, 1 minute\n"), std::string::npos) << summary;
  EXPECT_NE(summary.find("from 2026-11-01 01:45, 1 minute\n"), std::string::npos) << summary;
  EXPECT_EQ(summary.find("from 2026-11-01 01:50, 1 minute\n"), std::string::npos) << summary;
  EXPECT_NE(summary.find("and 3 more\n"), std::string::npos) << summary;
}

// A CSV that starts where the replay starts has no warm-up: said before the run's figures and in
// the summary, per period, with the minute its evaluations begin.
TEST(ReplayProgram, MissingWarmUpIsSaidAtTheStart) {
  testing::TempDir dir;
  {
    std::ofstream csv(dir.path() / "bars.csv");
    write_candle_csv(csv, walk(t0, 3000));
  }
  const auto run = replay({"--inst", "ETH-USDT-SWAP", "--candles", (dir.path() / "bars.csv").string(),
                           "--lot-sz", "0.01", "--ct-val", "0.1", "--tick-sz", "0.01", "--no-chart",
                           "--out", (dir.path() / "out").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string first_1m =
      "warm-up: no 1m evaluation before 2026-11-01 02:49 (it needs 170 bars of 1m, the bars begin "
      "at 2026-11-01 00:00)";
  const std::string no_1h = "warm-up: no 1H evaluation in the whole range";
  EXPECT_EQ(run.out.find(first_1m), 0u) << run.out;
  EXPECT_LT(run.out.find(no_1h), run.out.find("预检"));
  const std::string summary = read(dir.path() / "out" / "summary.txt");
  EXPECT_NE(summary.find(first_1m), std::string::npos) << summary;
  EXPECT_NE(summary.find(no_1h), std::string::npos) << summary;
}

// trades.csv and the summary give numbers on the instrument's grids: 0.7 + 2.1 + 6.3 contracts
// add up to 9.100000000000001 in binary, a buy at 96 x 1.001 fills at 96.1 on tick 0.01.
TEST(ReplayProgram, NumbersOnTheInstrumentsGrids) {
  testing::TempDir dir;
  // A slow rise keeps the EMA below the price, then four falling closes run the ladder to its
  // hand-off, and a rebound fills it.
  std::vector<double> closes;
  for (int i = 0; i < 300; ++i) closes.push_back(100 + 0.005 * i);
  for (double c : {96.0, 95.6, 95.2, 94.6, 99.0, 99.1}) closes.push_back(c);
  std::vector<MinuteBar> bars;
  double open = closes.front();
  for (std::size_t i = 0; i < closes.size(); ++i) {
    bars.push_back({t0 + static_cast<std::int64_t>(i) * minute_ms, open, std::max(open, closes[i]),
                    std::min(open, closes[i]), closes[i], 5});
    open = closes[i];
  }
  {
    std::ofstream csv(dir.path() / "bars.csv");
    write_candle_csv(csv, bars);
  }
  const auto run = replay({"--inst", "TEST-USDT-SWAP", "--candles", (dir.path() / "bars.csv").string(),
                           "--lot-sz", "0.1", "--ct-val", "10", "--tick-sz", "0.01", "--sz", "0.7",
                           "--slippage", "0.001", "--no-chart", "--out", (dir.path() / "out").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read(dir.path() / "out" / "trades.csv"),
            "ts,time,kind,period,side,contracts,price,trigger,fee,realised\n"
            "1793509200000,2026-11-01 05:00,buy1,1m,buy,0.7,96.1,,0.33635000,0.00000000\n"
            "1793509260000,2026-11-01 05:01,buy2,1m,buy,2.1,95.7,,1.00485000,0.00000000\n"
            "1793509320000,2026-11-01 05:02,buy3,1m,buy,6.3,95.3,,3.00195000,0.00000000\n"
            "1793509380000,2026-11-01 05:03,hand_off,1m,sell,9.1,95.83,95.83,0.00000000,0.00000000\n"
            "1793509440000,2026-11-01 05:04,parked_fill,,sell,9.1,95.83,,4.36026500,34.23000000\n");
  EXPECT_NE(run.out.find("most contracts held       9.1 at 2026-11-01 05:02\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find(", slippage 0.001, fill touch\n"), std::string::npos) << run.out;
}

// A liquidated run ends at its liquidation: the chart's title and the summary give the range as
// replayed, not as asked for.
TEST(ReplayProgram, LiquidatedRunsRangeEndsAtTheLiquidation) {
  testing::TempDir dir;
  std::vector<MinuteBar> bars;
  for (int i = 0; i < 400; ++i) {
    const double c = i < 300 ? 100 + 0.005 * i : 96;  // a drop after 5 hours: Buy 1 at 96
    bars.push_back({t0 + i * minute_ms, c, c, c, c, 5});
  }
  {
    std::ofstream csv(dir.path() / "bars.csv");
    write_candle_csv(csv, bars);
  }
  std::string title;
  const auto run = replay({"--inst", "TEST-USDT-SWAP", "--candles", (dir.path() / "bars.csv").string(),
                           "--lot-sz", "1", "--ct-val", "10", "--tick-sz", "0.01", "--equity", "100",
                           "--maintenance", "0.5", "--out", (dir.path() / "out").string()},
                          [&](const ReplayResult&, const std::string& t, const fs::path&) { title = t; });
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(title, "TEST-USDT-SWAP  2026-11-01 00:00 to 2026-11-01 05:02  sz 1.0, 20x");
  EXPECT_NE(run.out.find("range (UTC)               2026-11-01 00:00 to 2026-11-01 05:02\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("LIQUIDATION               at 2026-11-01 05:01"), std::string::npos) << run.out;
}

// Funding in a run from a CSV, which stays offline: a --funding file's rates where it reaches,
// the fallback rate elsewhere, or none with --no-funding.
TEST(ReplayProgram, FundingFromAFileOrTheFallbackRate) {
  testing::TempDir dir;
  {
    std::ofstream csv(dir.path() / "bars.csv");
    write_candle_csv(csv, walk(t0, 3000));  // 2026-11-01 00:00 to 11-03 02:00
    std::ofstream rates(dir.path() / "rates.csv");
    rates << "fundingTime,fundingRate\n"
          << t0 + 86'400'000 << ",0.0003\n"                // 11-02 00:00
          << t0 + 86'400'000 + 8 * 3'600'000 << ",-0.0001\n";  // 11-02 08:00
  }
  const std::vector<std::string> base = {"--inst", "ETH-USDT-SWAP", "--candles",
                                         (dir.path() / "bars.csv").string(), "--lot-sz", "0.01",
                                         "--ct-val", "0.1", "--tick-sz", "0.01", "--no-chart"};
  const auto with = [&](std::vector<std::string> extra, const char* out) {
    auto args = base;
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"--out", (dir.path() / out).string()});
    return replay(args);
  };
  const auto fallback = with({"--funding-rate", "0.0002"}, "fallback");
  ASSERT_EQ(fallback.status, 0) << fallback.err;
  EXPECT_NE(fallback.out.find("fallback rate 0.0002 per period at the funding times 2026-11-01 00:00 "
                              "to 2026-11-03 00:00: "),
            std::string::npos)
      << fallback.out;
  EXPECT_EQ(fallback.out.find("rates: "), std::string::npos);

  const auto file = with({"--funding", (dir.path() / "rates.csv").string()}, "file");
  ASSERT_EQ(file.status, 0) << file.err;
  EXPECT_NE(file.out.find("rates: " + (dir.path() / "rates.csv").string() + " from 2026-11-02 00:00\n"),
            std::string::npos)
      << file.out;
  // The file speaks for 11-02 00:00 to 16:00; the rest of the range is the fallback's.
  EXPECT_NE(file.out.find("fallback rate 0.0001 per period at the funding times 2026-11-01 00:00 to "
                          "2026-11-03 00:00: "),
            std::string::npos)
      << file.out;

  const auto off = with({"--no-funding"}, "off");
  ASSERT_EQ(off.status, 0) << off.err;
  EXPECT_NE(off.out.find("funding                   off (--no-funding)\n"), std::string::npos) << off.out;
}

}  // namespace
}  // namespace korvane::replay
