#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "korvane/engine/ladder.h"

namespace korvane {

// Loss limits; 0 (or false) turns each off, so the default changes nothing.
struct RiskSettings {
  double stop_loss_pct = 0;           // close a cycle once the last price is this far below its cost (8 = 8 %)
  double max_cycle_loss_usdt = 0;     // or once its open loss reaches this many USDT
  double max_drawdown_pct = 0;        // no buy anywhere once equity is this far below its peak
  bool drawdown_close_all = false;    // and close every cycle while the breaker is tripped
  int cooldown_minutes = 0;           // no Buy 1 on an instrument this long after its stop
  bool cooldown_after_close = false;  // ... and after any close of its cycle
};

// True when at least one limit is on.
bool risk_enabled(const RiskSettings& settings);

// The limit behind a stop or a hold, named in lines by its settings key.
enum class RiskRule { none, stop_loss_pct, max_cycle_loss_usdt, max_drawdown_pct, cooldown };
const char* risk_rule_name(RiskRule rule);

// A point in time on whatever clock the caller keeps (wall clock live, bar times in the replay);
// `now` and every cooldown end use the same one. Cooldowns outlive a restart, so live it is the
// wall clock, not the steady one.
using RiskTime = std::chrono::milliseconds;

// The account's drawdown breaker, kept by the caller (journaled live, per run in the replay).
struct DrawdownBreaker {
  double peak = 0;       // highest equity read since the limit was set; 0 before the first reading
  bool tripped = false;  // latched: buys held until the user resets it
};

// The instrument's open cycle as the risk limits see it.
struct RiskCycle {
  LadderState state;     // state 0: no cycle
  double contracts = 0;  // what the cycle holds, from its own orders' sizes
  double ct_val = 0;     // contract value: base currency per contract
};

struct RiskInput {
  RiskCycle cycle;
  double last_price = 0;
  std::optional<double> equity;            // totalEq this pass; none when unread
  DrawdownBreaker breaker;                 // as it stood before this reading
  std::optional<RiskTime> cooldown_until;  // this instrument's, if one was started
  RiskTime now{};
};

struct RiskDecision {
  bool stop_cycle = false;             // close the cycle now: a reduce-only sell of what it holds
  RiskRule stop_rule = RiskRule::none;  // the limit that closes it
  RiskRule buy_hold = RiskRule::none;  // max_drawdown_pct: no buy at all; cooldown: no Buy 1
  DrawdownBreaker breaker;             // after this reading: the peak raised, tripped at a breach
  bool breached_now = false;           // this reading tripped the breaker (one line, one alert)
  double open_loss_usdt = 0;           // (cost - last) x contracts x ct_val; 0 without a cycle
  double drawdown_pct = 0;             // how far equity is below the peak, in percent; 0 unread
};

// One pure decision, asked once per instrument and evaluation by the engine and by every replay,
// so both stop the same cycles and hold the same buys. Limits fire at their threshold ("at least
// this far below", "reaches"); when both stop limits are met, stop_loss_pct names the stop. An
// unread equity changes nothing about the breaker. A stop needs a cycle and a positive last price.
RiskDecision decide_risk(const RiskSettings& settings, const RiskInput& input);

// Whether `decision` lets a buy of `kind` go; sells and the hand-off always go.
bool risk_allows(const RiskDecision& decision, LadderActionKind kind);

// The last price at or below which the cycle is stopped: the higher of the two limits' prices.
// None when no stop limit is on, in state 0 or with a cost that is not positive.
std::optional<double> risk_stop_price(const RiskSettings& settings, const RiskCycle& cycle);

// When a cooldown started at `at` ends: after a stop, or after any close with
// cooldown_after_close. None when no cooldown applies.
std::optional<RiskTime> cooldown_end(const RiskSettings& settings, RiskTime at, bool after_stop);

// The breaker after the user's reset: not tripped, its peak the equity now (0 when unread: the
// next reading sets it).
DrawdownBreaker reset_breaker(std::optional<double> equity);

}  // namespace korvane
