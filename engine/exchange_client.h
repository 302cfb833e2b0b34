#pragma once

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace korvane {

// A request that produced no reply object: no connection, a time-out, a body that is not JSON.
// Its text never holds a credential.
class ExchangeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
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
  std::string pos_side;
  std::string side;
  std::string ord_type;
  std::string sz;
  std::string tp_trigger_px;
  std::string tp_ord_px;
};

// The eight OKX operations the engine uses. Each returns the whole reply object ("code", "msg",
// "data"), whatever its code or HTTP status, and throws ExchangeError when there is none.
// Implementations must allow calls from two threads at once.
class ExchangeClient {
 public:
  virtual ~ExchangeClient() = default;

  virtual nlohmann::json set_leverage(const std::string& inst_id, int lever,
                                      const std::string& mgn_mode) = 0;
  virtual nlohmann::json get_max_size(const std::string& inst_id, const std::string& td_mode,
                                      const std::string& ccy) = 0;
  virtual nlohmann::json get_positions(const std::string& inst_type,
                                       const std::string& inst_id) = 0;
  virtual nlohmann::json get_candles(const std::string& inst_id, const std::string& bar,
                                     int limit) = 0;
  virtual nlohmann::json place_order(const OrderRequest& order) = 0;
  virtual nlohmann::json place_algo_order(const AlgoOrderRequest& order) = 0;
  virtual nlohmann::json get_balance(const std::string& ccy) = 0;
  virtual nlohmann::json get_positions_history(const std::string& inst_type,
                                               const std::string& inst_id) = 0;
};

}  // namespace korvane
