#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "korvane/engine/exchange_client.h"
#include "korvane/engine/instrument_rules.h"

namespace korvane::testing {

// One request as the engine made it: the operation and its fields under their OKX names
// ("instId", "sz", ...), all as text.
struct FakeCall {
  std::string op;
  nlohmann::json fields;
};

// A scripted exchange. Operations: "set_leverage", "max_size", "positions", "candles", "order",
// "algo_order", "balance", "positions_history", "instruments", "get_order", "get_algo_order",
// "history_candles", "funding_rate_history". Each call takes the next queued reply of its
// operation, else the operation's standing handler, else {"code":"0","msg":"","data":[]}
// ("instruments": instrument_reply for the asked id, so every instrument is known by default).
// A handler may throw ExchangeError to play a failed request. Thread-safe.
class FakeExchange : public ExchangeClient {
 public:
  using Handler = std::function<nlohmann::json(const nlohmann::json& fields)>;

  void on(const std::string& op, Handler handler);
  void always(const std::string& op, nlohmann::json reply);
  void fail(const std::string& op, std::string error_text);  // every call throws
  void queue(const std::string& op, Handler handler);
  void queue_reply(const std::string& op, nlohmann::json reply);
  void queue_failure(const std::string& op, std::string error_text);

  std::vector<FakeCall> calls() const;
  std::vector<FakeCall> calls(const std::string& op) const;
  std::size_t count(const std::string& op) const;
  void clear_calls();

  nlohmann::json set_leverage(const std::string& inst_id, int lever,
                              const std::string& mgn_mode) override;
  nlohmann::json get_max_size(const std::string& inst_id, const std::string& td_mode,
                              const std::string& ccy) override;
  nlohmann::json get_positions(const std::string& inst_type, const std::string& inst_id) override;
  nlohmann::json get_candles(const std::string& inst_id, const std::string& bar,
                             int limit) override;
  nlohmann::json place_order(const OrderRequest& order) override;
  nlohmann::json place_algo_order(const AlgoOrderRequest& order) override;
  nlohmann::json get_balance(const std::string& ccy) override;
  nlohmann::json get_positions_history(const std::string& inst_type,
                                       const std::string& inst_id) override;
  nlohmann::json get_instruments(const std::string& inst_type,
                                 const std::string& inst_id) override;
  nlohmann::json get_order(const std::string& inst_id, const std::string& cl_ord_id) override;
  nlohmann::json get_algo_order(const std::string& algo_cl_ord_id) override;
  nlohmann::json get_history_candles(const std::string& inst_id, const std::string& bar,
                                     const std::string& after, int limit) override;
  nlohmann::json get_funding_rate_history(const std::string& inst_id, const std::string& after,
                                          int limit) override;

 private:
  nlohmann::json call(const std::string& op, nlohmann::json fields);

  mutable std::mutex mutex_;
  std::map<std::string, Handler> handlers_;
  std::map<std::string, std::deque<Handler>> queued_;
  std::vector<FakeCall> calls_;
};

// An instruments reply whose one row gives `rules`.
nlohmann::json instrument_reply(const InstrumentRules& rules);
// The same with a live row of ctVal 0.01 BTC; the defaults fit the worked example: sizes on a
// 0.01 grid, triggers on a 0.001 grid.
nlohmann::json instrument_reply(const std::string& inst_id, const std::string& lot_sz = "0.01",
                                const std::string& min_sz = "0.01",
                                const std::string& tick_sz = "0.001");

// A candle reply as OKX sends it (newest first) for closes given oldest first.
nlohmann::json candle_reply(const std::vector<double>& closes_oldest_first);

// 200 closes ending 100.4, 100.0 around a 144-bar EMA of about 100.2, with bands wide enough that
// neither band term holds: the entry comes from the cross alone.
std::vector<double> cross_closes();
// 200 closes at `price`: no cross, no band touched.
std::vector<double> flat_closes(double price);

}  // namespace korvane::testing
