// The replay runs the live engine's own decision: a FakeExchange serves the real engine the very
// candle tables the replay builds, minute by minute, and the orders the engine sends are the
// replay's trades, one for one.
#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "fake_exchange.h"
#include "position_exchange.h"
#include "korvane/engine/korvane_engine.h"
#include "korvane/replay/minute_tables.h"
#include "korvane/replay/replay_run.h"
#include "temp_dir.h"

namespace korvane::replay {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::int64_t t0 = 1793491200000;  // 2026-11-01 00:00 UTC
// 1H needs 170 bars before it evaluates: 175 hours of warm-up, then 15 hours replayed.
constexpr std::size_t warm_up = 175 * 60;
constexpr std::size_t replayed = 15 * 60;

MinuteSeries random_walk(unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> step(-0.0022, 0.0022);
  std::uniform_real_distribution<double> wick(0, 0.0006);
  MinuteSeries s;
  double close = 40000;
  for (std::size_t i = 0; i < warm_up + replayed; ++i) {
    const double open = close;
    close = open * (1 + step(rng));
    s.bars.push_back({t0 + static_cast<std::int64_t>(i) * minute_ms, open,
                      std::max(open, close) * (1 + wick(rng)), std::min(open, close) * (1 - wick(rng)),
                      close, 7});
  }
  return s;
}

std::string text(double v) {
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, r.ptr);
}

// The table as the candle endpoint sends it: newest first, every field as text.
json candle_reply_of(const CandleTable& table) {
  json data = json::array();
  for (auto it = table.rows.rbegin(); it != table.rows.rend(); ++it)
    data.push_back({it->time, text(it->open), text(it->high), text(it->low), text(it->close),
                    text(it->volume), it->OpenInterest, it->volCcyQuote, it->serviceType});
  return json{{"code", "0"}, {"msg", ""}, {"data", data}};
}

using Order = std::tuple<std::string, std::string, std::string, std::string>;  // op, side, sz, trigger

TEST(Sameness, LiveEngineSendsTheReplaysTrades) {
  const MinuteSeries series = random_walk(11);
  ReplayConfig config;
  config.rules = {"BTC-USDT-SWAP", "0.01", "0.01", "0.1", "0.01", "BTC", "live"};
  config.sz = 0.015;  // off the lot grid: 0.02, 0.04, 0.14, ... as the engine rounds them
  config.leverage = 20;
  const std::int64_t from = series.bars[warm_up].ts;
  const std::int64_t to = series.bars.back().ts + minute_ms;
  const ReplayResult replay = run_replay(series, from, to, config);

  std::vector<Order> expected;
  bool hand_off = false;
  for (const auto& t : replay.trades) {
    if (t.kind == TradeKind::parked_fill || t.kind == TradeKind::liquidation) continue;
    hand_off = hand_off || t.kind == TradeKind::hand_off;
    expected.emplace_back(t.kind == TradeKind::hand_off ? "algo_order" : "order", t.side,
                          t.size_text, t.trigger_text);
  }
  ASSERT_GE(expected.size(), 6u) << "the walk should make a few cycles";
  EXPECT_TRUE(hand_off) << "the walk should reach a hand-off";

  // The live engine on the same minutes.
  MinuteTables tables(series.bars);
  std::size_t next = 0;
  while (next < warm_up) tables.advance(next++);
  auto fake = std::make_shared<testing::FakeExchange>();
  fake->always("instruments", json::parse(R"({"code":"0","msg":"","data":[{"instType":"SWAP",
      "instId":"BTC-USDT-SWAP","ctVal":"0.01","ctValCcy":"BTC","lotSz":"0.01","minSz":"0.01",
      "tickSz":"0.1","state":"live","settleCcy":"USDT"}]})"));
  testing::answer_positions_from_orders(*fake, json::parse(R"({"code":"0","msg":"","data":[{"clOrdId":"","ordId":"1",
      "tag":"","sCode":"0","sMsg":""}]})"));
  fake->always("algo_order", json::parse(R"({"code":"0","msg":"","data":[{"algoId":"2",
      "algoClOrdId":"","sCode":"0","sMsg":""}]})"));
  fake->always("balance", json::parse(R"({"code":"0","msg":"","data":[{"totalEq":"1000"}]})"));
  fake->on("candles", [&](const json& fields) {
    const std::string bar = fields.at("bar").get<std::string>();
    for (std::size_t p = 0; p < period_list.size(); ++p)
      if (period_list[p] == bar) return candle_reply_of(tables.table(p));
    return json{{"code", "51000"}, {"msg", "bar"}, {"data", json::array()}};
  });

  testing::TempDir dir;
  std::shared_ptr<KorvaneEngine> engine;
  EngineOptions options;
  options.client = fake;
  options.log_dir = dir.path();
  options.journal_path = dir.path() / "korvane.db";
  // Each poll's wait is the next minute's close.
  options.sleep = [&](std::chrono::milliseconds d) {
    if (d != 3000ms) return;
    if (next < series.bars.size()) tables.advance(next++);
    else engine->stop();
  };
  engine = std::make_shared<KorvaneEngine>("key", "secret", "passphrase", std::vector<std::string>{"BTC-USDT-SWAP"},
                                           config.sz, config.leverage, [](const std::string&) {},
                                           [](double) {}, options);
  engine->start();

  std::vector<Order> sent;
  for (const auto& call : fake->calls()) {
    if (call.op != "order" && call.op != "algo_order") continue;
    sent.emplace_back(call.op, call.fields.value("side", ""), call.fields.value("sz", ""),
                      call.fields.value("tpTriggerPx", ""));
  }
  EXPECT_EQ(sent, expected);
}

}  // namespace
}  // namespace korvane::replay
