// CPU time of one evaluation on a 200-row candle reply, whole and stage by stage.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "korvane/engine/candles.h"
#include "korvane/engine/ladder.h"

namespace {

using nlohmann::json;
using namespace korvane;

const std::string& reply_text() {
  static const std::string text = [] {
    std::ifstream in(std::string(KORVANE_TEST_DATA_DIR) + "/okx/market_candles_btc_usdt_swap_1m.json");
    if (!in) throw std::runtime_error("candle fixture not found");
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }();
  return text;
}

// BTC-USDT-SWAP's grid (the instruments fixture).
const InstrumentRules& btc_rules() {
  static const InstrumentRules rules{"BTC-USDT-SWAP", "0.01", "0.01", "0.1", "0.01", "BTC", "live"};
  return rules;
}

// A ladder in state 1 near the fixture's last close, so the decision does its ratio work.
LadderState ladder_state() {
  LadderState state;
  state.step = 1;
  state.step0_price = 37400.0;
  return state;
}

void BM_Evaluation(benchmark::State& st) {
  const std::string& text = reply_text();
  const LadderState state = ladder_state();
  for (auto _ : st) {
    const json reply = json::parse(text);
    const auto table = parse_candle_reply(reply);
    const auto snapshot = calc_indicators(*table);
    auto action = decide_ladder(state, *snapshot, 1.0, btc_rules(), "1m");
    benchmark::DoNotOptimize(action);
  }
}
BENCHMARK(BM_Evaluation);

void BM_JsonParse(benchmark::State& st) {
  const std::string& text = reply_text();
  for (auto _ : st) {
    json reply = json::parse(text);
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_JsonParse);

void BM_CandleTable(benchmark::State& st) {
  const json reply = json::parse(reply_text());
  for (auto _ : st) {
    auto table = parse_candle_reply(reply);
    benchmark::DoNotOptimize(table);
  }
}
BENCHMARK(BM_CandleTable);

void BM_Indicators(benchmark::State& st) {
  const auto table = parse_candle_reply(json::parse(reply_text()));
  for (auto _ : st) {
    auto snapshot = calc_indicators(*table);
    benchmark::DoNotOptimize(snapshot);
  }
}
BENCHMARK(BM_Indicators);

void BM_Decision(benchmark::State& st) {
  const auto snapshot = calc_indicators(*parse_candle_reply(json::parse(reply_text())));
  const LadderState state = ladder_state();
  for (auto _ : st) {
    auto action = decide_ladder(state, *snapshot, 1.0, btc_rules(), "1m");
    benchmark::DoNotOptimize(action);
  }
}
BENCHMARK(BM_Decision);

}  // namespace

BENCHMARK_MAIN();
