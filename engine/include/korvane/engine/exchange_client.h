#pragma once

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace korvane {

// A request that produced no reply object. Its text never holds a credential.
class ExchangeError : public std::runtime_error {
 public:
  enum class Kind {
    not_sent,          // failed before a byte of the request left (connect, resolve, signing)
    no_reply,          // sent, but no complete reply came back (time-out, connection dropped)
    unreadable_reply,  // a reply came, but it is not a JSON object
    rate_refused,      // refused for the rate (HTTP 429 or 50011) after the retries
  };
  // Kind no_reply by default: an order whose transport failed in an unknown way may be placed.
  explicit ExchangeError(const std::string& what, Kind kind = Kind::no_reply)
      : std::runtime_error(what), kind_(kind) {}
  Kind kind() const noexcept { return kind_; }
  // True when the exchange cannot have taken the request; an order may then be sent again.
  bool certainly_not_placed() const noexcept {
    return kind_ == Kind::not_sent || kind_ == Kind::rate_refused;
  }

 private:
  Kind kind_;
};

// POST /api/v5/trade/order. Fields go on the wire in this order.
struct OrderRequest {
  std::string inst_id;
  std::string td_mode;
  std::string cl_ord_id;
  std::string tag;
  std::string pos_side;
  std::string side;
  std::string ord_type;
  std::string sz;
};

// POST /api/v5/trade/order-algo. Fields go on the wire in this order.
struct AlgoOrderRequest {
  std::string inst_id;
  std::string td_mode;
  std::string tag;
  std::string algo_cl_ord_id;  // right after "tag"; letters and digits, at most 32
  std::string pos_side;
  std::string side;
  std::string ord_type;
  std::string sz;
  std::string tp_trigger_px;
  std::string tp_ord_px;
};

// The OKX operations the engine and the replay use. Each returns the whole reply object ("code", "msg",
// "data"), whatever its code or HTTP status, and throws ExchangeError when there is none.
// Implementations must allow calls from two threads at once.
class ExchangeClient {
 public:
  virtual ~ExchangeClient() = default;

  virtual nlohmann::json set_leverage(const std::string& inst_id, int lever,
                                      const std::string& mgn_mode) = 0;
  virtual nlohmann::json get_max_size(const std::string& inst_id, const std::string& td_mode,
                                      const std::string& ccy) = 0;
  // GET /api/v5/account/positions (instType, instId); an empty `inst_id` is left out of the
  // query, which asks for every open position of `inst_type`.
  virtual nlohmann::json get_positions(const std::string& inst_type,
                                       const std::string& inst_id) = 0;
  virtual nlohmann::json get_candles(const std::string& inst_id, const std::string& bar,
                                     int limit) = 0;
  virtual nlohmann::json place_order(const OrderRequest& order) = 0;
  virtual nlohmann::json place_algo_order(const AlgoOrderRequest& order) = 0;
  virtual nlohmann::json get_balance(const std::string& ccy) = 0;
  virtual nlohmann::json get_positions_history(const std::string& inst_type,
                                               const std::string& inst_id) = 0;

  // GET /api/v5/public/instruments (instType, instId): lotSz, minSz, tickSz, ctVal, state.
  virtual nlohmann::json get_instruments(const std::string& inst_type,
                                         const std::string& inst_id) = 0;
  // GET /api/v5/trade/order (instId, clOrdId): the lookup of a market order by its client id.
  virtual nlohmann::json get_order(const std::string& inst_id, const std::string& cl_ord_id) = 0;
  // GET /api/v5/trade/order-algo (algoClOrdId): the lookup of a conditional order.
  virtual nlohmann::json get_algo_order(const std::string& algo_cl_ord_id) = 0;
  // GET /api/v5/market/history-candles (instId, bar, after, limit); public, no key needed.
  // An empty `after` is left out of the query (the newest page).
  virtual nlohmann::json get_history_candles(const std::string& inst_id, const std::string& bar,
                                             const std::string& after, int limit) = 0;
  // GET /api/v5/public/funding-rate-history (instId, after, limit); public, no key needed.
  // Rows carry fundingRate, realizedRate, fundingTime, newest first; `after` is a fundingTime
  // and, when empty, is left out of the query (the newest page).
  virtual nlohmann::json get_funding_rate_history(const std::string& inst_id,
                                                  const std::string& after, int limit) = 0;
};

}  // namespace korvane
