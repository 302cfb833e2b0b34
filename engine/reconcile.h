#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "korvane/engine/instrument_rules.h"
#include "korvane/engine/journal.h"
#include "korvane/engine/ladder.h"
#include "order_outcome.h"

namespace korvane {

// What a lookup by algo client id says of a waiting hand-off.
enum class HandOffAnswer {
  live,       // still waiting for its trigger
  filled,     // triggered: its units were sold
  ended,      // canceled or failed: its units are no longer covered
  not_found,  // the exchange does not know it (any more)
  no_answer,
};
HandOffAnswer classify_hand_off_reply(const nlohmann::json& reply);

// The instrument's long position ("pos" as received) in a positions reply: "0" when it has no
// row; none when the reply has no readable "data".
std::optional<std::string> long_position_text(const nlohmann::json& reply, const std::string& inst_id);

struct PendingLookup {
  JournalOrder order;
  LookupAnswer answer = LookupAnswer::no_answer;
  std::string reply;  // the lookup's reply as text
};

struct HandOffLookup {
  JournalHandOff hand_off;
  HandOffAnswer answer = HandOffAnswer::no_answer;
  std::string reply;
};

// The first step at start-up: what the lookups say of the orders left pending.
struct PendingDecision {
  std::vector<OrderSettlement> settlements;  // in the order of the rows
  LadderState state;                         // the ladder after them
  bool unresolved = false;                   // a lookup gave no answer: the instrument holds
  std::vector<std::string> lines;
};
PendingDecision decide_pending(const std::string& inst_id, const LadderState& state,
                               const std::vector<PendingLookup>& pending);

// What an open cycle bought (CycleBook), from its own journal rows.
// `cycle_orders`: the accepted orders of the open cycle (Journal::cycle_orders). A rung whose buy
// has no row (a journal from before sizes were kept per cycle) counts its units at the cycle's
// unit; a Buy 1 row without its unit gives `sz_now` when its size matches it, else its own size.
CycleBook cycle_book(const LadderState& state, const std::vector<JournalOrder>& cycle_orders,
                     double sz_now, const InstrumentRules& rules);

// The cycle after `action`, sent from `state`, ended as `outcome` and moved the ladder to `next`:
// a filled buy adds what it bought (Buy 1 opens the cycle at its unit); state 0 empties it.
CycleBook cycle_after(const CycleBook& cycle, const LadderState& state, const LadderAction& action,
                      LadderOutcome outcome, const LadderState& next, double sz_now,
                      const InstrumentRules& rules);
// What the cycle holds as contracts on the lot grid.
double cycle_contracts(const CycleBook& cycle, const InstrumentRules& rules);
// A sell (or the hand-off) of the ladder made to sell what the cycle's buys bought; other actions
// as they are.
LadderAction sized_to_cycle(LadderAction action, const CycleBook& cycle, const InstrumentRules& rules);

// The second step, once the pending orders are settled.
struct ReconcileInput {
  std::string inst_id;
  LadderState state;  // as the journal has it after the pending orders
  std::vector<HandOffLookup> hand_offs;  // the waiting ones
  std::optional<std::string> long_position;  // none: the positions read gave no answer
  double sz = 0;                         // today's size setting
  std::vector<JournalOrder> cycle_orders;  // the open cycle's accepted orders
  InstrumentRules rules;
};

enum class ReconcileVerdict {
  resume,          // the ladder goes on from `state`
  closed_outside,  // the position is gone: state 0
  hold,            // no order at all for the instrument
};

struct HandOffChange {
  std::int64_t id = 0;
  HandOffStatus status = HandOffStatus::waiting;
  std::string detail;
};

struct ReconcileDecision {
  std::vector<HandOffChange> hand_off_changes;
  ReconcileVerdict verdict = ReconcileVerdict::hold;
  LadderState state;        // the ladder to run with
  std::string hold_reason;  // verdict hold
  std::vector<std::string> lines;  // one per step: what was found and what the engine does
  std::vector<std::string> hand_off_fills;  // the lines of hand-offs found filled
  CycleBook cycle;                          // what the open cycle holds, from its rows
};

// The start-up decision for one instrument, from the journal, the hand-offs' lookups and the
// position. Pure.
ReconcileDecision reconcile_ladder(const ReconcileInput& input);

// Contracts on the lot grid, as whole lots; none when the text or the grid is unreadable.
std::optional<long long> lots_of(const std::string& contracts, const InstrumentRules& rules);
// The contracts the ladder's open cycle holds in `state` at `sz` contracts a unit, as whole lots.
long long cycle_lots(const LadderState& state, double sz, const InstrumentRules& rules);

// The pass's check of a running ladder against the exchange's long position.
struct PositionCheck {
  ReconcileVerdict verdict = ReconcileVerdict::resume;
  std::string line;  // empty when the ladder goes on
};
PositionCheck check_running_position(const std::string& inst_id, const LadderState& state,
                                     const std::string& long_position, const CycleBook& cycle,
                                     const InstrumentRules& rules);

}  // namespace korvane
