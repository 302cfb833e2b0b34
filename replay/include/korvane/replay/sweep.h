#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include "korvane/replay/portfolio_run.h"

namespace korvane::replay {

// One setting of a sweep and the values it takes ("leverage", {"10", "20"}).
struct SweepAxis {
  std::string key;
  std::vector<std::string> values;
};

// The keys a sweep may vary: sz (every instrument's unit), leverage, equity, fee, slippage,
// maintenance, the governor's max_ladders, max_deep_ladders, min_margin_ratio,
// max_buys_per_hour and the loss limits' stop_loss_pct, max_cycle_loss_usdt, max_drawdown_pct,
// drawdown_close_all, cooldown_minutes, cooldown_after_close (the two switches 0 or 1).
const std::vector<std::string>& sweep_keys();

// "key=v1,v2,..." read and checked as the matching flag is; throws ReplayError.
SweepAxis parse_sweep_axis(const std::string& text);

// The number of combinations (the product of the axes' sizes).
std::size_t sweep_size(const std::vector<SweepAxis>& axes);

// Combination `index` of the grid, the last axis moving fastest, applied to `base`.
PortfolioConfig sweep_config(const PortfolioConfig& base, const std::vector<SweepAxis>& axes,
                             std::size_t index);

// What a sweep keeps of one run.
struct SweepRow {
  std::size_t combo = 0;
  std::vector<std::string> values;  // one per axis
  double return_fraction = 0;       // final equity over the starting equity, less 1
  double max_drawdown_fraction = 0;
  std::string worst_instrument;
  double worst_return = 0;          // the worst instrument's profit over the starting equity
  bool liquidated = false;
  double funding = 0;
  double fees = 0;
  std::size_t trades = 0;
  bool pareto = false;              // no other row has a higher return and a lower drawdown
  int stops = 0;                    // cycles and hand-offs closed at a loss limit
  double stop_loss = 0;             // what they lost, fees included (negative: gained)
  bool breaker = false;             // the drawdown breaker tripped
  bool limited = false;             // a loss limit was on (not in sweep.csv: from the settings)
};

SweepRow sweep_row(const std::vector<SweepAxis>& axes, std::size_t combo,
                   const std::vector<std::string>& ids, const PortfolioConfig& config,
                   const PortfolioResult& result);

// The combinations `combos` of the grid over the same data on `jobs` threads (std::thread), each
// run keeping only its summaries.
std::vector<SweepRow> run_sweep(std::span<const InstrumentData> data,
                                const std::vector<std::string>& ids, const PortfolioConfig& base,
                                const std::vector<SweepAxis>& axes,
                                const std::vector<std::size_t>& combos, std::int64_t from_ts,
                                std::int64_t to_ts, unsigned jobs);

// Part k (1-based) of n: every n-th combination from the k-th.
std::vector<std::size_t> shard_combos(std::size_t total, std::size_t k, std::size_t n);

// Ranked by the worst instrument's return (higher first), then drawdown (lower first), then the
// combination; marks the Pareto front of return against drawdown.
void rank_sweep(std::vector<SweepRow>& rows);

// Whether a sweep involves the loss limits: set for every run, or a key of an axis.
bool is_risk_key(const std::string& key);
bool sweeps_risk(const RiskSettings& base, const std::vector<SweepAxis>& axes);
// Marks the rows whose combination sets a loss limit, on top of `base` (rows read back from
// sweep.csv, whose file does not say).
void mark_limited(std::vector<SweepRow>& rows, const std::vector<SweepAxis>& axes,
                  const RiskSettings& base);

// sweep.csv: a header, then the rows as ranked. Numbers are written so they read back exactly.
// `risk_columns` adds stops, stop_loss and breaker at the end (a sweep without the loss limits
// writes the file as before).
void write_sweep_csv(std::ostream& out, const std::vector<SweepAxis>& axes,
                     const std::vector<SweepRow>& rows, bool risk_columns = false);
// Reads what write_sweep_csv wrote; throws ReplayError naming `source` and the line.
std::vector<SweepRow> read_sweep_csv(std::istream& in, const std::string& source,
                                     std::vector<std::string>& keys);
std::vector<SweepRow> read_sweep_csv(std::istream& in, const std::string& source,
                                     std::vector<std::string>& keys, bool& risk_columns);

}  // namespace korvane::replay
