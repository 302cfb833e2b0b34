#include "live_engine.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>
#include <random>

#include "fake_exchange.h"
#include "position_exchange.h"
#include "korvane/engine/korvane_engine.h"
#include "korvane/replay/minute_tables.h"
#include "temp_dir.h"

namespace korvane::replay::testing {

using nlohmann::json;
using namespace std::chrono_literals;

const InstrumentRules kWalkRules{"", "0.01", "0.01", "0.1", "0.01", "BTC", "live"};

MinuteSeries random_walk(unsigned seed, double start) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> step(-0.0022, 0.0022);
  std::uniform_real_distribution<double> wick(0, 0.0006);
  MinuteSeries s;
  double close = start;
  for (std::size_t i = 0; i < kWarmUp + kReplayed; ++i) {
    const double open = close;
    close = open * (1 + step(rng));
    s.bars.push_back({kWalkStart + static_cast<std::int64_t>(i) * minute_ms, open,
                      std::max(open, close) * (1 + wick(rng)), std::min(open, close) * (1 - wick(rng)),
                      close, 7});
  }
  return s;
}

namespace {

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

json instruments_reply(const std::string& inst_id) {
  return json{{"code", "0"}, {"msg", ""},
              {"data", json::array({{{"instType", "SWAP"}, {"instId", inst_id}, {"ctVal", "0.01"},
                                     {"ctValCcy", "BTC"}, {"lotSz", "0.01"}, {"minSz", "0.01"},
                                     {"tickSz", "0.1"}, {"state", "live"}, {"settleCcy", "USDT"}}})}};
}

}  // namespace

std::vector<SentOrder> live_orders(const LiveRun& run) {
  const auto& ids = run.ids;
  const auto& series = run.series;
  std::vector<MinuteTables> tables;
  for (const auto& s : series) tables.emplace_back(s.bars);
  std::size_t next = 0;
  const auto advance = [&] {
    for (auto& t : tables) t.advance(next);
    ++next;
  };
  while (next < kWarmUp) advance();
  auto fake = std::make_shared<korvane::testing::FakeExchange>();
  fake->on("instruments", [](const json& fields) {
    return instruments_reply(fields.value("instId", ""));
  });
  korvane::testing::answer_positions_from_orders(*fake, json::parse(R"({"code":"0","msg":"","data":[{"clOrdId":"","ordId":"1",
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
  // A refusal queued once the orders before it are sent answers the next one.
  bool refusal_queued = false;
  const auto queue_refusal = [&] {
    if (refusal_queued || run.refuse_order < 0 ||
        fake->count("order") != static_cast<std::size_t>(run.refuse_order))
      return;
    fake->queue_reply("order", json::parse(R"({"code":"1","msg":"","data":[{"clOrdId":"","ordId":"",
        "tag":"","sCode":"51008","sMsg":"Order failed. Insufficient USDT margin in account"}]})"));
    refusal_queued = true;
  };
  queue_refusal();

  korvane::testing::TempDir dir;
  std::shared_ptr<KorvaneEngine> engine;
  EngineOptions options;
  options.client = fake;
  options.log_dir = dir.path();
  options.journal_path = run.journal.empty() ? dir.path() / "korvane.db" : run.journal;
  options.governor = run.governor;
  // Each poll's wait is the next minute's close.
  options.sleep = [&](std::chrono::milliseconds d) {
    if (d != 3000ms) return;
    queue_refusal();
    if (next < series.front().bars.size()) advance();
    else engine->stop();
  };
  const auto minute = [&] {
    return std::chrono::milliseconds(series.front().bars[next > 0 ? next - 1 : 0].ts);
  };
  // The governor's hour is measured in the bars' minutes, as the replay measures it, and the
  // journal is stamped with them, as a live run's would be.
  options.clock = [&] { return std::chrono::steady_clock::time_point(minute()); };
  options.wall_clock = [&] { return std::chrono::system_clock::time_point(minute()); };
  engine = std::make_shared<KorvaneEngine>("key", "secret", "passphrase", ids, run.sz, run.leverage,
                                           [](const std::string&) {}, [](double) {}, options);
  engine->start();

  std::vector<SentOrder> sent;
  for (const auto& call : fake->calls()) {
    if (call.op != "order" && call.op != "algo_order") continue;
    sent.emplace_back(call.op, call.fields.value("instId", ""), call.fields.value("side", ""),
                      call.fields.value("sz", ""), call.fields.value("tpTriggerPx", ""));
  }
  return sent;
}

}  // namespace korvane::replay::testing
