// CPU time of the governor's answer and of one ladder-table row set, for an account of 50
// instruments: both run on every buy and up to four times a second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "korvane/engine/account_governor.h"
#include "korvane/engine/ladder_view.h"
#include "korvane/engine/preflight.h"

namespace {

using namespace korvane;

constexpr int kInstruments = 50;

std::string inst(int i) { return "I" + std::to_string(i) + "-USDT-SWAP"; }

void BM_GovernBuy(benchmark::State& run) {
  GovernorAccount account;
  account.margin_ratio = 8.0;
  for (int i = 0; i < kInstruments; ++i) account.ladders.push_back({inst(i), i % 4});
  const auto buys = static_cast<int>(run.range(0));
  for (int i = 0; i < buys; ++i) account.recent_buys.push_back(std::chrono::minutes(i % 60));
  account.now = std::chrono::minutes(60);
  const GovernorSettings settings{40, 20, 3.0, buys + 1};
  for (auto _ : run) {
    benchmark::DoNotOptimize(govern_buy(settings, account, inst(1), LadderActionKind::buy1));
  }
}
BENCHMARK(BM_GovernBuy)->Arg(10)->Arg(500);

void BM_LadderRows(benchmark::State& run) {
  const InstrumentRules rules{"X", "0.01", "0.01", "0.1", "0.01", "BTC", "live"};
  std::vector<LadderViewInput> inputs;
  for (int i = 0; i < kInstruments; ++i)
    inputs.push_back({inst(i), {}, LadderState{i % 4, 100.0, 99.5, 99.0}, rules, 1.0, 99.2, 0, 0});
  for (auto _ : run) {
    std::vector<LadderView> rows;
    rows.reserve(inputs.size());
    for (const auto& in : inputs) rows.push_back(make_ladder_view(in));
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_LadderRows);

void BM_WorstCaseMargin(benchmark::State& run) {
  std::vector<std::array<double, 3>> margins;
  for (int i = 0; i < kInstruments; ++i) margins.push_back({1.0 + i, 3.0 + i, 9.0 + 2 * i});
  for (auto _ : run)
    benchmark::DoNotOptimize(worst_case_margin(margins, {kInstruments, kInstruments / 2, 0, 0}));
}
BENCHMARK(BM_WorstCaseMargin);

}  // namespace

BENCHMARK_MAIN();
