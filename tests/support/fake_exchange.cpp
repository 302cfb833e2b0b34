#include "fake_exchange.h"

#include <utility>

#include "korvane/engine/number_text.h"

namespace korvane::testing {

using nlohmann::json;

void FakeExchange::on(const std::string& op, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[op] = std::move(handler);
}

void FakeExchange::always(const std::string& op, json reply) {
  on(op, [reply = std::move(reply)](const json&) { return reply; });
}

void FakeExchange::fail(const std::string& op, std::string error_text) {
  on(op, [text = std::move(error_text)](const json&) -> json { throw ExchangeError(text); });
}

void FakeExchange::queue(const std::string& op, Handler handler) {
  std::lock_guard lock(mutex_);
  queued_[op].push_back(std::move(handler));
}

void FakeExchange::queue_reply(const std::string& op, json reply) {
  queue(op, [reply = std::move(reply)](const json&) { return reply; });
}

void FakeExchange::queue_failure(const std::string& op, std::string error_text) {
  queue(op, [text = std::move(error_text)](const json&) -> json { throw ExchangeError(text); });
}

std::vector<FakeCall> FakeExchange::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<FakeCall> FakeExchange::calls(const std::string& op) const {
  std::lock_guard lock(mutex_);
  std::vector<FakeCall> out;
  for (const auto& c : calls_)
    if (c.op == op) out.push_back(c);
  return out;
}

std::size_t FakeExchange::count(const std::string& op) const { return calls(op).size(); }

void FakeExchange::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

json FakeExchange::call(const std::string& op, json fields) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back({op, fields});
    auto q = queued_.find(op);
    if (q != queued_.end() && !q->second.empty()) {
      handler = std::move(q->second.front());
      q->second.pop_front();
    } else if (auto h = handlers_.find(op); h != handlers_.end()) {
      handler = h->second;
    }
  }
  if (!handler) {
    // Every instrument is known unless a test says otherwise, so ladders can trade.
    if (op == "instruments") return instrument_reply(fields["instId"].get<std::string>());
    return json{{"code", "0"}, {"msg", ""}, {"data", json::array()}};
  }
  return handler(fields);
}

json FakeExchange::set_leverage(const std::string& inst_id, int lever,
                                const std::string& mgn_mode) {
  return call("set_leverage",
              {{"instId", inst_id}, {"lever", std::to_string(lever)}, {"mgnMode", mgn_mode}});
}

json FakeExchange::get_max_size(const std::string& inst_id, const std::string& td_mode,
                                const std::string& ccy) {
  return call("max_size", {{"instId", inst_id}, {"tdMode", td_mode}, {"ccy", ccy}});
}

json FakeExchange::get_positions(const std::string& inst_type, const std::string& inst_id) {
  return call("positions", {{"instType", inst_type}, {"instId", inst_id}});
}

json FakeExchange::get_candles(const std::string& inst_id, const std::string& bar, int limit) {
  return call("candles", {{"instId", inst_id}, {"bar", bar}, {"limit", std::to_string(limit)}});
}

json FakeExchange::place_order(const OrderRequest& o) {
  return call("order", {{"instId", o.inst_id},
                        {"tdMode", o.td_mode},
                        {"clOrdId", o.cl_ord_id},
                        {"tag", o.tag},
                        {"posSide", o.pos_side},
                        {"side", o.side},
                        {"ordType", o.ord_type},
                        {"sz", o.sz}});
}

json FakeExchange::place_algo_order(const AlgoOrderRequest& o) {
  return call("algo_order", {{"instId", o.inst_id},
                             {"tdMode", o.td_mode},
                             {"tag", o.tag},
                             {"algoClOrdId", o.algo_cl_ord_id},
                             {"posSide", o.pos_side},
                             {"side", o.side},
                             {"ordType", o.ord_type},
                             {"sz", o.sz},
                             {"tpTriggerPx", o.tp_trigger_px},
                             {"tpOrdPx", o.tp_ord_px}});
}

json FakeExchange::get_balance(const std::string& ccy) { return call("balance", {{"ccy", ccy}}); }

json FakeExchange::get_positions_history(const std::string& inst_type,
                                         const std::string& inst_id) {
  return call("positions_history", {{"instType", inst_type}, {"instId", inst_id}});
}

json FakeExchange::get_instruments(const std::string& inst_type, const std::string& inst_id) {
  return call("instruments", {{"instType", inst_type}, {"instId", inst_id}});
}

json FakeExchange::get_order(const std::string& inst_id, const std::string& cl_ord_id) {
  return call("get_order", {{"instId", inst_id}, {"clOrdId", cl_ord_id}});
}

json FakeExchange::get_algo_order(const std::string& algo_cl_ord_id) {
  return call("get_algo_order", {{"algoClOrdId", algo_cl_ord_id}});
}

json FakeExchange::get_history_candles(const std::string& inst_id, const std::string& bar,
                                       const std::string& after, int limit) {
  return call("history_candles",
              {{"instId", inst_id}, {"bar", bar}, {"after", after}, {"limit", std::to_string(limit)}});
}

json FakeExchange::get_funding_rate_history(const std::string& inst_id, const std::string& after,
                                            int limit) {
  return call("funding_rate_history",
              {{"instId", inst_id}, {"after", after}, {"limit", std::to_string(limit)}});
}

json instrument_reply(const InstrumentRules& r) {
  json row = {{"instType", "SWAP"},
              {"instId", r.inst_id},
              {"ctVal", r.ct_val},
              {"ctValCcy", r.ct_val_ccy},
              {"settleCcy", "USDT"},
              {"lotSz", r.lot_sz},
              {"minSz", r.min_sz},
              {"tickSz", r.tick_sz},
              {"state", r.state}};
  if (!r.lever.empty()) row["lever"] = r.lever;
  return json{{"code", "0"}, {"msg", ""}, {"data", json::array({std::move(row)})}};
}

json instrument_reply(const std::string& inst_id, const std::string& lot_sz,
                      const std::string& min_sz, const std::string& tick_sz) {
  return instrument_reply({inst_id, lot_sz, min_sz, tick_sz, "0.01", "BTC", "live"});
}

json candle_reply(const std::vector<double>& closes_oldest_first) {
  json data = json::array();
  constexpr long long kStepMs = 60000;
  constexpr long long kFirstOpenMs = 1700000000000LL;
  const std::size_t n = closes_oldest_first.size();
  for (std::size_t i = n; i-- > 0;) {
    const std::string c = number_text(closes_oldest_first[i]);
    data.push_back(json::array({std::to_string(kFirstOpenMs + static_cast<long long>(i) * kStepMs), c, c, c,
                                c, "10", "0.1", "1000", i + 1 == n ? "0" : "1"}));
  }
  return json{{"code", "0"}, {"msg", ""}, {"data", data}};
}

std::vector<double> cross_closes() {
  std::vector<double> closes;
  for (int i = 0; i < 198; ++i) closes.push_back(i % 2 == 0 ? 99.6 : 100.8);
  closes.push_back(100.4);
  closes.push_back(100.0);
  return closes;
}

std::vector<double> flat_closes(double price) { return std::vector<double>(200, price); }

}  // namespace korvane::testing
