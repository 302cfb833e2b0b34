// Several instrument-years of generated 1-minute bars on one account, and a sweep over them.
// portfolio/N: N instruments' indicators (on all cores, in month pieces) with the portfolio's
// minute loop following them; compare with replay_bench's whole_replay x N / cores.
// sweep/N/C: C combinations over the same N instruments, the indicators computed once beforehand
// (their cost is portfolio/N's first part), on the machine's cores.
#include <benchmark/benchmark.h>

#include <random>
#include <thread>

#include "korvane/replay/portfolio_run.h"
#include "korvane/replay/sweep.h"

namespace {

using namespace korvane;
using namespace korvane::replay;

constexpr std::int64_t t0 = 1767225600000;  // 2026-01-01 00:00 UTC
constexpr std::size_t warm_up = 200 * 60;
constexpr std::size_t year = 525'600;

std::vector<InstrumentData> bars(std::size_t n) {
  std::vector<InstrumentData> data(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::mt19937 rng(static_cast<unsigned>(3 + i));
    std::uniform_real_distribution<double> step(-0.0015, 0.0015);
    auto& out = data[i].series.bars;
    out.reserve(warm_up + year);
    double close = 40000;
    for (std::size_t k = 0; k < warm_up + year; ++k) {
      const double open = close;
      close = open * (1 + step(rng));
      out.push_back({t0 + static_cast<std::int64_t>(k) * minute_ms, open,
                     std::max(open, close) * 1.0002, std::min(open, close) * 0.9998, close, 3});
    }
  }
  return data;
}

PortfolioConfig config(std::size_t n) {
  PortfolioConfig c;
  c.account.equity = 100000 * static_cast<double>(n);
  for (std::size_t i = 0; i < n; ++i)
    c.instruments.push_back({{"I" + std::to_string(i) + "-USDT-SWAP", "0.01", "0.01", "0.1", "0.01",
                              "BTC", "live"}, 0.1, {}});
  return c;
}

std::vector<std::string> ids(const PortfolioConfig& c) {
  std::vector<std::string> out;
  for (const auto& i : c.instruments) out.push_back(i.rules.inst_id);
  return out;
}

constexpr std::int64_t from = t0 + static_cast<std::int64_t>(warm_up) * minute_ms;
constexpr std::int64_t to = from + static_cast<std::int64_t>(year) * minute_ms;

void portfolio(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  auto data = bars(n);
  const PortfolioConfig c = config(n);
  const unsigned cores = usable_cores();
  for (auto _ : state) {
    const auto r = compute_and_run_portfolio(data, c, from, to, false, cores);
    benchmark::DoNotOptimize(r.summary.final_equity);
  }
  state.counters["instrument_years"] = static_cast<double>(n);
  state.counters["cores"] = cores;
}
BENCHMARK(portfolio)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same with the two parts one after the other, as before the loop followed the pieces.
void portfolio_apart(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  auto data = bars(n);
  const PortfolioConfig c = config(n);
  const unsigned cores = usable_cores();
  for (auto _ : state) {
    compute_indicators(data, from, to, cores);
    const auto r = run_portfolio(data, c, from, to, false);
    benchmark::DoNotOptimize(r.summary.final_equity);
  }
  state.counters["instrument_years"] = static_cast<double>(n);
  state.counters["cores"] = cores;
}
BENCHMARK(portfolio_apart)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(1);

// The two parts of portfolio/N on their own: the indicators on all cores, the minute loop on one.
void indicators(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  auto data = bars(n);
  const unsigned cores = usable_cores();
  for (auto _ : state) compute_indicators(data, from, to, cores);
  state.counters["cores"] = cores;
}
BENCHMARK(indicators)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(1);

void minute_loop(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  auto data = bars(n);
  compute_indicators(data, from, to, usable_cores());
  const PortfolioConfig c = config(n);
  for (auto _ : state) {
    const auto r = run_portfolio(data, c, from, to, false);
    benchmark::DoNotOptimize(r.summary.final_equity);
  }
}
BENCHMARK(minute_loop)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(1);

void sweep(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  auto data = bars(n);
  const unsigned cores = usable_cores();
  compute_indicators(data, from, to, cores);
  const PortfolioConfig c = config(n);
  // 96 combinations: 4 x 2 x 3 x 4.
  const std::vector<SweepAxis> axes{parse_sweep_axis("sz=0.05,0.1,0.2,0.4"),
                                    parse_sweep_axis("leverage=10,20"),
                                    parse_sweep_axis("max_ladders=0,3,6"),
                                    parse_sweep_axis("max_buys_per_hour=0,2,4,8")};
  std::vector<std::size_t> combos(static_cast<std::size_t>(state.range(1)));
  for (std::size_t i = 0; i < combos.size(); ++i) combos[i] = i % sweep_size(axes);
  for (auto _ : state) {
    const auto rows = run_sweep(data, ids(c), c, axes, combos, from, to, cores);
    benchmark::DoNotOptimize(rows.data());
  }
  state.counters["combinations"] = static_cast<double>(combos.size());
  state.counters["cores"] = cores;
}
BENCHMARK(sweep)->Args({10, 24})->Args({10, 96})->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
