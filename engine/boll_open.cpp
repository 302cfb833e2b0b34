// The engine's side of the ladder: candle reads, the evaluation pass and the orders it sends.
#include <chrono>
#include <exception>
#include <string>

#include "candles.h"
#include "failure_text.h"
#include "korvane_engine.h"
#include "ladder.h"

namespace korvane {

using nlohmann::json;

namespace {

constexpr std::chrono::milliseconds action_pause{2000};

json send_order(ExchangeClient& client, const std::string& inst_id, const LadderAction& action) {
  if (action.conditional) {
    AlgoOrderRequest order;
    order.inst_id = inst_id;
    order.td_mode = "cross";
    order.tag = ladder_order_tag;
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
  order.cl_ord_id = "";
  order.tag = ladder_order_tag;
  order.pos_side = "long";
  order.side = action.side;
  order.ord_type = "market";
  order.sz = action.size_text;
  return client.place_order(order);
}

// The reply as compact JSON. Invalid UTF-8 is replaced rather than thrown on: the order has been
// sent by now, and a failed log line must not keep the ladder from moving.
std::string reply_text(const json& reply) {
  return reply.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::optional<CandleTable> KorvaneEngine::update_kline(const std::string& symbol,
                                                       const std::string& period) {
  try {
    return parse_candle_reply(client_->get_candles(symbol, period, candle_limit));
  } catch (...) {
    log_info("update kline error " + what_of(std::current_exception()));
  }
  return std::nullopt;
}

LadderState KorvaneEngine::ladder(const std::string& inst_id) const {
  const auto it = ladders_.find(inst_id);
  return it == ladders_.end() ? LadderState{} : it->second;
}

bool KorvaneEngine::boll_open() {
  for (const auto& inst_id : trade_symbols_) {
    for (const auto& period : period_list) {
      if (!running_.load()) return false;
      try {
        const auto table = update_kline(inst_id, period);
        if (!table) continue;
        const auto snapshot = calc_indicators(*table);
        if (!snapshot) continue;
        // One ladder per instrument, so a cycle's buys, sells and prices stay on one instrument.
        LadderState& state = ladders_[inst_id];
        const auto action = decide_ladder(state, *snapshot, sz_, inst_id, period);
        if (!action) continue;

        log_info(action->first_line);
        // A throw here leaves the ladder where it was and skips the pause.
        const json reply = send_order(*client_, inst_id, *action);
        log_info(action->result_label + reply_text(reply));

        // The reply is not examined: a rejection moves the ladder as a fill would.
        switch (action->kind) {
          case LadderActionKind::buy1:
            state = action->next_state;
            break;
          case LadderActionKind::hand_off:
            state = action->next_state;
            update_position();
            print_usdt_total();
            break;
          default:
            update_position();
            state = action->next_state;
            break;
        }
        sleep_for(action_pause);
      } catch (...) {
        log_info("boll_open error symbol=" + inst_id + " period=" + period +
                 " err=" + what_of(std::current_exception()));
      }
    }
  }
  return false;
}

}  // namespace korvane
