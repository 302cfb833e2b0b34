// One instrument-year of 1-minute bars through the replay: the whole run (no chart), the stages on
// their own, so the split (tables, indicators, decision, bookkeeping) is the difference between
// neighbouring rows, and the run over indicators computed beforehand (a sweep's cost per setting).
#include <benchmark/benchmark.h>

#include <random>

#include "korvane/engine/candles.h"
#include "korvane/engine/ladder.h"
#include "korvane/replay/minute_tables.h"
#include "korvane/replay/replay_run.h"

namespace {

using namespace korvane;
using namespace korvane::replay;

constexpr std::int64_t t0 = 1767225600000;   // 2026-01-01 00:00 UTC
constexpr std::size_t warm_up = 200 * 60;   // what the program fetches before --from
constexpr std::size_t year = 525'600;

const MinuteSeries& year_series() {
  static const MinuteSeries s = [] {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> step(-0.0015, 0.0015);
    MinuteSeries out;
    out.bars.reserve(warm_up + year);
    double close = 40000;
    for (std::size_t i = 0; i < warm_up + year; ++i) {
      const double open = close;
      close = open * (1 + step(rng));
      out.bars.push_back({t0 + static_cast<std::int64_t>(i) * minute_ms, open,
                          std::max(open, close) * 1.0002, std::min(open, close) * 0.9998, close, 3});
    }
    return out;
  }();
  return s;
}

ReplayConfig btc_config() {
  ReplayConfig c;
  c.rules = {"BTC-USDT-SWAP", "0.01", "0.01", "0.1", "0.01", "BTC", "live"};
  c.sz = 0.1;
  c.equity = 100000;
  return c;
}

// Stage 1..3: 1 = tables only, 2 = + indicators, 3 = + ladder decision (state moved, no book).
void stages(benchmark::State& state) {
  const auto& bars = year_series().bars;
  const auto depth = state.range(0);
  const ReplayConfig config = btc_config();
  for (auto _ : state) {
    MinuteTables tables(bars);
    LadderState ladder;
    std::size_t actions = 0;
    for (std::size_t i = 0; i < bars.size(); ++i) {
      tables.advance(i);
      if (i < warm_up || depth < 2) continue;
      for (std::size_t p = 0; p < kBarPeriods.size(); ++p) {
        const auto s = calc_indicators(tables.closes(p));
        if (!s || depth < 3) {
          benchmark::DoNotOptimize(s);
          continue;
        }
        if (const auto a = decide_ladder(ladder, *s, config.sz, config.rules,
                                           std::string(kBarPeriods[p].name))) {
          ladder = next_state(ladder, *a, LadderOutcome::filled);
          ++actions;
        }
      }
    }
    benchmark::DoNotOptimize(actions);
  }
  state.counters["passes"] = static_cast<double>(year);
}
BENCHMARK(stages)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)
    ->ReportAggregatesOnly(true);

void whole_replay(benchmark::State& state) {
  const auto& series = year_series();
  const ReplayConfig config = btc_config();
  std::size_t trades = 0;
  for (auto _ : state) {
    const auto r = run_replay(series, series.bars[warm_up].ts, series.bars.back().ts + minute_ms, config);
    trades = r.trades.size();
    benchmark::DoNotOptimize(trades);
  }
  state.counters["trades"] = static_cast<double>(trades);
  state.counters["passes"] = static_cast<double>(year);
}
BENCHMARK(whole_replay)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)
    ->ReportAggregatesOnly(true);

// What a sweep pays per setting: the decisions and the accounting over indicators computed once.
void replay_on_indicators(benchmark::State& state) {
  const auto& series = year_series();
  static const IndicatorSeries indicators(series, warm_up, series.bars.size());
  const ReplayConfig config = btc_config();
  std::size_t trades = 0;
  for (auto _ : state) {
    const auto r = run_replay(series, indicators, config);
    trades = r.trades.size();
    benchmark::DoNotOptimize(trades);
  }
  state.counters["trades"] = static_cast<double>(trades);
  state.counters["passes"] = static_cast<double>(year);
}
BENCHMARK(replay_on_indicators)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
