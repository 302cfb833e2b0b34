#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "korvane/engine/account_governor.h"
#include "korvane/replay/indicator_series.h"
#include "korvane/replay/minute_series.h"
#include "korvane/replay/replay_account.h"

namespace korvane::replay {

// One instrument's bars and the indicators of its replayed minutes. Neither depends on the
// settings, so a sweep builds them once and every run reads them.
struct InstrumentData {
  MinuteSeries series;
  IndicatorSeries indicators;
};

// Each instrument's indicators over the minutes of [from_ts, to_ts), in pieces of
// `piece_minutes` (a month: ten instruments keep six cores as busy as sixty would) spread over at
// most `jobs` threads. Throws ReplayError when an instrument has no bar in the range.
inline constexpr std::size_t kIndicatorPieceMinutes = 30 * 1440;
void compute_indicators(std::span<InstrumentData> data, std::int64_t from_ts, std::int64_t to_ts,
                        unsigned jobs, std::size_t piece_minutes = kIndicatorPieceMinutes);

// The cores this process may run on (its affinity, as nproc counts them); at least 1.
unsigned usable_cores();

// Every instrument on one account; instruments[i] trades data[i].
struct PortfolioConfig {
  AccountConfig account;
  GovernorSettings governor;
  std::vector<InstrumentConfig> instruments;
};

// One instrument's share of a portfolio run. Its drawdown is of its own profit (realised less
// fees plus open profit, marked at the lows as the account's), from its own best close.
struct InstrumentSummary {
  std::size_t trades = 0;  // orders filled and the exchange's own fills, liquidation included
  double realised = 0;
  double fees = 0;
  double open_profit = 0;  // what it still holds, at its last close
  double funding = 0;      // paid on what it held (negative: received); not in profit()
  double profit() const { return realised - fees + open_profit; }
  int deepest_rung = 0;
  std::size_t minutes_at_last_rung = 0;  // minutes that ended with its ladder in state 3
  double max_drawdown = 0;
  std::int64_t max_drawdown_ts = 0;
  std::array<std::size_t, 4> governor_holds{};  // per GovernorRule
};

struct PortfolioResult {
  std::vector<Trade> trades;           // empty unless recorded
  std::vector<AccountSample> equity;   // one per replayed minute, unless recorded
  std::vector<ParkedSpan> parked;
  std::vector<RefusedBuy> refused;     // buys the exchange would refuse for want of margin
  ReplaySummary summary;               // the account's
  std::vector<InstrumentSummary> instruments;
};

// Replays the minutes of [from_ts, to_ts) that some instrument has a bar for, every instrument
// stepped together on one account (ReplayAccount::step). A range inside the indicators' own (the
// holdout's halves) starts afresh at its first minute. `record` keeps the trades and the minutes;
// a sweep keeps only the summaries.
PortfolioResult run_portfolio(std::span<const InstrumentData> data, const PortfolioConfig& config,
                              std::int64_t from_ts, std::int64_t to_ts, bool record = true);

// What a run can be given beyond its settings: the ladders' states to start from (empty: every
// ladder fresh, as a run starts) and a look at the account after each minute's step.
struct PortfolioStart {
  std::vector<LadderState> ladders;
  std::function<void(std::int64_t ts, const ReplayAccount& account)> after_step;
};
PortfolioResult run_portfolio(std::span<const InstrumentData> data, const PortfolioConfig& config,
                              std::int64_t from_ts, std::int64_t to_ts, bool record,
                              const PortfolioStart& start);

// compute_indicators and run_portfolio at once, with the same results: the pieces run on `jobs`
// threads, earliest minutes first, and the minute loop follows them on the calling thread, each
// minute once its pieces are done. Every instrument's indicators are complete on return (a run
// that ends early at a liquidation waits for the rest). The first failure of a piece is thrown.
PortfolioResult compute_and_run_portfolio(std::span<InstrumentData> data,
                                          const PortfolioConfig& config, std::int64_t from_ts,
                                          std::int64_t to_ts, bool record, unsigned jobs,
                                          std::size_t piece_minutes = kIndicatorPieceMinutes);

}  // namespace korvane::replay
