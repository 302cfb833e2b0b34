// The engine and its journal: reconciliation at start, a fresh start, holds, and the pass's check of
// every ladder against the exchange's positions.
#include <algorithm>
#include <exception>
#include <set>
#include <string>

#include "journal_gate.h"
#include "korvane/engine/decimal_text.h"
#include "korvane/engine/failure_text.h"
#include "korvane/engine/journal.h"
#include "korvane/engine/journal_summary.h"
#include "korvane/engine/korvane_engine.h"
#include "korvane/engine/number_text.h"
#include "korvane/engine/okx_reply.h"
#include "order_executor.h"
#include "reconcile.h"

namespace korvane {

using nlohmann::json;

namespace {

// How long a new engine waits for an engine of this process to record its order in flight.
constexpr std::chrono::seconds kHandoverWait{30};

// The hold of an instrument the exchange holds while the journal has no record at all: what its
// contracts belong to is unknown, so only a fresh start releases it.
constexpr const char* kJournalLostReason = "交易日志没有记录，交易所有持仓";

}  // namespace

// A hold is the ladder table's pause with the engine's reason: the window shows it, and a user
// who sets the mode back releases it.
std::optional<std::string> KorvaneEngine::hold_reason(const std::string& inst_id) const {
  const LadderModeSetting mode = ladder_mode(inst_id);
  if (mode.mode != LadderMode::paused || mode.reason.empty()) return std::nullopt;
  return mode.reason;
}

bool KorvaneEngine::held(const std::string& inst_id) const {
  return ladder_mode(inst_id).mode == LadderMode::paused;
}

void KorvaneEngine::hold(const std::string& inst_id, const std::string& reason,
                         const std::string& line, const char* kind) {
  bool anew = false;
  {
    std::lock_guard guard(book_mutex_);
    LadderModeSetting& mode = modes_[inst_id];
    anew = mode.mode != LadderMode::paused;
    mode = {LadderMode::paused, reason};
  }
  if (anew) log_->raise(kind, inst_id, inst_id + " 已暂停交易: " + reason, line);
  if (!journal_) return;
  try {
    journal_->set_mode(inst_id, {LadderMode::paused, reason});
  } catch (const std::exception& e) {
    log_info("交易日志写入失败: " + inst_id + ": " + e.what());
  }
}

std::optional<json> KorvaneEngine::read_all_positions() {
  try {
    json reply = client_->get_positions("SWAP", "");
    report_refusal(reply, "positions", "");
    const json* data = data_of(reply);
    if (data == nullptr || !data->is_array()) return std::nullopt;
    return reply;
  } catch (...) {
    log_throttled("all positions", "update position error " + what_of(std::current_exception()));
  }
  return std::nullopt;
}

void KorvaneEngine::take_journal_over() {
  if (!journal_) return;
  bool waited_out = false;
  const std::uint64_t ticket = gate_->take_over(kHandoverWait, waited_out);
  if (waited_out)
    log_info("上一运行的订单 " + std::to_string(kHandoverWait.count()) +
             " 秒内仍未记下结果，按交易日志现有记录对账");
  OrderJournal link;
  link.journal = journal_.get();
  link.gate = gate_;
  link.ticket = ticket;
  link.hold = [this](const std::string& inst, const std::string& reason) {
    const std::string line = "暂停 " + inst + ": " + reason + "，该交易对不再下单";
    log_info(line);
    hold(inst, reason, line);
  };
  link.hook = order_path_hook_;
  link.failed = [this](const JournalError& e) { journal_failed(e); };
  executor_->set_journal(std::move(link));
}

void KorvaneEngine::journal_failed(const JournalError& e) {
  const bool anew = !journal_fault_ || (e.moved() && !journal_moved_);
  journal_fault_ = e.what();
  journal_moved_ = journal_moved_ || e.moved();
  if (e.moved()) {
    // The rows the window shows say so too; nothing is written to the journal for them.
    std::lock_guard guard(book_mutex_);
    for (const auto& inst : trade_symbols_) modes_[inst] = {LadderMode::paused, "交易日志已被删除或替换"};
  }
  if (!anew) return;
  const std::string what = e.what();
  log_->event(kEventJournalUnwritable, "", "交易日志无法写入: " + what,
              "交易日志无法写入: " + what + "，所有交易对暂停下单" +
                  (e.moved() ? "；重新启动后按交易日志对账" : "，恢复写入后自动继续"));
}

void KorvaneEngine::retry_journal() {
  if (!journal_fault_ || journal_moved_) return;
  try {
    journal_->probe();
    executor_->save_unsaved();
  } catch (const JournalError& e) {
    if (e.moved()) journal_failed(e);
    return;
  }
  journal_fault_.reset();
  log_info("交易日志恢复写入，继续下单");
}

void KorvaneEngine::checkpoint_journal() {
  if (!journal_ || journal_fault_) return;
  try {
    journal_->checkpoint();
  } catch (const JournalError& e) {
    journal_failed(e);
  }
}

void KorvaneEngine::reconcile_at_start(const std::optional<json>& positions) {
  std::set<std::string> done;
  if (!journal_) {
    // A damaged file stays as it is for the user to decide: a fresh start keeps it aside.
    const std::string reason = journal_damaged_ ? "交易日志未通过完整性检查" : "交易日志无法打开";
    for (const auto& inst : trade_symbols_) {
      if (!done.insert(inst).second) continue;
      {
        std::lock_guard guard(book_mutex_);
        modes_[inst] = {LadderMode::paused, reason};
      }
      const std::string line =
          "暂停 " + inst + ": " + reason + "，该交易对不下单" +
          (journal_damaged_ ? "；文件保持原样，选择“从头开始”将其移至一旁并新建交易日志" : "");
      log_info(line);
      log_->raise(kEventHold, inst, inst + " 已暂停交易: " + reason, line);
    }
    return;
  }
  for (const auto& inst : trade_symbols_) {
    if (unknown_instruments_.count(inst) || !done.insert(inst).second) continue;
    if (start_fresh_) {
      start_fresh(inst, positions);
      continue;
    }
    if (!reconcile(inst, positions)) unreconciled_.insert(inst);
  }
}

namespace {

// What the open cycle's accepted buys sent, as the journal recorded them; empty in state 0.
std::string open_cycle_contracts(Journal& journal, const std::string& inst_id) {
  const auto ladder = journal.ladder(inst_id);
  if (!ladder || ladder->state.step == 0 || !ladder->cycle_id) return "";
  std::vector<std::string> bought;
  for (const auto& o : journal.orders(inst_id))
    if (o.cycle_id == ladder->cycle_id && o.order.side == "buy" &&
        o.outcome == JournalOutcome::accepted)
      bought.push_back(o.order.sz);
  return add_decimal_texts(bought);
}

}  // namespace

std::vector<PendingLookup> KorvaneEngine::look_up_pending(const std::string& inst_id) {
  std::vector<PendingLookup> lookups;
  for (auto& o : journal_->pending_orders(inst_id)) {
    PendingLookup p;
    p.answer = executor_->look_up_once(inst_id, o.order.action == LadderActionKind::hand_off,
                                       o.order.client_id, p.reply);
    p.order = std::move(o);
    lookups.push_back(std::move(p));
  }
  return lookups;
}

void KorvaneEngine::start_fresh(const std::string& inst_id, const std::optional<json>& positions) {
  try {
    const auto ladder = journal_->ladder(inst_id);
    LadderState before = ladder ? ladder->state : LadderState{};
    // Looked up before they are given up: one the exchange took is applied, so the line can name
    // what the abandoned cycle leaves there.
    std::vector<std::string> given_up;
    for (auto& p : look_up_pending(inst_id)) {
      const PendingDecision decided = decide_pending(inst_id, before, {p});
      if (decided.unresolved) {
        given_up.push_back(p.order.order.client_id + " (" +
                           ladder_action_label(p.order.order.action) + ", sz " +
                           p.order.order.sz + ")");
        journal_->settle_order({p.order.id, JournalOutcome::unknown, "", before, CycleEnd::none});
        continue;
      }
      for (const auto& line : decided.lines) log_info(line);
      for (const auto& settlement : decided.settlements) journal_->settle_order(settlement);
      if (const auto now = journal_->ladder(inst_id)) before = now->state;
    }
    const std::string bought = open_cycle_contracts(*journal_, inst_id);
    const auto waiting = journal_->waiting_hand_offs(inst_id);
    journal_->reset_ladder(inst_id, CycleEnd::abandoned);
    const LadderModeSetting mode = journal_->mode(inst_id);
    if (mode.mode == LadderMode::paused && !mode.reason.empty())
      journal_->set_mode(inst_id, {LadderMode::normal, ""});
    else if (mode.mode != LadderMode::normal)
      restore_mode(inst_id, mode);  // the user's own choice stays
    LadderState state = before;
    state.step = 0;
    set_ladder(inst_id, state);

    std::string line = "重新开始 " + inst_id + ": ";
    if (before.step > 0)
      line += "放弃交易日志中的本轮 (状态" + std::to_string(before.step) + "，成本 " +
              number_text(cost_price(before)) + (bought.empty() ? "" : "，买入 " + bought + " 张") +
              ")，";
    for (const auto& g : given_up) line += "未决订单 " + g + " 查询无应答，随本轮放弃，";
    // The long position belongs to no ladder now, but for what a waiting hand-off will sell.
    const auto rules_read = rules(inst_id);
    const auto pos = positions ? long_position_text(*positions, inst_id) : std::nullopt;
    if (!pos) {
      line += "交易所持仓未读到，留在交易所的合约未核对，";
    } else if (rules_read && lots_of(*pos, *rules_read).value_or(0) > 0) {
      long long covered = 0;
      std::vector<std::string> covered_texts;
      for (const auto& h : waiting) {
        covered += lots_of(h.sz, *rules_read).value_or(0);
        covered_texts.push_back(h.sz);
      }
      const long long left = *lots_of(*pos, *rules_read) - covered;
      const double lot = parse_reply_decimal(rules_read->lot_sz).value_or(0);
      const std::string left_text =
          number_text(round_to_tick(static_cast<double>(std::max(left, 0LL)) * lot,
                                    rules_read->lot_sz));
      line += "交易所多仓 " + *pos + " 张";
      if (!waiting.empty())
        line += "，其中 " + add_decimal_texts(covered_texts) + " 张由 " +
                std::to_string(waiting.size()) + " 单等待中的止盈单卖出";
      line += left > 0 ? "，" + left_text + " 张不再由阶梯管理，" : "，";
    } else if (!rules_read && parse_reply_decimal(*pos).value_or(0) > 0) {
      line += "交易所多仓 " + *pos + " 张不再由阶梯管理，";
    }
    if (mode.mode == LadderMode::paused && !mode.reason.empty())
      line += "解除暂停 (" + mode.reason + ")，";
    log_info(line + "从状态0开始");
  } catch (const std::exception& e) {
    const std::string line = "交易日志写入失败: " + inst_id + ": " + e.what();
    log_info(line);
    hold(inst_id, "交易日志写入失败", line);
  }
}

bool KorvaneEngine::reconcile(const std::string& inst_id, const std::optional<json>& positions) {
  const auto rules_read = rules(inst_id);
  if (!rules_read) return false;  // the lot grid is needed to count units
  // Asked again before every pass until decided: its lines are not repeated every 3 seconds.
  const auto say = [&](const std::string& line) { log_throttled("reconcile|" + line, line); };
  try {
    const auto ladder = journal_->ladder(inst_id);
    const LadderState journal_state = ladder ? ladder->state : LadderState{};

    const std::vector<PendingLookup> lookups = look_up_pending(inst_id);
    const PendingDecision pending = decide_pending(inst_id, journal_state, lookups);
    for (const auto& line : pending.lines) say(line);
    // A run of this process that settled the row first wins; its state is read back below.
    for (const auto& s : pending.settlements) journal_->settle_order(s);
    if (pending.unresolved) {
      set_ladder(inst_id, journal_state);
      set_cycle(inst_id, cycle_book(journal_state, journal_->cycle_orders(inst_id), sz_, *rules_read));
      return false;
    }

    const auto settled = journal_->ladder(inst_id);
    ReconcileInput in;
    in.inst_id = inst_id;
    in.state = settled ? settled->state : LadderState{};
    for (auto& h : journal_->waiting_hand_offs(inst_id)) {
      HandOffLookup l;
      try {
        const json reply = client_->get_algo_order(h.algo_client_id);
        l.answer = classify_hand_off_reply(reply);
        l.reply = bounded_dump(reply);
      } catch (...) {
        l.answer = HandOffAnswer::no_answer;
      }
      l.hand_off = std::move(h);
      in.hand_offs.push_back(std::move(l));
    }
    if (positions) in.long_position = long_position_text(*positions, inst_id);
    in.sz = sz_;
    in.cycle_orders = journal_->cycle_orders(inst_id);
    in.rules = *rules_read;
    const ReconcileDecision d = reconcile_ladder(in);
    // No record at all, yet the exchange holds the instrument: the journal was deleted or its
    // -wal lost. A new ladder would be stacked on contracts nothing manages. The hold is not
    // written (the file stays as it was found, and the next start finds the same): a fresh
    // start, the user's word, releases it.
    if (journal_empty_ && lots_of(in.long_position.value_or(""), in.rules).value_or(0) > 0) {
      const std::string line = "暂停 " + inst_id +
                               ": 交易日志没有任何记录 (新建、被删除或 -wal 丢失)，交易所却有多仓 " +
                               *in.long_position +
                               " 张，不知其属于哪一轮，该交易对不下单；选择“从头开始”后从状态0开始";
      say(line);
      bool anew = false;
      {
        std::lock_guard guard(book_mutex_);
        LadderModeSetting& held_mode = modes_[inst_id];
        anew = held_mode.mode != LadderMode::paused;
        held_mode = {LadderMode::paused, kJournalLostReason};
      }
      if (anew)
        log_->raise(kEventReconcileMismatch, inst_id, inst_id + " 已暂停交易: " + kJournalLostReason,
                    line);
      return true;
    }
    // An instrument the journal has never seen, on a flat account, has nothing to report.
    const bool untouched = !ladder && lookups.empty() && in.hand_offs.empty() &&
                           d.verdict == ReconcileVerdict::resume &&
                           lots_of(in.long_position.value_or(""), in.rules) == 0;
    if (!untouched)
      for (const auto& line : d.lines) say(line);
    for (const auto& c : d.hand_off_changes) journal_->settle_hand_off(c.id, c.status, c.detail);
    for (const auto& line : d.hand_off_fills)
      log_->raise(kEventHandoffFilled, inst_id, inst_id + " 算法单止盈已成交", line);
    set_ladder(inst_id, d.state);
    set_cycle(inst_id, d.cycle);

    const LadderModeSetting mode = journal_->mode(inst_id);
    switch (d.verdict) {
      case ReconcileVerdict::closed_outside:
        journal_->reset_ladder(inst_id, CycleEnd::closed_outside);
        [[fallthrough]];
      case ReconcileVerdict::resume:
        // The engine's own hold is lifted once the books agree; a mode the user chose stays.
        if (mode.mode == LadderMode::paused && !mode.reason.empty()) {
          journal_->set_mode(inst_id, {LadderMode::normal, ""});
        } else if (mode.mode != LadderMode::normal) {
          restore_mode(inst_id, mode);
        }
        note_hand_offs(inst_id, *rules_read);
        return true;
      case ReconcileVerdict::hold:
        // Asked again before the next evaluations; a step no rule knows is held at once.
        if (!in.long_position && in.state.step >= 0 && in.state.step <= 3) return false;
        hold(inst_id, d.hold_reason, d.lines.empty() ? d.hold_reason : d.lines.back(),
             kEventReconcileMismatch);
        note_hand_offs(inst_id, *rules_read);
        return true;
    }
  } catch (const std::exception& e) {
    const std::string line = "交易日志读写失败: " + inst_id + ": " + e.what();
    log_info(line);
    hold(inst_id, "交易日志读写失败", line);
  }
  return true;
}

void KorvaneEngine::note_hand_offs(const std::string& inst_id, const InstrumentRules& rules) {
  // The ladder table counts the waiting hand-offs the journal knows, earlier runs' included.
  HandOffs waiting;
  for (const auto& h : journal_->waiting_hand_offs(inst_id)) {
    ++waiting.count;
    waiting.contracts += static_cast<double>(lots_of(h.sz, rules).value_or(0)) *
                         parse_reply_decimal(rules.lot_sz).value_or(0);
  }
  std::lock_guard guard(book_mutex_);
  hand_offs_[inst_id] = waiting;
}

void KorvaneEngine::check_positions(const std::optional<json>& positions) {
  if (!positions) return;
  for (const auto& inst : trade_symbols_) {
    if (held(inst) || unreconciled_.count(inst)) continue;
    const auto rules_read = rules(inst);
    if (!rules_read) continue;
    const LadderState state = ladder(inst);
    const auto pos = long_position_text(*positions, inst);
    if (!pos) continue;
    const PositionCheck check = check_running_position(inst, state, *pos, cycle(inst), *rules_read);
    if (check.verdict == ReconcileVerdict::resume) continue;
    log_info(check.line);
    if (check.verdict == ReconcileVerdict::closed_outside) {
      LadderState flat = state;
      flat.step = 0;
      set_ladder(inst, flat);
      if (journal_) {
        try {
          journal_->reset_ladder(inst, CycleEnd::closed_outside);
        } catch (const std::exception& e) {
          const std::string line = "交易日志写入失败: " + inst + ": " + e.what();
          log_info(line);
          hold(inst, "交易日志写入失败", line);
        }
      }
    } else {
      hold(inst, "交易所多仓 " + *pos + " 张少于阶梯所持", check.line, kEventReconcileMismatch);
    }
  }
}

}  // namespace korvane
