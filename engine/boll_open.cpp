// The engine's side of the ladder: candle reads and the evaluation pass.
#include <chrono>
#include <exception>
#include <string>

#include "korvane/engine/candles.h"
#include "korvane/engine/failure_text.h"
#include "korvane/engine/korvane_engine.h"
#include "korvane/engine/ladder.h"
#include "korvane/engine/okx_reply.h"
#include "korvane/engine/decimal_text.h"
#include "order_executor.h"
#include "reconcile.h"

namespace korvane {

using nlohmann::json;

std::optional<CandleTable> KorvaneEngine::update_kline(const std::string& symbol,
                                                       const std::string& period) {
  try {
    const json reply = client_->get_candles(symbol, period, candle_limit);
    // A refused read (non-empty "msg") yields no table, as before, but now says why.
    if (candle_reply_refused(reply) && !report_refusal(reply, "candles", symbol)) {
      const std::string code = reply_code(reply);
      const std::string where = symbol + " " + period;
      log_throttled("candles|" + code + "|" + symbol + "|" + period,
                    "update kline refused " + where + ": " + code + " " + reply_msg(reply));
    }
    return parse_candle_reply(reply);
  } catch (...) {
    log_failure("update kline error " + what_of(std::current_exception()), symbol);
  }
  return std::nullopt;
}

LadderState KorvaneEngine::ladder(const std::string& inst_id) const {
  std::lock_guard guard(book_mutex_);
  const auto it = ladders_.find(inst_id);
  return it == ladders_.end() ? LadderState{} : it->second;
}

void KorvaneEngine::set_ladder(const std::string& inst_id, const LadderState& state) {
  std::lock_guard guard(book_mutex_);
  ladders_[inst_id] = state;
}

CycleBook KorvaneEngine::cycle(const std::string& inst_id) const {
  std::lock_guard guard(book_mutex_);
  const auto it = cycles_.find(inst_id);
  const auto ladder = ladders_.find(inst_id);
  const bool open = ladder != ladders_.end() && ladder->second.step > 0;
  return it == cycles_.end() || !open ? CycleBook{sz_, 0} : it->second;
}

void KorvaneEngine::set_cycle(const std::string& inst_id, const CycleBook& cycle) {
  std::lock_guard guard(book_mutex_);
  cycles_[inst_id] = cycle;
}

void KorvaneEngine::execute(const std::string& inst_id, const std::string& period,
                            const LadderState& state, const LadderAction& action,
                            const InstrumentRules& rules) {
  const CycleBook before = cycle(inst_id);
  const LadderState next = executor_->execute(inst_id, period, state, action, rules);
  const LadderOutcome outcome = executor_->last_outcome();
  if (action.kind == LadderActionKind::hand_off && outcome == LadderOutcome::filled) {
    std::lock_guard guard(book_mutex_);
    HandOffs& waiting = hand_offs_[inst_id];
    ++waiting.count;
    waiting.contracts += parse_reply_decimal(action.size_text).value_or(0);
  }
  set_cycle(inst_id, cycle_after(before, state, action, outcome, next, sz_, rules));
  set_ladder(inst_id, next);
}

bool KorvaneEngine::boll_open() {
  if (!running_.load()) return false;
  // A quick restart: the old run's order in flight is recorded (and filled) before this pass
  // reads the account.
  if (!reconciled_) take_journal_over();
  // A journal that refused a write is tried again; until it takes one, nothing is sent.
  if (journal_) retry_journal();
  if (governor_.min_margin_ratio > 0) refresh_margin_ratio();
  // One read of every swap position per pass: no rung is bought on a position that is gone.
  const std::optional<json> positions = read_all_positions();
  // The first pass reconciles every ladder with the journal and the exchange before it evaluates.
  if (!reconciled_) {
    reconciled_ = true;
    reconcile_at_start(positions);
  }
  check_positions(positions);
  post_ladder_views();
  for (const auto& inst_id : trade_symbols_) {
    if (unknown_instruments_.count(inst_id)) continue;
    // Rules that could not be read are asked for again before the instrument's evaluations.
    std::optional<InstrumentRules> rules_read = rules(inst_id);
    if (!rules_read && running_.load() && load_rules(inst_id)) rules_read = rules(inst_id);
    if (unknown_instruments_.count(inst_id)) continue;
    // An instrument the start could not reconcile is tried again; until then it sends nothing.
    if (unreconciled_.count(inst_id) && running_.load() && reconcile(inst_id, positions))
      unreconciled_.erase(inst_id);
    // Without its journal no order is sent, whatever mode the window sets.
    const bool may_send = journal_ != nullptr && !unreconciled_.count(inst_id);
    for (const auto& bar : kBarPeriods) {
      if (!running_.load()) return false;
      const std::string period(bar.name);
      try {
        // An order that cannot be journaled first is never sent.
        close_if_asked(inst_id, rules_read, may_send && !journal_fault_);
        // Read before every evaluation: the window may change it at any moment.
        const LadderMode mode = ladder_mode(inst_id).mode;
        if (mode == LadderMode::paused) break;  // nothing is sent for it, nothing read
        const auto table = update_kline(inst_id, period);
        if (!table) continue;
        const auto snapshot = calc_indicators(*table);
        if (!snapshot) continue;
        {
          std::lock_guard guard(book_mutex_);
          last_prices_[inst_id] = snapshot->np_price;
        }
        if (!rules_read) continue;  // no order until the instrument's grid is known
        if (!may_send || journal_fault_) continue;
        // One ladder per instrument, so a cycle's buys, sells and prices stay on one instrument.
        // An open cycle goes on at the size it was opened with and sells what it bought.
        const LadderState state = ladder(inst_id);
        const CycleBook open_cycle = cycle(inst_id);
        auto action = decide_ladder(state, *snapshot, open_cycle.unit_sz, *rules_read, period);
        if (!action) continue;
        action = sized_to_cycle(std::move(*action), open_cycle, *rules_read);
        const bool buy = action->side == "buy";
        if (buy && !positions) {
          log_throttled("no positions|" + inst_id, "持仓未知，不加仓: " + inst_id);
          continue;
        }
        if (buy && mode == LadderMode::take_profit_only) continue;
        if (buy && !buy_allowed(inst_id, *action)) continue;
        // Counted as sent whatever its reply: an order whose fate is unknown may have filled.
        if (buy && !action->below_min_size && governor_.max_buys_per_hour > 0)
          recent_buys_.push_back(now());
        execute(inst_id, period, state, *action, *rules_read);
        post_ladder_views();
      } catch (...) {
        log_failure("boll_open error symbol=" + inst_id + " period=" + period +
                        " err=" + what_of(std::current_exception()),
                    inst_id);
      }
    }
  }
  checkpoint_journal();
  post_ladder_views();
  return false;
}

}  // namespace korvane
