#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <map>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "engine_log.h"
#include "korvane/engine/exchange_client.h"
#include "korvane/engine/instrument_rules.h"
#include "korvane/engine/journal.h"
#include "korvane/engine/ladder.h"
#include "journal_gate.h"
#include "order_outcome.h"

namespace korvane {

// One order of the ladder as it goes on the wire, its client id chosen once.
struct PreparedOrder {
  std::string inst_id;
  std::string client_id;
  std::variant<OrderRequest, AlgoOrderRequest> request;

  bool conditional() const { return std::holds_alternative<AlgoOrderRequest>(request); }
  // "clOrdId <id>" or "algoClOrdId <id>", as the outcome lines name the order.
  std::string id_label() const;
};

// What the executor learned about one order: from its reply, or from its lookup when the reply
// (or its absence) left the order's fate open.
struct OrderReport {
  enum class Fate {
    accepted,        // the reply accepted it
    found,           // the lookup found it placed
    refused,         // 501xx: refused unread; the refusal's line says so
    rejected,        // the reply refused it
    no_position,     // the reply refused it: no long position left to close
    ended_unfilled,  // the lookup found it ended without a fill
    not_placed,      // the lookup does not know it, or it never left this machine
    unknown,         // the lookups gave no answer
  } fate = Fate::unknown;
  bool have_reply = false;  // the order call itself got a reply
  std::string code;         // rejected and no_position: the reply's code and message
  std::string msg;
  std::string reply;        // the reply (or the lookup's) as text, for the journal
};

// What an order's end means for the ladder, decided in one place.
struct Settlement {
  LadderOutcome outcome = LadderOutcome::not_filled;
  LadderState next;
  std::vector<std::string> lines;  // written after the order's result line
  bool pause = true;               // the 2 s pause before the next evaluation
};

// The outcome, the ladder's next state (next_state), the outcome lines and the pause for an
// order that ended as `report` says. Pure.
Settlement settle(const LadderState& state, const LadderAction& action, const PreparedOrder& order,
                  const OrderReport& report);

// The journal row of `order`, decided from `state`, written before the order is sent.
NewOrder journal_row(const PreparedOrder& order, const LadderState& state, const LadderAction& action);
// The row's outcome and how the cycle ends, for an order that ended as `report` says.
JournalOutcome journal_outcome(const OrderReport& report);
CycleEnd cycle_end(const LadderAction& action, LadderOutcome outcome);

// Where the executor writes each order ahead of sending it and settles it after (the engine's
// journal). Without a journal the executor sends as before, recording nothing.
struct OrderJournal {
  Journal* journal = nullptr;
  std::shared_ptr<JournalGate> gate;
  std::uint64_t ticket = 0;  // this engine's ownership of the journal (JournalGate::take_over)
  // The instrument sends nothing more this run: its order's fate is unknown (the row stays
  // pending for the next start to look up), or the journal could not be written.
  std::function<void(const std::string& inst_id, const std::string& reason)> hold;
  std::function<void(const std::string& point)> hook;  // tests: named points of the order path
  // The journal refused a write: nothing more is sent until it takes writes again.
  std::function<void(const JournalError& e)> failed;
};

// The account reads that follow a filled order.
struct AccountReads {
  std::function<void()> position;  // update_position
  std::function<void()> equity;    // print_usdt_total
};

// Carries out the ladder's decisions on the exchange: chooses each order's client id, sends the
// order once, classifies what came back, looks up an order whose fate is unknown (never sending
// it again), settles the ladder's next state and pauses. Engine thread only.
class OrderExecutor {
 public:
  using Sleep = std::function<void(std::chrono::milliseconds)>;

  OrderExecutor(ExchangeClient& client, EngineLog& log, bool demo, Sleep sleep,
                AccountReads account);

  // Sends `action` for `inst_id` (evaluated on `period`) from `state`, and returns the state the
  // ladder moves to. Writes the action's lines; catches every failure of the exchange.
  LadderState execute(const std::string& inst_id, const std::string& period,
                      const LadderState& state, const LadderAction& action,
                      const InstrumentRules& rules);

  // The client ids: letters and digits, at most 32, unique across engines and restarts.
  std::string next_client_id();
  // How the last execute ended for the ladder (not_filled before the first).
  LadderOutcome last_outcome() const { return last_outcome_; }

  void set_journal(OrderJournal journal);
  // Writes the outcomes the journal refused, oldest first; throws JournalError while it still
  // refuses them. An outcome never written leaves its row pending for the next start to look up.
  void save_unsaved();
  // One lookup of an order by its client id (no retry); no_answer when the call fails.
  LookupAnswer look_up_once(const std::string& inst_id, bool conditional,
                            const std::string& client_id, std::string& reply);

 private:
  // The order as it will be sent. Its client id is chosen here and nowhere else, before anything
  // leaves, so the order can be recorded under it first.
  PreparedOrder prepare(const std::string& inst_id, const LadderAction& action);
  // Sends the order once and learns what became of it.
  OrderReport send(const PreparedOrder& order, const LadderAction& action,
                   const std::string& period);
  // Asks for an order whose fate is unknown, a few times; logs what a found order says.
  LookupAnswer look_up(const PreparedOrder& order, std::string& reply);
  // Commits the outcome with the ladder's next state; the reason to hold the instrument, if any.
  std::optional<std::string> record_outcome(std::int64_t row, const PreparedOrder& order,
                                            const LadderAction& action, const OrderReport& report,
                                            const Settlement& settled);
  void at(const std::string& point) const;
  // The account reads of a filled action, in the order the ladder gives for it.
  void read_account(const LadderAction& action);
  // The events an order's end tells of: unknown outcome, repeated rejection, last rung,
  // hand-off placed, cycle closed.
  void raise_events(const std::string& inst_id, const LadderState& state,
                    const LadderAction& action, const OrderReport& report,
                    const Settlement& settled, const InstrumentRules& rules);
  void sleep_for(std::chrono::milliseconds duration);

  ExchangeClient& client_;
  EngineLog& log_;
  const bool demo_;
  const Sleep sleep_;
  const AccountReads account_;
  OrderJournal journal_;
  std::vector<OrderSettlement> unsaved_;  // outcomes the journal refused, to write when it can
  std::map<std::pair<std::string, LadderActionKind>, int> rejections_in_a_row_;
  std::mt19937_64 id_random_;
  unsigned long long id_counter_ = 0;
  LadderOutcome last_outcome_ = LadderOutcome::not_filled;
};

}  // namespace korvane
