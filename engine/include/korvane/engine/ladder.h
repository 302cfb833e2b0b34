#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvane/engine/candles.h"
#include "korvane/engine/instrument_rules.h"

namespace korvane {

// The averaging ladder of one instrument.
struct LadderState {
  int step = 0;
  double step0_price = 0;
  double step1_price = 0;
  double step2_price = 0;
};

// What an open cycle bought: a cycle keeps the size it was opened with, whatever the size
// setting says now; a changed size applies from the instrument's next cycle.
struct CycleBook {
  double unit_sz = 0;       // contracts per unit of the cycle's buys (today's sz in state 0)
  long long held_lots = 0;  // what its buys bought, in whole lots of the instrument
};

// A bar period and its length.
struct BarPeriod {
  std::string_view name;
  int minutes;
};
// The bar periods of one evaluation pass, in order.
inline constexpr std::array<BarPeriod, 4> kBarPeriods{{{"1m", 1}, {"15m", 15}, {"30m", 30}, {"1H", 60}}};

// Bar periods of one evaluation pass, in order ("1m", "15m", "30m", "1H"): the names of kBarPeriods.
extern const std::vector<std::string> period_list;

// Order tag sent with every ladder order.
inline constexpr const char* kLadderOrderTag = "7f0a93c6e1d4WXYZ";

// The ratios of the ladder's tests by state (1 to 3): the gain over the cost at which it sells, and
// the fall under the cost at which its next step fires (Buy 2, Buy 3, the hand-off).
inline constexpr double kTakeProfitGain[4] = {0, 0.006, 0.005, 0.005};
inline constexpr double kNextStepFall[4] = {0, 0.004, 0.005, 0.007};

enum class LadderActionKind { buy1, sell1, buy2, sell2, buy3, sell3, hand_off };

// The order's name in the log and the alerts: "开多1" ... "平多3", "算法单" for the hand-off.
std::string ladder_action_label(LadderActionKind kind);

// One decision of the ladder: what to send, what to log, and where the ladder goes afterwards.
struct LadderAction {
  LadderActionKind kind = LadderActionKind::buy1;
  bool conditional = false;  // the hand-off's take-profit order; market order otherwise
  std::string side;          // "buy" or "sell"
  int rung = 1;              // the ladder's step the action belongs to: Buy n and Sell n are rung
                             // n, the hand-off rung 3; a sell closes what the rung's buys bought
  int units = 0;             // k: the order size is k x sz, on the lot grid
  double unit_sz = 0;        // sz: the contracts per unit the size was made from
  std::string size_text;     // number text of k x sz rounded to the nearest multiple of lotSz
  std::string order_sz;      // the same size as sent: plain decimal on the lot grid
  bool below_min_size = false;  // the size rounds below minSz: the order is not sent
  std::string tp_trigger_px; // hand-off only: number text of tp_price
  std::string order_tp_trigger_px;  // hand-off only: tp_price as sent, plain decimal on the tick grid
  double price = 0;          // the last price the decision saw
  std::string first_line;    // logged before the order is sent
  std::string result_label;  // the result line is this + the reply's text
  LadderState next_state;
};

// (np_price < b144ema and zqnp > b144ema) or tmd < -0.033 or d1 > 0, all strict.
bool entry_condition(const IndicatorSnapshot& s);

// The size-weighted cost of what the ladder holds in its state; 0 in state 0.
double cost_price(const LadderState& state);

// The hand-off's take-profit trigger: cost x 1.005, rounded to the nearest multiple of tick_sz
// (ties to even); 99.688 for the worked example's cost at tick 0.001.
double tp_price(double cost, const std::string& tick_sz);

// What became of an order the ladder decided, as far as the ladder is concerned.
enum class LadderOutcome {
  filled,       // accepted, or found by its lookup
  not_filled,   // rejected, refused, not placed, ended unfilled, below the minimum size, unknown
  no_position,  // refused because no long position is left to close
};

// Where the ladder goes after `action` ended as `outcome`: the action's next state when filled;
// state 0 (prices kept) when a sell or hand-off found no position; unchanged otherwise. Pure, so
// the engine and the replay move the same way.
LadderState next_state(const LadderState& state, const LadderAction& action, LadderOutcome outcome);

// At most one action for this evaluation; pure, so the engine and the replay send the same sizes
// and triggers. rules.inst_id and period only reach Buy 1's first line. It is decide_ladder_numbers
// made into an action by ladder_action.
std::optional<LadderAction> decide_ladder(const LadderState& state, const IndicatorSnapshot& s,
                                          double sz, const InstrumentRules& rules,
                                          const std::string& period);

// The numbers of one decision before its size and texts: what a caller needs that decides often
// and sends rarely (the replay makes the texts only for the orders it sends).
struct LadderDecision {
  LadderActionKind kind = LadderActionKind::buy1;
  int rung = 1;
  double price = 0;         // the last price the decision saw
  double tp_trigger_px = 0; // hand-off only: tp_price of the cycle's cost
  LadderState next_state;
};
inline bool is_buy(LadderActionKind kind) {
  return kind == LadderActionKind::buy1 || kind == LadderActionKind::buy2 ||
         kind == LadderActionKind::buy3;
}
std::optional<LadderDecision> decide_ladder_numbers(const LadderState& state,
                                                    const IndicatorSnapshot& s,
                                                    const std::string& tick_sz);
// The order size of a decision of `kind` at `rung`, on the lot grid: Buy n sends rung n's units,
// a sell (and the hand-off) what the cycle's first n buys sent. It depends on nothing else, so a
// caller may keep it per kind and rung for a run.
double ladder_order_size(LadderActionKind kind, int rung, double sz, const InstrumentRules& rules);
// The action of `decision`: its size, order texts and log lines.
LadderAction ladder_action(const LadderDecision& decision, double sz, const InstrumentRules& rules,
                           const std::string& period);
// next_state for a decision not made into an action: the same moves.
LadderState next_state(const LadderState& state, const LadderDecision& decision,
                       LadderOutcome outcome);

// Where a ladder's price tests fire from its state, as prices: the next step down and the take-
// profit. None in state 0 (its entry depends on the indicators) or with a cost that is not positive.
struct LadderTriggers {
  LadderActionKind next = LadderActionKind::buy2;  // buy2, buy3, or hand_off in state 3
  double next_price = 0;                           // cost x (1 - fall)
  double take_profit = 0;                          // cost x (1 + gain)
};
std::optional<LadderTriggers> ladder_triggers(const LadderState& state);

// "立即平仓": a market sell of what the open cycle holds (the sell of its state, sized as that
// sell), back to state 0 once filled. None in state 0. `last_price` only reaches the first line;
// `held`, what the cycle's own buys bought, is sold instead of the units at `sz` when given.
std::optional<LadderAction> close_now_action(const LadderState& state, double sz,
                                             const InstrumentRules& rules,
                                             std::optional<double> last_price,
                                             std::optional<double> held = std::nullopt);

// `action` (a sell, the hand-off or 立即平仓) made to send `size` contracts (on the lot grid): what
// the cycle's own buys bought, when the journal says that differs from the units at its unit.
LadderAction with_size(LadderAction action, double size, const InstrumentRules& rules);

}  // namespace korvane
