#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "korvane/engine/account_governor.h"
#include "korvane/engine/candles.h"
#include "korvane/engine/instrument_rules.h"
#include "korvane/engine/ladder.h"
#include "korvane/engine/risk.h"
#include "korvane/replay/funding.h"
#include "korvane/replay/minute_series.h"

namespace korvane::replay {

// What one instrument trades: its rules, the ladder's unit and its funding times (oldest first;
// none: no funding).
struct InstrumentConfig {
  InstrumentRules rules;
  double sz = 1;
  std::vector<FundingEvent> funding;
};

// How fills are read from 1-minute bars. touch: a take-profit trigger fills when a later minute's
// high reaches it, market orders at the evaluation's price moved by the slippage. through: a
// trigger fills only when the high goes `ticks` ticks past it, and market orders also pay half the
// minute's range (high - low) / 2.
struct FillModel {
  enum class Kind { touch, through } kind = Kind::touch;
  int ticks = 0;
};

// The account all instruments share: one equity, one margin.
struct AccountConfig {
  int leverage = 20;
  double equity = 1000;       // USDT at the start
  double fee = 0.0005;        // fraction of notional, every fill
  double slippage = 0;        // fraction, against the trader, market orders only
  double maintenance = 0.005; // maintenance margin, fraction of notional
  FillModel fill;
  RiskSettings risk;          // the loss limits, asked as the live pass asks them (off by default)
};

// stop: the ladder's market sell of the cycle at a loss limit; parked_stop: a hand-off's own
// stop (slTriggerPx) filled by the exchange.
enum class TradeKind { buy1, sell1, buy2, sell2, buy3, sell3, hand_off, parked_fill, liquidation, stop,
                       parked_stop };
const char* trade_kind_name(TradeKind kind);

// One order the ladder sent, or a fill the exchange would have made on its own.
struct Trade {
  std::int64_t ts = 0;      // the minute's bar open
  std::size_t instrument = 0;  // index in the account's instruments
  TradeKind kind = TradeKind::buy1;
  std::string period;       // the evaluation's bar period; empty for exchange-side fills
  std::string side;         // "buy" or "sell"
  std::string size_text;    // as the order would carry it
  double contracts = 0;     // filled (a sell never more than held)
  double price = 0;         // fill price, on the tick grid; the hand-off: its trigger
  std::string trigger_text; // the hand-off's tpTriggerPx
  std::string stop_trigger_text;  // the hand-off's slTriggerPx; empty without stop_loss_pct
  double fee = 0;
  double realised = 0;      // sells: profit before fees
};

// A hand-off's 13 units while they wait for their trigger.
struct ParkedSpan {
  std::size_t instrument = 0;
  double trigger = 0;
  std::int64_t from_ts = 0;
  std::optional<std::int64_t> filled_ts;  // none: still open at the end
  double stop = 0;       // its slTriggerPx; 0: none
  bool stopped = false;  // filled at its stop, not its take-profit
};

// Counters are summed over the instruments; equity, drawdown, margin and liquidation are the
// account's. With one instrument both readings are the same.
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
  // Funding paid (negative: received) on what was held at each funding time, at the minute's open.
  double funding = 0;
  int funding_times = 0;  // funding times with a position
  double fallback_funding = 0;  // the part charged at the fallback rate
  int fallback_funding_times = 0;
  std::optional<std::int64_t> first_fallback_ts, last_fallback_ts;  // fallback times in the range
  double final_equity = 0;
  double max_drawdown = 0, max_drawdown_fraction = 0;
  std::int64_t max_drawdown_ts = 0;
  double max_contracts = 0;  // contracts held after a pass, all instruments together
  std::int64_t max_contracts_ts = 0;
  double max_margin = 0;
  std::int64_t max_margin_ts = 0;
  std::size_t minutes_in_market = 0;
  std::optional<std::int64_t> liquidation_ts;
  double liquidation_equity = 0, liquidation_maintenance = 0;
  // The loss limits. Stops by the rule that closed the cycle (stop_loss_pct, max_cycle_loss_usdt,
  // max_drawdown_pct), hand-offs closed at their own stop, and what all of them realised and paid.
  std::array<int, 3> stops{};
  int parked_stops = 0;
  double stop_realised = 0, stop_fees = 0;
  int cooldowns = 0;                   // cooldowns started
  std::size_t cooldown_minutes = 0;    // instrument-minutes inside a cooldown
  std::size_t cooldown_holds = 0;      // Buy 1 decisions the cooldown held
  std::optional<std::int64_t> breaker_ts;  // the minute the drawdown breaker tripped
  double breaker_peak = 0, breaker_equity = 0;
  std::size_t breaker_holds = 0;       // buy decisions the tripped breaker held
  int stops_total() const { return stops[0] + stops[1] + stops[2] + parked_stops; }
};

// A buy the exchange would have refused for want of margin (51008): its initial margin
// (contracts x ctVal x fill price / leverage) exceeded the free equity (equity at the closes less
// the margin of what is held). The ladder stayed where it was.
struct RefusedBuy {
  std::int64_t ts = 0;
  std::size_t instrument = 0;
  TradeKind kind = TradeKind::buy1;
  std::string period;
  std::string size_text;
  double margin = 0;
  double free = 0;
};

