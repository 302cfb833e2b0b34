#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "korvane/engine/instrument_rules.h"
#include "korvane/engine/ladder.h"
#include "korvane/replay/minute_series.h"

namespace korvane::replay {

struct ReplayConfig {
  InstrumentRules rules;
  double sz = 1;
  int leverage = 20;
  double equity = 1000;       // USDT at the start
  double fee = 0.0005;        // fraction of notional, every fill
  double slippage = 0;        // fraction, against the trader, market orders only
  double maintenance = 0.005; // maintenance margin, fraction of notional
};

enum class TradeKind { buy1, sell1, buy2, sell2, buy3, sell3, hand_off, parked_fill, liquidation };
const char* trade_kind_name(TradeKind kind);

// One order the ladder sent, or a fill the exchange would have made on its own.
struct Trade {
  std::int64_t ts = 0;      // the minute's bar open
  TradeKind kind = TradeKind::buy1;
  std::string period;       // the evaluation's bar period; empty for exchange-side fills
  std::string side;         // "buy" or "sell"
  std::string size_text;    // as the order would carry it
  double contracts = 0;     // filled (a sell never more than held)
  double price = 0;         // fill price; the hand-off: its trigger
  std::string trigger_text; // the hand-off's tpTriggerPx
  double fee = 0;
  double realised = 0;      // sells: profit before fees
};

// The account at one minute. Bands and EMA: the 15-minute evaluation's, NaN without one.
struct EquitySample {
  std::int64_t ts = 0;
  double close = 0;
  double low = 0;
  double equity_low = 0;    // marked at the minute's low, before its fills
  double equity_close = 0;  // marked at the close, after the pass
  double contracts = 0;     // held after the pass
  double margin = 0;        // open notional at the close / leverage
  double band_middle = 0;
  double band_lower = 0;
  double ema144 = 0;
};

// A hand-off's 13 units while they wait for their trigger.
struct ParkedSpan {
  double trigger = 0;
  std::int64_t from_ts = 0;
  std::optional<std::int64_t> filled_ts;  // none: still open at the end
};

struct ReplaySummary {
  std::int64_t from_ts = 0, to_ts = 0;  // replayed minutes: [from_ts, to_ts)
  std::size_t bars = 0;
  std::size_t passes_without_snapshot = 0;  // evaluations with fewer than 170 rows
  int cycles_started = 0;
  int ended_by_sell[3] = {0, 0, 0};
  int hand_offs = 0;
  int parked_filled = 0;
  int parked_open = 0;
  double parked_open_contracts = 0;
  int rejected_triggers = 0;  // a hand-off whose trigger is not a positive price
  int orders_below_min_size = 0;  // decisions whose size fell under minSz: not sent
  double realised = 0;
  double fees = 0;
  double final_equity = 0;
  double max_drawdown = 0, max_drawdown_fraction = 0;
  std::int64_t max_drawdown_ts = 0;
  double max_contracts = 0;
  std::int64_t max_contracts_ts = 0;
  double max_margin = 0;
  std::int64_t max_margin_ts = 0;
  std::size_t minutes_in_market = 0;
  std::optional<std::int64_t> liquidation_ts;
  double liquidation_equity = 0, liquidation_maintenance = 0;
};

struct ReplayResult {
  std::vector<Trade> trades;
  std::vector<EquitySample> equity;
  std::vector<ParkedSpan> parked;
  ReplaySummary summary;
};

using ReplayProgress = std::function<void(std::size_t done, std::size_t total)>;

// Replays the minutes of [from_ts, to_ts) of `series` (earlier bars warm the tables up) through
// calc_indicators and decide_ladder, as the live engine's pass would run them at each close.
ReplayResult run_replay(const MinuteSeries& series, std::int64_t from_ts, std::int64_t to_ts,
                        const ReplayConfig& config, const ReplayProgress& progress = {});

}  // namespace korvane::replay
