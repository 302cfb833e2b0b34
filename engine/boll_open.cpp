// The engine's side of the ladder: candle reads, the evaluation pass and the orders it sends.
#include <chrono>
#include <exception>
#include <string>

#include "korvane/engine/candles.h"
#include "korvane/engine/failure_text.h"
#include "korvane/engine/korvane_engine.h"
#include "korvane/engine/ladder.h"
#include "korvane/engine/okx_reply.h"
#include "korvane/engine/order_outcome.h"

namespace korvane {

using nlohmann::json;

namespace {

constexpr std::chrono::milliseconds action_pause{2000};
constexpr int lookup_attempts = 3;
constexpr std::chrono::milliseconds lookup_interval{1000};

json send_order(ExchangeClient& client, const std::string& inst_id, const LadderAction& action,
                const std::string& client_id) {
  if (action.conditional) {
    AlgoOrderRequest order;
    order.inst_id = inst_id;
    order.td_mode = "cross";
    order.tag = ladder_order_tag;
    order.algo_cl_ord_id = client_id;
    order.pos_side = "long";
    order.side = action.side;
    order.ord_type = "conditional";
    order.sz = action.size_text;
    order.tp_trigger_px = action.tp_trigger_px;
    order.tp_ord_px = "-1";
    return client.place_algo_order(order);
  }
  OrderRequest order;
  order.inst_id = inst_id;
  order.td_mode = "cross";
  order.cl_ord_id = client_id;
  order.tag = ladder_order_tag;
  order.pos_side = "long";
  order.side = action.side;
  order.ord_type = "market";
  order.sz = action.size_text;
  return client.place_order(order);
}

}  // namespace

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
    log_info("update kline error " + what_of(std::current_exception()));
  }
  return std::nullopt;
}

LadderState KorvaneEngine::ladder(const std::string& inst_id) const {
  const auto it = ladders_.find(inst_id);
  return it == ladders_.end() ? LadderState{} : it->second;
}

std::string KorvaneEngine::next_client_id() {
  // Letters and digits only, at most 32: "k" + milliseconds since the epoch, a random part and a
  // counter, all base 36, so ids stay unique across engines and restarts.
  static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  const auto base36 = [](unsigned long long v) {
    std::string out;
    do {
      out.insert(out.begin(), digits[v % 36]);
      v /= 36;
    } while (v > 0);
    return out;
  };
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  std::string random = base36(id_random_() % 2176782336ULL);  // 36^6
  random.insert(random.begin(), 6 - random.size(), '0');
  return "k" + base36(static_cast<unsigned long long>(ms)) + random + base36(++id_counter_);
}

void KorvaneEngine::execute_action(const std::string& inst_id, const std::string& period,
                                   LadderState& state, const LadderAction& action) {
  if (action.below_min_size) {
    log_throttled("minsz|" + inst_id, "下单数量低于最小值，未下单: " + inst_id + " sz " +
                                          action.size_text + " < minSz " +
                                          rules_.at(inst_id).min_sz);
    return;
  }
  auto move_ladder = [&] {
    // The ladder moves, and the account is read, in the order the ladder gives for the action.
    switch (action.kind) {
      case LadderActionKind::buy1:
        state = action.next_state;
        break;
      case LadderActionKind::hand_off:
        state = action.next_state;
        update_position();
        print_usdt_total();
        break;
      default:
        update_position();
        state = action.next_state;
        break;
    }
  };

  log_info(action.first_line);
  const std::string client_id = next_client_id();
  const std::string id_label = (action.conditional ? "algoClOrdId " : "clOrdId ") + client_id;
  bool have_reply = false;
  OrderOutcome outcome;
  try {
    const json reply = send_order(*client_, inst_id, action, client_id);
    have_reply = true;
    log_info(action.result_label + bounded_dump(reply));
    outcome = classify_order_reply(reply);
  } catch (...) {
    // No reply: the exchange may have the order. It is looked up, never sent again.
    log_info("boll_open error symbol=" + inst_id + " period=" + period + " err=" +
             what_of(std::current_exception()));
    outcome.kind = OrderOutcome::Kind::unknown;
  }

  // Only the auth (501xx) and rate-limit (50011) codes give a line here.
  report_refusal({{"code", outcome.code}, {"msg", outcome.msg}}, "order", inst_id);
  bool pause = true;
  switch (outcome.kind) {
    case OrderOutcome::Kind::accepted:
      move_ladder();
      break;
    case OrderOutcome::Kind::auth:
      break;  // its line is the refusal's
    case OrderOutcome::Kind::rejected:
    case OrderOutcome::Kind::no_position:
      log_info("订单被拒绝: sCode " + outcome.code + " sMsg " + outcome.msg);
      if (outcome.kind == OrderOutcome::Kind::no_position && action.side == "sell") {
        log_info("无多仓可平，本轮结束: " + inst_id);
        state.step = 0;
      }
      break;
    case OrderOutcome::Kind::unknown:
      switch (look_up_order(inst_id, action.conditional, client_id)) {
        case LookupAnswer::found:
          move_ladder();
          break;
        case LookupAnswer::ended_unfilled:
          log_info("订单未成交: " + inst_id + " " + id_label);
          break;
        case LookupAnswer::not_found:
          log_info("订单未下达: " + inst_id + " " + id_label);
          pause = have_reply;
          break;
        case LookupAnswer::no_answer:
          log_info("订单结果未知: " + inst_id + " " + id_label);
          pause = have_reply;
          break;
      }
      break;
  }
  if (pause) sleep_for(action_pause);
}

LookupAnswer KorvaneEngine::look_up_order(const std::string& inst_id, bool conditional,
                                          const std::string& client_id) {
  for (int attempt = 1; attempt <= lookup_attempts; ++attempt) {
    if (attempt > 1) sleep_for(lookup_interval);
    try {
      const json found = conditional ? client_->get_algo_order(client_id)
                                     : client_->get_order(inst_id, client_id);
      const LookupAnswer answer = classify_lookup_reply(found);
      if (answer == LookupAnswer::found || answer == LookupAnswer::ended_unfilled)
        log_info("订单查询结果: " + bounded_dump(found));
      if (answer != LookupAnswer::no_answer) return answer;
    } catch (...) {
      // No answer this time; ask again.
    }
  }
  return LookupAnswer::no_answer;
}

bool KorvaneEngine::boll_open() {
  for (const auto& inst_id : trade_symbols_) {
    if (unknown_instruments_.count(inst_id)) continue;
    // Rules that could not be read are asked for again before the instrument's evaluations.
    bool rules_known = rules_.count(inst_id) > 0;
    if (!rules_known && running_.load()) rules_known = load_rules(inst_id);
    if (unknown_instruments_.count(inst_id)) continue;
    for (const auto& period : period_list) {
      if (!running_.load()) return false;
      try {
        const auto table = update_kline(inst_id, period);
        if (!table) continue;
        const auto snapshot = calc_indicators(*table);
        if (!snapshot) continue;
        if (!rules_known) continue;  // no order until the instrument's grid is known
        // One ladder per instrument, so a cycle's buys, sells and prices stay on one instrument.
        LadderState& state = ladders_[inst_id];
        const auto action = decide_ladder(state, *snapshot, sz_, rules_.at(inst_id), period);
        if (!action) continue;
        execute_action(inst_id, period, state, *action);
      } catch (...) {
        log_info("boll_open error symbol=" + inst_id + " period=" + period +
                 " err=" + what_of(std::current_exception()));
      }
    }
  }
  return false;
}

}  // namespace korvane
