// Start-up reconciliation of a ladder with the exchange, and the running position check.
#include "reconcile.h"

#include <cmath>
#include <utility>

#include "korvane/engine/decimal_text.h"
#include "korvane/engine/number_text.h"
#include "korvane/engine/okx_reply.h"

namespace korvane {

using nlohmann::json;

namespace {

// The ladder action a journal row stands for, as next_state needs it.
LadderAction action_of(const NewOrder& order) {
  LadderAction a;
  a.kind = order.action;
  a.conditional = order.action == LadderActionKind::hand_off;
  a.side = order.side;
  a.units = order.units;
  a.size_text = order.sz;
  a.tp_trigger_px = order.trigger_px;
  a.next_state = order.filled_state;
  return a;
}

CycleEnd cycle_end_when_filled(LadderActionKind kind) {
  switch (kind) {
    case LadderActionKind::sell1:
    case LadderActionKind::sell2:
    case LadderActionKind::sell3: return CycleEnd::sold;
    case LadderActionKind::hand_off: return CycleEnd::handed_off;
    default: return CycleEnd::none;
  }
}

std::string lots_text(long long lots, const InstrumentRules& rules) {
  const auto lot = parse_reply_decimal(rules.lot_sz);
  if (!lot) return std::to_string(lots);
  return number_text(round_to_tick(static_cast<double>(lots) * *lot, rules.lot_sz));
}

std::string id_label(const JournalOrder& o) {
  return (o.order.action == LadderActionKind::hand_off ? "algoClOrdId " : "clOrdId ") +
         o.order.client_id;
}

std::string state_text(const LadderState& s) {
  std::string t = "状态" + std::to_string(s.step);
  if (s.step > 0) t += "，成本 " + number_text(cost_price(s));
  return t;
}

}  // namespace

HandOffAnswer classify_hand_off_reply(const json& reply) {
  const std::string code = reply_code(reply);
  if (code == "51603") return HandOffAnswer::not_found;
  const json* row = first_row(reply);
  if (code != "0") return HandOffAnswer::no_answer;
  if (row == nullptr) {
    // "0" with an empty list: the exchange knows no such order.
    const json* data = data_of(reply);
    return data && data->is_array() && data->empty() ? HandOffAnswer::not_found
                                                      : HandOffAnswer::no_answer;
  }
  const std::string state = member_text(*row, "state");
  if (state == "live" || state == "pause" || state == "partially_effective") return HandOffAnswer::live;
  if (state == "effective") return HandOffAnswer::filled;
  if (state == "canceled" || state == "order_failed" || state == "partially_failed")
    return HandOffAnswer::ended;
  return HandOffAnswer::no_answer;
}

std::optional<std::string> long_position_text(const json& reply, const std::string& inst_id) {
  const json* data = data_of(reply);
  if (data == nullptr || !data->is_array()) return std::nullopt;
  for (const auto& row : *data) {
    if (!row.is_object()) continue;
    if (member_text(row, "instId") != inst_id) continue;
    const std::string pos_side = member_text(row, "posSide");
    const std::string mgn_mode = member_text(row, "mgnMode");
    if (pos_side != "long" || (!mgn_mode.empty() && mgn_mode != "cross")) continue;
    const std::string pos = member_text(row, "pos");
    return pos.empty() ? "0" : pos;
  }
  return "0";
}

std::optional<long long> lots_of(const std::string& contracts, const InstrumentRules& rules) {
  const auto lot = parse_reply_decimal(rules.lot_sz);
  const auto value = parse_reply_decimal(contracts);
  if (!lot || !(*lot > 0) || !value || !std::isfinite(*value)) return std::nullopt;
  return std::llround(*value / *lot);
}

long long cycle_lots(const LadderState& state, double sz, const InstrumentRules& rules) {
  if (state.step < 1 || state.step > 3) return 0;
  const auto lot = parse_reply_decimal(rules.lot_sz);
  if (!lot || !(*lot > 0)) return 0;
  return std::llround(cycle_size_on_lot_grid(state.step, sz, rules) / *lot);
}

CycleBook cycle_book(const LadderState& state, const std::vector<JournalOrder>& cycle_orders,
                     double sz_now, const InstrumentRules& rules) {
  CycleBook book;
  book.unit_sz = sz_now;
  if (state.step < 1 || state.step > 3) return book;
  static constexpr LadderActionKind kBuys[] = {LadderActionKind::buy1, LadderActionKind::buy2,
                                               LadderActionKind::buy3};
  const auto bought = [&](LadderActionKind kind) -> const JournalOrder* {
    const JournalOrder* last = nullptr;
    for (const auto& o : cycle_orders)
      if (o.order.action == kind && o.outcome == JournalOutcome::accepted) last = &o;
    return last;
  };
  if (const JournalOrder* first = bought(LadderActionKind::buy1)) {
    if (first->order.unit_sz > 0) {
      book.unit_sz = first->order.unit_sz;
    } else {
      const auto lots = lots_of(first->order.sz, rules);
      const auto size = parse_reply_decimal(first->order.sz);
      const auto lot = parse_reply_decimal(rules.lot_sz);
      const bool today = lots && lot && *lot > 0 &&
                         *lots == std::llround(size_on_lot_grid(1, sz_now, rules) / *lot);
      if (!today && size && *size > 0 && first->order.units > 0)
        book.unit_sz = *size / first->order.units;
    }
  }
  const auto lot = parse_reply_decimal(rules.lot_sz);
  static constexpr int kUnits[] = {1, 3, 9};
  for (int rung = 0; rung < state.step; ++rung) {
    const JournalOrder* row = bought(kBuys[rung]);
    if (row) {
      book.held_lots += lots_of(row->order.sz, rules).value_or(0);
    } else if (lot && *lot > 0) {
      book.held_lots += std::llround(size_on_lot_grid(kUnits[rung], book.unit_sz, rules) / *lot);
    }
  }
  return book;
}

CycleBook cycle_after(const CycleBook& cycle, const LadderState& state, const LadderAction& action,
                      LadderOutcome outcome, const LadderState& next, double sz_now,
                      const InstrumentRules& rules) {
  if (next.step < 1 || next.step > 3) return {sz_now, 0};
  if (outcome != LadderOutcome::filled || action.side != "buy") return cycle;
  CycleBook out = state.step == 0 ? CycleBook{action.unit_sz, 0} : cycle;
  out.held_lots += lots_of(action.size_text, rules).value_or(0);
  return out;
}

double cycle_contracts(const CycleBook& cycle, const InstrumentRules& rules) {
  const auto lot = parse_reply_decimal(rules.lot_sz);
  if (!lot) return 0;
  return round_to_tick(static_cast<double>(cycle.held_lots) * *lot, rules.lot_sz);
}

LadderAction sized_to_cycle(LadderAction action, const CycleBook& cycle,
                            const InstrumentRules& rules) {
  if (action.side != "sell" || cycle.held_lots <= 0) return action;
  if (lots_of(action.size_text, rules) == cycle.held_lots) return action;
  return with_size(std::move(action), cycle_contracts(cycle, rules), rules);
}

PendingDecision decide_pending(const std::string& inst, const LadderState& state,
                               const std::vector<PendingLookup>& pending) {
  PendingDecision out;
  out.state = state;
  for (const auto& p : pending) {
    const std::string what = "未决订单 " + id_label(p.order) + " (" +
                             ladder_action_label(p.order.order.action) + ", sz " +
                             p.order.order.sz + ")";
    OrderSettlement s;
    s.order_id = p.order.id;
    s.reply = p.reply;
    switch (p.answer) {
      case LookupAnswer::found:
        s.outcome = JournalOutcome::accepted;
        s.state = next_state(out.state, action_of(p.order.order), LadderOutcome::filled);
        s.cycle_end = cycle_end_when_filled(p.order.order.action);
        out.lines.push_back("对账 " + inst + ": " + what + " 交易所已受理，按成交记入，" +
                            state_text(s.state));
        break;
      case LookupAnswer::ended_unfilled:
        s.outcome = JournalOutcome::rejected;
        s.state = out.state;
        out.lines.push_back("对账 " + inst + ": " + what + " 已结束未成交，阶梯不动");
        break;
      case LookupAnswer::not_found:
        s.outcome = JournalOutcome::not_placed;
        s.state = out.state;
        out.lines.push_back("对账 " + inst + ": " + what + " 交易所不存在，记为未下达");
        break;
      case LookupAnswer::no_answer:
        out.unresolved = true;
        out.lines.push_back("对账 " + inst + ": " + what + " 查询无应答，暂停该交易对");
        continue;
    }
    out.state = s.state;
    out.settlements.push_back(std::move(s));
  }
  return out;
}

ReconcileDecision reconcile_ladder(const ReconcileInput& in) {
  ReconcileDecision out;
  out.state = in.state;
  // Known before any verdict: a held instrument released later goes on at its cycle's own size.
  out.cycle = cycle_book(out.state, in.cycle_orders, in.sz, in.rules);
  const std::string& inst = in.inst_id;

  long long hand_off_lots = 0;
  std::vector<const JournalHandOff*> still_waiting;
  for (const auto& h : in.hand_offs) {
    const std::string what = "止盈单 algoClOrdId " + h.hand_off.algo_client_id + " (sz " +
                             h.hand_off.sz + ", 触发价 " + h.hand_off.trigger_px + ")";
    switch (h.answer) {
      case HandOffAnswer::live:
        out.lines.push_back("对账 " + inst + ": " + what + " 仍在等待");
        break;
      case HandOffAnswer::no_answer:
        out.lines.push_back("对账 " + inst + ": " + what + " 查询无应答，仍按等待计");
        break;
      case HandOffAnswer::filled:
        out.hand_off_changes.push_back({h.hand_off.id, HandOffStatus::filled, h.reply});
        out.lines.push_back("对账 " + inst + ": " + what + " 已触发成交，记为已成交");
        out.hand_off_fills.push_back(out.lines.back());
        continue;
      case HandOffAnswer::ended:
      case HandOffAnswer::not_found:
        out.hand_off_changes.push_back({h.hand_off.id, HandOffStatus::gone, h.reply});
        out.lines.push_back("对账 " + inst + ": " + what + (h.answer == HandOffAnswer::ended
                                                               ? " 已取消或失败"
                                                               : " 交易所查无此单") +
                            "，其 " + h.hand_off.sz + " 张不再有止盈单保护");
        continue;
    }
    still_waiting.push_back(&h.hand_off);
    hand_off_lots += lots_of(h.hand_off.sz, in.rules).value_or(0);
  }

  if (in.state.step < 0 || in.state.step > 3) {
    // No rule of the ladder knows such a step: it would stop trading without a word.
    const std::string step = std::to_string(in.state.step);
    out.verdict = ReconcileVerdict::hold;
    out.hold_reason = "交易日志中的档位 " + step + " 无效";
    out.lines.push_back("暂停 " + inst + ": 交易日志中的档位 " + step +
                        " 不在 0-3 之间，该交易对不再下单");
    return out;
  }
  if (!in.long_position) {
    out.verdict = ReconcileVerdict::hold;
    out.hold_reason = "持仓查询无应答";
    out.lines.push_back("暂停 " + inst + ": 持仓查询无应答，无法对账，该交易对不下单");
    return out;
  }
  const auto position = lots_of(*in.long_position, in.rules);
  if (!position) {
    out.verdict = ReconcileVerdict::hold;
    out.hold_reason = "持仓无法读取: " + *in.long_position;
    out.lines.push_back("暂停 " + inst + ": 持仓 " + *in.long_position + " 无法读取，该交易对不下单");
    return out;
  }
  const long long held = out.cycle.held_lots;
  const long long accounted = held + hand_off_lots;
  const std::string pos_text = *in.long_position;
  const std::string acc_text = lots_text(accounted, in.rules);

  if (*position == accounted) {
    out.verdict = ReconcileVerdict::resume;
    out.lines.push_back("接续 " + inst + ": " + state_text(out.state) + "，交易所多仓 " + pos_text +
                        " 张与日志一致");
  } else if (*position > accounted) {
    out.verdict = ReconcileVerdict::resume;
    out.lines.push_back("接续 " + inst + ": " + state_text(out.state) + "，交易所多仓 " + pos_text +
                        " 张，日志只记 " + acc_text + " 张，多出的 " +
                        lots_text(*position - accounted, in.rules) + " 张不归阶梯管理");
  } else if (*position == 0) {
    out.verdict = ReconcileVerdict::closed_outside;
    out.state.step = 0;
    out.cycle = cycle_book(out.state, {}, in.sz, in.rules);
    // A take-profit order cannot outlive the position it would close.
    for (const auto* h : still_waiting)
      out.hand_off_changes.push_back({h->id, HandOffStatus::gone, "long position 0"});
    out.lines.push_back("对账 " + inst + ": 交易所无多仓，日志所记 " + acc_text +
                        " 张已在阶梯之外平仓（手动、止盈或强平），从状态0开始");
  } else {
    out.verdict = ReconcileVerdict::hold;
    out.hold_reason = "交易所多仓 " + pos_text + " 张少于日志所记 " + acc_text + " 张";
    out.lines.push_back("暂停 " + inst + ": 交易所多仓 " + pos_text + " 张少于日志所记 " + acc_text +
                        " 张（阶梯 " + lots_text(held, in.rules) + " 张，止盈单 " +
                        lots_text(hand_off_lots, in.rules) + " 张），该交易对不再下单");
  }
  return out;
}

PositionCheck check_running_position(const std::string& inst_id, const LadderState& state,
                                     const std::string& long_position, const CycleBook& cycle,
                                     const InstrumentRules& rules) {
  PositionCheck out;
  const long long held = state.step > 0 ? cycle.held_lots : 0;
  if (held == 0) return out;
  const auto position = lots_of(long_position, rules);
  if (!position || *position >= held) return out;
  if (*position == 0) {
    out.verdict = ReconcileVerdict::closed_outside;
    out.line = inst_id + ": 交易所多仓已为 0，本轮 (" + state_text(state) +
               ") 已在阶梯之外平仓，回到状态0，不再加仓";
  } else {
    out.verdict = ReconcileVerdict::hold;
    out.line = "暂停 " + inst_id + ": 交易所多仓 " + long_position + " 张少于阶梯所持 " +
               lots_text(held, rules) + " 张，该交易对不再下单";
  }
  return out;
}

}  // namespace korvane
