// korvane-replay as a user runs it: on a CSV, and on history fetched from a loopback server.
#include <gtest/gtest.h>

#include <QImage>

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
#include "temp_dir.h"

namespace korvane::replay {
namespace {

namespace fs = std::filesystem;
using testing::HttpRequest;
using testing::HttpResponse;

constexpr std::int64_t t0 = 1793491200000;  // 2026-11-01 00:00 UTC

std::vector<MinuteBar> walk(std::int64_t start, std::size_t n) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> step(-0.003, 0.003);
  std::vector<MinuteBar> bars;
  double close = 2000;
  for (std::size_t i = 0; i < n; ++i) {
    const double open = close;
    close = open * (1 + step(rng));
    bars.push_back({start + static_cast<std::int64_t>(i) * minute_ms, open, std::max(open, close),
                    std::min(open, close), close, 1});
  }
  return bars;
}

struct Run {
  int status;
  std::string out, err;
};

Run replay(std::vector<std::string> args) {
  args.insert(args.begin(), "korvane-replay");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  const int status = replay_main(static_cast<int>(argv.size()), argv.data(), out, err);
  return {status, out.str(), err.str()};
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ReplayProgram, OnACsvWritesTheFourFiles) {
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
  const QImage chart(QString::fromStdString((out / "chart.png").string()));
  EXPECT_EQ(chart.width(), 1600);
  EXPECT_EQ(chart.height(), 900);
}

TEST(ReplayProgram, OnFetchedHistoryThenFromTheCache) {
  testing::TempDir dir;
  testing::LoopbackHttpServer server;
  // The exchange holds 300 minutes before 2026-11-02; older pages come back empty.
  const std::int64_t end = t0 + 86'400'000;
  const auto bars = walk(end - 300 * minute_ms, 300);
  server.on([&](const HttpRequest& r) {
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
  EXPECT_EQ(requests, 4u);  // 100 + 100 + 100 rows, then an empty page
  EXPECT_NE(a.out.find("300 one-minute passes"), std::string::npos) << a.out;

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
  EXPECT_NE(gap.err.find("bad.csv:2: gap of 1 minutes"), std::string::npos) << gap.err;
  EXPECT_EQ(replay({"--inst", "BTC-USDT-SWAP"}).status, 2);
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
                                           LeverageCase{" 7 ", "7x"}));

}  // namespace
}  // namespace korvane::replay
