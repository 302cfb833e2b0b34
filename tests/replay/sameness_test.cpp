// The replay runs the live engine's own decision: a FakeExchange serves the real engine the very
// candle tables the replay builds, minute by minute, and the orders the engine sends are the
// replay's trades, one for one; with several instruments on one account and the governor's
// limits, the buys the replay holds back are the ones the engine holds back.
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
#include "korvane/replay/portfolio_run.h"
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

MinuteSeries random_walk(unsigned seed, double start = 40000) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> step(-0.0022, 0.0022);
  std::uniform_real_distribution<double> wick(0, 0.0006);
  MinuteSeries s;
  double close = start;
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

using Order = std::tuple<std::string, std::string, std::string, std::string, std::string>;
// op, instId, side, sz, trigger

const InstrumentRules kRules{"", "0.01", "0.01", "0.1", "0.01", "BTC", "live"};

json instruments_reply(const std::string& inst_id) {
  return json{{"code", "0"}, {"msg", ""},
              {"data", json::array({{{"instType", "SWAP"}, {"instId", inst_id}, {"ctVal", "0.01"},
                                     {"ctValCcy", "BTC"}, {"lotSz", "0.01"}, {"minSz", "0.01"},
                                     {"tickSz", "0.1"}, {"state", "live"}, {"settleCcy", "USDT"}}})}};
}

// What the live engine sends when the fake exchange serves it `series[i]`'s tables for instrument
// `ids[i]`, a pass per minute, on a clock that reads the minute's time.
std::vector<Order> live_orders(const std::vector<std::string>& ids,
                               const std::vector<MinuteSeries>& series, double sz, int leverage,
                               const GovernorSettings& governor) {
  std::vector<MinuteTables> tables;
  for (const auto& s : series) tables.emplace_back(s.bars);
  std::size_t next = 0;
  const auto advance = [&] {
    for (auto& t : tables) t.advance(next);
    ++next;
  };
  while (next < warm_up) advance();
  auto fake = std::make_shared<testing::FakeExchange>();
  fake->on("instruments", [](const json& fields) {
    return instruments_reply(fields.value("instId", ""));
  });
  testing::answer_positions_from_orders(*fake, json::parse(R"({"code":"0","msg":"","data":[{"clOrdId":"","ordId":"1",
      "tag":"","sCode":"0","sMsg":""}]})"));
  fake->always("algo_order", json::parse(R"({"code":"0","msg":"","data":[{"algoId":"2",
      "algoClOrdId":"","sCode":"0","sMsg":""}]})"));
  fake->always("balance", json::parse(R"({"code":"0","msg":"","data":[{"totalEq":"1000"}]})"));
  fake->on("candles", [&](const json& fields) {
    const std::string bar = fields.at("bar").get<std::string>();
    const std::string inst_id = fields.at("instId").get<std::string>();
    for (std::size_t i = 0; i < ids.size(); ++i)
      for (std::size_t p = 0; p < period_list.size(); ++p)
        if (ids[i] == inst_id && period_list[p] == bar) return candle_reply_of(tables[i].table(p));
    return json{{"code", "51000"}, {"msg", "bar"}, {"data", json::array()}};
  });

  testing::TempDir dir;
  std::shared_ptr<KorvaneEngine> engine;
  EngineOptions options;
  options.client = fake;
  options.log_dir = dir.path();
  options.journal_path = dir.path() / "korvane.db";
  options.governor = governor;
  // Each poll's wait is the next minute's close.
  options.sleep = [&](std::chrono::milliseconds d) {
    if (d != 3000ms) return;
    if (next < series.front().bars.size()) advance();
    else engine->stop();
  };
  // The governor's hour is measured in the bars' minutes, as the replay measures it.
  options.clock = [&] {
    return std::chrono::steady_clock::time_point(
        std::chrono::milliseconds(series.front().bars[next > 0 ? next - 1 : 0].ts));
  };
  engine = std::make_shared<KorvaneEngine>("key", "secret", "passphrase", ids, sz, leverage,
                                           [](const std::string&) {}, [](double) {}, options);
  engine->start();

  std::vector<Order> sent;
  for (const auto& call : fake->calls()) {
    if (call.op != "order" && call.op != "algo_order") continue;
    sent.emplace_back(call.op, call.fields.value("instId", ""), call.fields.value("side", ""),
                      call.fields.value("sz", ""), call.fields.value("tpTriggerPx", ""));
  }
  return sent;
}

struct SamenessCase {
  const char* name;
  std::vector<std::string> ids;
  std::vector<double> starts;  // each walk's first price
  GovernorSettings governor;
};

class Sameness : public ::testing::TestWithParam<SamenessCase> {};

TEST_P(Sameness, LiveEngineSendsTheReplaysTrades) {
  const SamenessCase& c = GetParam();
  std::vector<MinuteSeries> series;
  for (std::size_t i = 0; i < c.ids.size(); ++i)
    series.push_back(random_walk(11 + static_cast<unsigned>(i), c.starts[i]));
  const double sz = 0.015;  // off the lot grid: 0.02, 0.04, 0.14, ... as the engine rounds them
  const int leverage = 20;
  const std::int64_t from = series[0].bars[warm_up].ts;
  const std::int64_t to = series[0].bars.back().ts + minute_ms;

  std::vector<InstrumentData> data;
  PortfolioConfig config;
  config.account.leverage = leverage;
  config.account.equity = 1e6;  // the fake exchange refuses no buy for margin
  config.governor = c.governor;
  for (std::size_t i = 0; i < c.ids.size(); ++i) {
    data.push_back({series[i], {}});
    InstrumentConfig instrument{kRules, sz, {}};
    instrument.rules.inst_id = c.ids[i];
    config.instruments.push_back(instrument);
  }
  compute_indicators(data, from, to, 2);
  const PortfolioResult replay = run_portfolio(data, config, from, to);

  std::vector<Order> expected;
  bool hand_off = false;
  std::size_t holds = 0;
  for (const auto& t : replay.trades) {
    if (t.kind == TradeKind::parked_fill || t.kind == TradeKind::liquidation) continue;
    hand_off = hand_off || t.kind == TradeKind::hand_off;
    expected.emplace_back(t.kind == TradeKind::hand_off ? "algo_order" : "order", c.ids[t.instrument],
                          t.side, t.size_text, t.trigger_text);
  }
  for (const auto& s : replay.instruments)
    for (const auto n : s.governor_holds) holds += n;
  ASSERT_GE(expected.size(), 6u) << "the walk should make a few cycles";
  EXPECT_TRUE(hand_off) << "the walk should reach a hand-off";
  if (governor_enabled(c.governor)) {
    EXPECT_GT(holds, 0u) << "the limits should hold some buys";
  }
  if (c.ids.size() == 1) {
    // The single-instrument replay is the same run.
    const ReplayConfig single{config.instruments[0], config.account};
    EXPECT_EQ(run_replay(series[0], from, to, single).trades.size(), replay.trades.size());
  }

  EXPECT_EQ(live_orders(c.ids, series, sz, leverage, c.governor), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Sameness,
    ::testing::Values(SamenessCase{"one_instrument", {"BTC-USDT-SWAP"}, {40000}, {}},
                      SamenessCase{"two_instruments_governed",
                                   {"BTC-USDT-SWAP", "ETH-USDT-SWAP"},
                                   {40000, 2500},
                                   {1, 0, 0, 4}}),
    [](const auto& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace korvane::replay
