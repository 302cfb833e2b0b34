// The order path: one decision of the ladder from its first line to the pause after it.
#include "order_executor.h"

#include <cmath>
#include <exception>
#include <thread>
#include <utility>

#include "korvane/engine/decimal_text.h"
#include "korvane/engine/failure_text.h"
#include "korvane/engine/number_text.h"
#include "korvane/engine/okx_reply.h"

namespace korvane {

using nlohmann::json;

namespace {

constexpr std::chrono::milliseconds kActionPause{2000};
constexpr int kLookupAttempts = 3;
constexpr std::chrono::milliseconds kLookupInterval{1000};

// "预计盈利 1.5 USDT (+0.6%)" at the decision's price; without a contract value, the percentage.
std::string cycle_profit_text(const LadderState& state, const LadderAction& action,
                              const InstrumentRules& rules) {
  const double cost = cost_price(state);
  if (!(cost > 0) || !(action.price > 0)) return "";
  const double gain = (action.price - cost) / cost;
  const std::string percent = number_text(std::round(gain * 10000) / 100) + "%";
  const auto size = parse_reply_decimal(action.size_text);
  const auto ct_val = parse_reply_decimal(rules.ct_val);
  if (!size || !ct_val) return "，预计 " + percent;
  const double profit = (action.price - cost) * *size * *ct_val;
  return "，预计盈利 " + number_text(std::round(profit * 100) / 100) + " USDT (" + percent + ")";
}

}  // namespace

std::string PreparedOrder::id_label() const {
  return (conditional() ? "algoClOrdId " : "clOrdId ") + client_id;
}

Settlement settle(const LadderState& state, const LadderAction& action, const PreparedOrder& order,
                  const OrderReport& report) {
  using Fate = OrderReport::Fate;
  Settlement s;
  const std::string which = order.inst_id + " " + order.id_label();
  switch (report.fate) {
    case Fate::accepted:
    case Fate::found:
      s.outcome = LadderOutcome::filled;
      break;
    case Fate::refused:
      break;  // its line is the refusal's
    case Fate::rejected:
    case Fate::no_position:
      s.lines.push_back("订单被拒绝: sCode " + report.code + " sMsg " + report.msg);
      if (report.fate == Fate::no_position) {
        s.outcome = LadderOutcome::no_position;
        if (action.side == "sell") s.lines.push_back("无多仓可平，本轮结束: " + order.inst_id);
      }
      break;
    case Fate::ended_unfilled:
      s.lines.push_back("订单未成交: " + which);
      break;
    case Fate::not_placed:
      s.lines.push_back("订单未下达: " + which);
      s.pause = report.have_reply;
      break;
    case Fate::unknown:
      s.lines.push_back("订单结果未知: " + which);
      s.pause = report.have_reply;
      break;
  }
  s.next = next_state(state, action, s.outcome);
  return s;
}

OrderExecutor::OrderExecutor(ExchangeClient& client, EngineLog& log, bool demo, Sleep sleep,
                             AccountReads account)
    : client_(client),
      log_(log),
      demo_(demo),
      sleep_(std::move(sleep)),
      account_(std::move(account)),
      id_random_(std::random_device{}()) {}

NewOrder journal_row(const PreparedOrder& order, const LadderState& state, const LadderAction& action) {
  NewOrder row;
  row.client_id = order.client_id;
  row.inst_id = order.inst_id;
  row.action = action.kind;
  row.side = action.side;
  row.units = action.units;
  row.sz = action.size_text;
  row.trigger_px = action.tp_trigger_px;
  row.unit_sz = action.unit_sz;
  row.state = state;
  row.filled_state = next_state(state, action, LadderOutcome::filled);
  return row;
}

JournalOutcome journal_outcome(const OrderReport& report) {
  using Fate = OrderReport::Fate;
  switch (report.fate) {
    case Fate::accepted:
    case Fate::found:
      return JournalOutcome::accepted;
    case Fate::refused:
    case Fate::rejected:
    case Fate::no_position:
    case Fate::ended_unfilled:
      return JournalOutcome::rejected;
    case Fate::not_placed:
      return JournalOutcome::not_placed;
    case Fate::unknown:
      break;
  }
  return JournalOutcome::pending;
}

CycleEnd cycle_end(const LadderAction& action, LadderOutcome outcome) {
  if (action.side != "sell") return CycleEnd::none;
  switch (outcome) {
    case LadderOutcome::filled:
      return action.kind == LadderActionKind::hand_off ? CycleEnd::handed_off : CycleEnd::sold;
    case LadderOutcome::no_position:
      return CycleEnd::closed_outside;
    case LadderOutcome::not_filled:
      break;
  }
  return CycleEnd::none;
}

void OrderExecutor::set_journal(OrderJournal journal) { journal_ = std::move(journal); }

void OrderExecutor::at(const std::string& point) const {
  if (journal_.hook) journal_.hook(point);
}

LadderState OrderExecutor::execute(const std::string& inst_id, const std::string& period,
                                   const LadderState& state, const LadderAction& action,
                                   const InstrumentRules& rules) {
  if (action.below_min_size) {
    log_.throttled("minsz|" + inst_id, "下单数量低于最小值，未下单: " + inst_id + " sz " +
                                           action.size_text + " < minSz " + rules.min_sz);
    last_outcome_ = LadderOutcome::not_filled;
    return next_state(state, action, LadderOutcome::not_filled);
  }
  log_.info(action.first_line);
  const PreparedOrder order = prepare(inst_id, action);
  // Write ahead: the row, with its client id, is committed before a byte of the order leaves.
  std::optional<std::int64_t> row;
  at("order.before_record");
  if (journal_.journal) {
    if (!journal_.gate->begin_order(journal_.ticket)) {
      log_.info("新的运行已接管交易日志，本运行不再下单: " + inst_id + " " + order.id_label());
      return state;
    }
    try {
      row = journal_.journal->record_order(journal_row(order, state, action));
    } catch (const JournalError& e) {
      journal_.gate->end_order();
      log_.info("交易日志写入失败，未下单: " + inst_id + " " + order.id_label() + ": " + e.what());
      if (journal_.failed) journal_.failed(e);
      return state;
    } catch (const std::exception& e) {
      journal_.gate->end_order();
      log_.info("交易日志写入失败，未下单: " + inst_id + " " + order.id_label() + ": " + e.what());
      if (journal_.hold) journal_.hold(inst_id, "交易日志写入失败");
      return state;
    }
  }
  at("order.before_send");
  const OrderReport report = send(order, action, period);
  const Settlement settled = settle(state, action, order, report);
  last_outcome_ = settled.outcome;
  std::optional<std::string> hold;
  if (row) hold = record_outcome(*row, order, action, report, settled);
  for (const auto& line : settled.lines) log_.info(line);
  raise_events(inst_id, state, action, report, settled, rules);
  if (hold && journal_.hold) journal_.hold(inst_id, *hold);
  if (settled.outcome == LadderOutcome::filled) read_account(action);
  if (settled.pause) sleep_for(kActionPause);
  return settled.next;
}

std::optional<std::string> OrderExecutor::record_outcome(std::int64_t row, const PreparedOrder& order,
                                                         const LadderAction& action,
                                                         const OrderReport& report,
                                                         const Settlement& settled) {
  at("order.before_settle");
  std::optional<std::string> hold;
  if (report.fate == OrderReport::Fate::unknown) {
    // The row stays pending: the next start looks the order up before this ladder moves again.
    hold = "订单 " + order.id_label() + " 结果未知";
  } else {
    const OrderSettlement settlement{row, journal_outcome(report), report.reply, settled.next,
                                     cycle_end(action, settled.outcome)};
    try {
      journal_.journal->settle_order(settlement);
    } catch (const JournalError& e) {
      // Written when the journal takes writes again; until then nothing more is sent.
      log_.info("交易日志写入失败: " + order.inst_id + " " + order.id_label() + ": " + e.what());
      unsaved_.push_back(settlement);
      if (journal_.failed) journal_.failed(e);
    } catch (const std::exception& e) {
      log_.info("交易日志写入失败: " + order.inst_id + " " + order.id_label() + ": " + e.what());
      hold = "交易日志写入失败";
    }
  }
  journal_.gate->end_order();
  return hold;
}

PreparedOrder OrderExecutor::prepare(const std::string& inst_id, const LadderAction& action) {
  PreparedOrder order;
  order.inst_id = inst_id;
  order.client_id = next_client_id();
  if (action.conditional) {
    AlgoOrderRequest algo;
    algo.inst_id = inst_id;
    algo.td_mode = "cross";
    algo.tag = kLadderOrderTag;
    algo.algo_cl_ord_id = order.client_id;
    algo.pos_side = "long";
    algo.side = action.side;
    algo.ord_type = "conditional";
    algo.sz = action.order_sz;
    algo.tp_trigger_px = action.order_tp_trigger_px;
    algo.tp_ord_px = "-1";
    order.request = std::move(algo);
  } else {
    OrderRequest market;
    market.inst_id = inst_id;
    market.td_mode = "cross";
    market.cl_ord_id = order.client_id;
    market.tag = kLadderOrderTag;
    market.pos_side = "long";
    market.side = action.side;
    market.ord_type = "market";
    market.sz = action.order_sz;
    order.request = std::move(market);
  }
  return order;
}

OrderReport OrderExecutor::send(const PreparedOrder& order, const LadderAction& action,
                                const std::string& period) {
  using Fate = OrderReport::Fate;
  OrderReport report;
  OrderOutcome outcome;
  const auto failure_line = [&] {
    log_.failure("boll_open error symbol=" + order.inst_id + " period=" + period + " err=" +
                     what_of(std::current_exception()),
                 order.inst_id);
  };
  try {
    const json reply = order.conditional()
                           ? client_.place_algo_order(std::get<AlgoOrderRequest>(order.request))
                           : client_.place_order(std::get<OrderRequest>(order.request));
    report.have_reply = true;
    report.reply = bounded_dump(reply);
    log_.info(action.result_label + report.reply);
    outcome = classify_order_reply(reply);
  } catch (const ExchangeError& e) {
    failure_line();
    // Refused before it left, or for the rate: the exchange cannot have it.
    if (e.certainly_not_placed()) {
      report.fate = Fate::not_placed;
      return report;
    }
    outcome.kind = OrderOutcome::Kind::unknown;
  } catch (...) {
    // No reply: the exchange may have the order. It is looked up, never sent again.
    failure_line();
    outcome.kind = OrderOutcome::Kind::unknown;
  }

  // Only the auth (501xx) and rate-limit (50011) codes give a line here.
  report_refusal(log_, demo_, {{"code", outcome.code}, {"msg", outcome.msg}}, "order",
                 order.inst_id);
  report.code = outcome.code;
  report.msg = outcome.msg;
  switch (outcome.kind) {
    case OrderOutcome::Kind::accepted:
      report.fate = Fate::accepted;
      break;
    case OrderOutcome::Kind::auth:
      report.fate = Fate::refused;
      break;
    case OrderOutcome::Kind::rejected:
      report.fate = Fate::rejected;
      break;
    case OrderOutcome::Kind::no_position:
      report.fate = Fate::no_position;
      break;
    case OrderOutcome::Kind::unknown:
      switch (look_up(order, report.reply)) {
        case LookupAnswer::found:
          report.fate = Fate::found;
          break;
        case LookupAnswer::ended_unfilled:
          report.fate = Fate::ended_unfilled;
          break;
        case LookupAnswer::not_found:
          report.fate = Fate::not_placed;
          break;
        case LookupAnswer::no_answer:
          report.fate = Fate::unknown;
          break;
      }
      break;
  }
  return report;
}

LookupAnswer OrderExecutor::look_up(const PreparedOrder& order, std::string& reply) {
  for (int attempt = 1; attempt <= kLookupAttempts; ++attempt) {
    if (attempt > 1) sleep_for(kLookupInterval);
    const LookupAnswer answer = look_up_once(order.inst_id, order.conditional(), order.client_id, reply);
    if (answer == LookupAnswer::found || answer == LookupAnswer::ended_unfilled)
      log_.info("订单查询结果: " + reply);
    if (answer != LookupAnswer::no_answer) return answer;
  }
  return LookupAnswer::no_answer;
}

void OrderExecutor::save_unsaved() {
  while (!unsaved_.empty()) {
    // False: a newer run of this process settled the row first; its outcome stands.
    journal_.journal->settle_order(unsaved_.front());
    unsaved_.erase(unsaved_.begin());
  }
}

LookupAnswer OrderExecutor::look_up_once(const std::string& inst_id, bool conditional,
                                         const std::string& client_id, std::string& reply) {
  try {
    const json found = conditional ? client_.get_algo_order(client_id)
                                   : client_.get_order(inst_id, client_id);
    const LookupAnswer answer = classify_lookup_reply(found);
    if (answer != LookupAnswer::no_answer) reply = bounded_dump(found);
    return answer;
  } catch (...) {
    return LookupAnswer::no_answer;  // no answer this time
  }
}

void OrderExecutor::raise_events(const std::string& inst_id, const LadderState& state,
                                 const LadderAction& action, const OrderReport& report,
                                 const Settlement& settled, const InstrumentRules& rules) {
  using Fate = OrderReport::Fate;
  // The line an event came from: the order's own outcome line, else its first line.
  const std::string& line = settled.lines.empty() ? action.first_line : settled.lines.front();
  const std::string what = ladder_action_label(action.kind);

  int& rejections = rejections_in_a_row_[{inst_id, action.kind}];
  rejections = report.fate == Fate::rejected ? rejections + 1 : 0;
  if (rejections == kRejectionsForEvent) {
    rejections = 0;
    log_.raise(kEventRepeatedRejection, inst_id,
               inst_id + " " + what + " 连续 " + std::to_string(kRejectionsForEvent) +
                   " 次被拒绝 (sCode " + report.code + ")",
               line);
  }
  if (report.fate == Fate::unknown) {
    log_.raise(kEventOrderUnknown, inst_id, inst_id + " " + what + " 订单结果未知，请到交易所核对",
               line);
  }
  if (settled.outcome != LadderOutcome::filled) return;
  switch (action.kind) {
    case LadderActionKind::buy3:
      log_.raise(kEventLastRung, inst_id, inst_id + " 已加仓到最后一档 (开多3)", line);
      break;
    case LadderActionKind::hand_off:
      log_.raise(kEventHandoffPlaced, inst_id,
                 inst_id + " 已挂出算法单止盈，触发价 " + action.tp_trigger_px, line);
      break;
    case LadderActionKind::sell1:
    case LadderActionKind::sell2:
    case LadderActionKind::sell3:
      log_.raise(kEventCycleClosed, inst_id,
                 inst_id + " 本轮已平仓 (" + what + ")" + cycle_profit_text(state, action, rules),
                 line);
      break;
    default:
      break;
  }
}

void OrderExecutor::read_account(const LadderAction& action) {
  switch (action.kind) {
    case LadderActionKind::buy1:
      break;
    case LadderActionKind::hand_off:
      if (account_.position) account_.position();
      if (account_.equity) account_.equity();
      break;
    default:
      if (account_.position) account_.position();
      break;
  }
}

std::string OrderExecutor::next_client_id() {
  // Letters and digits only, at most 32: "k" + milliseconds since the epoch, a random part and a
  // counter, all base 36, so ids stay unique across engines and restarts.
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  const auto base36 = [](unsigned long long v) {
    std::string out;
    do {
      out.insert(out.begin(), kDigits[v % 36]);
      v /= 36;
    } while (v > 0);
    return out;
  };
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  constexpr std::size_t kRandomDigits = 6;
  constexpr unsigned long long kRandomSpan = 2176782336ULL;  // 36^6
  std::string random = base36(id_random_() % kRandomSpan);
  random.insert(random.begin(), kRandomDigits - random.size(), '0');
  return "k" + base36(static_cast<unsigned long long>(ms)) + random + base36(++id_counter_);
}

void OrderExecutor::sleep_for(std::chrono::milliseconds duration) {
  if (sleep_)
    sleep_(duration);
  else
    std::this_thread::sleep_for(duration);
}

}  // namespace korvane