// One instrument at one minute: its bar and what its pass sees.
struct InstrumentMinute {
  // None: no bar this minute; the instrument is marked at its last close, nothing fills or trades.
  const MinuteBar* bar = nullptr;
  std::array<const IndicatorSnapshot*, kBarPeriods.size()> pass{};  // null: no snapshot
};

// The account at the end of one minute.
struct AccountSample {
  std::int64_t ts = 0;
  double equity_low = 0;    // marked at the lows, with what was held coming in
  double equity_close = 0;  // marked at the closes, after the passes
  double margin = 0;        // open notional at the closes / leverage
};

// The replay's accounting, one minute at a time, for one or many instruments on one account: the
// ladders' decisions (decide_ladder and next_state, as the live pass moves them), the fills, the
// equity, the margin and the liquidation. The single-instrument run and a portfolio loop both
// call step() once per minute.
class ReplayAccount {
 public:
  ReplayAccount(const AccountConfig& account, std::vector<InstrumentConfig> instruments);
  ~ReplayAccount();
  ReplayAccount(const ReplayAccount&) = delete;
  ReplayAccount& operator=(const ReplayAccount&) = delete;

  // The minute starting at `ts`; minute[i] is instrument i's. Funding due in the minute is paid
  // on what was held coming in, at the open. Worst case first: equity marked at
  // every low with what was held coming in (all of it closes when that falls to the maintenance
  // margin), then waiting triggers fill at the highs, then each instrument's pass at its close,
  // in order. Returns false once liquidated: the run ends there.
  bool step(std::int64_t ts, std::span<const InstrumentMinute> minute);
  // After the last minute: counts what still waits for its trigger, the final equity.
  void finish();

  // Account-wide buy limits, asked before every buy as the live pass asks them (off by default).
  // mgnRatio is read once a minute, before the passes: equity over maintenance margin at the
  // closes, +infinity while nothing is held.
  void set_governor(const GovernorSettings& settings) { governor_ = settings; }
  // Buys the governor held back, per rule (in GovernorRule's order); one per held evaluation.
  const std::array<std::size_t, 4>& governor_holds(std::size_t instrument) const {
    return holds_[instrument];
  }
  const LadderState& ladder(std::size_t instrument) const;
  // Before the first step: the ladder starts where a live journal had it (fresh by default).
  void start_ladder(std::size_t instrument, const LadderState& state);
  // What instrument's open lots would gain or lose, in USDT, at `price`.
  double open_profit(std::size_t instrument, double price) const;
  // Funding paid (negative: received) on what this instrument held.
  double funding_paid(std::size_t instrument) const;
  // open_profit as the last step() marked it: at the minute's low with what was held coming in,
  // and at its close after the passes (the prices of a minute without a bar: the last close).
  double open_profit_at_low(std::size_t instrument) const { return own_low_[instrument]; }
  double open_profit_at_close(std::size_t instrument) const { return own_close_[instrument]; }

  const AccountSample& sample() const { return sample_; }
  double contracts(std::size_t instrument) const;
  const std::vector<Trade>& trades() const { return trades_; }
  const std::vector<ParkedSpan>& parked() const { return parked_; }
  const std::vector<RefusedBuy>& refused() const { return refused_; }
  const ReplaySummary& summary() const { return summary_; }
  // For the caller that hands the records on (the run's result) once the account is done.
  std::vector<Trade> take_trades() { return std::move(trades_); }
  // Lets go of the trades recorded so far, for a caller that keeps only what it counted of them.
  void drop_trades() { trades_.clear(); }
  std::vector<ParkedSpan> take_parked() { return std::move(parked_); }
  std::vector<RefusedBuy> take_refused() { return std::move(refused_); }

 private:
  class Ledger;
  double equity_at(std::span<const InstrumentMinute> minute, double MinuteBar::*price) const;
  // The same, also each instrument's own open profit at that price into own[i].
  double equity_at(std::span<const InstrumentMinute> minute, double MinuteBar::*price,
                   std::vector<double>& own) const;
  void book(const Trade& t);
  // Equity at this minute's closes less the initial margin of what is held.
  double free_equity() const;
  // The live engine's buy_allowed: asks govern_buy and, when it allows, counts the buy as sent.
  bool buy_allowed(std::size_t instrument, LadderActionKind kind, bool below_min_size,
                   std::int64_t ts);
  double margin_ratio_at_closes(std::span<const InstrumentMinute> minute) const;
  // The breaker after a reading: kept for the run, its trip recorded once.
  void note_breaker(const RiskDecision& decision, std::int64_t ts);

  AccountConfig config_;
  std::vector<Ledger> ledgers_;
  std::vector<Trade> trades_;
  std::vector<ParkedSpan> parked_;
  std::vector<RefusedBuy> refused_;
  std::span<const InstrumentMinute> minute_;  // the minute step() is in
  ReplaySummary summary_;
  AccountSample sample_;
  double cash_;
  double peak_;
  bool liquidated_ = false;
  GovernorSettings governor_;
  std::optional<double> margin_ratio_;
  std::deque<GovernorTime> recent_buys_;
  GovernorAccount governed_;
  std::vector<std::array<std::size_t, 4>> holds_;
  std::vector<double> own_low_, own_close_;  // the minute's open profit per instrument
  bool risk_on_ = false;
  std::optional<double> risk_equity_;  // read once a minute before the passes, as totalEq live
  DrawdownBreaker breaker_;            // from the run's start, never reset
};

}  // namespace korvane::replay
