#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "korvane/engine/exchange_client.h"

namespace korvane::testing {

class FakeExchange;

// Makes the scripted fake answer market orders with `accepted` (as its standing reply) and
// positions as an exchange that filled each of those would: per instrument, the buys' sizes less
// the sells'. Orders answered otherwise (a queued refusal or failure) move nothing. For tests whose
// ladders run over several passes (each pass checks the ladder against the position).
void answer_positions_from_orders(FakeExchange& fake, nlohmann::json accepted);

// An exchange that keeps a long position per instrument from the orders it fills: a market buy adds
// its size, a market sell takes it away (refused with 51112 when the position is smaller, 51169 when
// there is none), a conditional sell waits until the price reaches its trigger and then sells.
// Orders and conditional orders can be looked up by their client ids. Sizes are kept as whole lots.
//
// With a state file, every call reads the book from it and writes it back (under a file lock), so a
// process killed at any point leaves the exchange as it was after its last call; a second process
// (the test, a restarted engine) sees the same book. Every order received is also recorded in
// the book, with the position it met.
class PositionExchange : public ExchangeClient {
 public:
  struct Instrument {
    std::string lot_sz = "0.01";
    std::string tick_sz = "0.001";
    std::vector<double> closes;  // oldest first; the last one is the price
  };

  explicit PositionExchange(std::filesystem::path state_file = {});

  // Setting up the book (before the engine runs, or between runs: "by hand" on the account).
  void add_instrument(const std::string& inst_id, Instrument instrument);
  void set_position(const std::string& inst_id, const std::string& contracts);
  void set_closes(const std::string& inst_id, std::vector<double> closes);
  // Each 1m candle read moves the price by a random step of about `step` (a fraction), from `seed`.
  void random_walk(std::uint64_t seed, double step);
  void cancel_algo(const std::string& algo_cl_ord_id);

  // Faults: lookups (order and conditional order) throw instead of answering.
  void set_lookups_fail(bool fail);
  // Named points of an order at the exchange: "received" before it is placed (the position has
  // not moved yet), "placed" after it was placed (and saved) and before its reply leaves.
  std::function<void(const std::string& point)> hook;

  // Reading the book.
  std::string position(const std::string& inst_id);  // contracts, number text
  long long position_lots(const std::string& inst_id);
  long long live_algo_lots(const std::string& inst_id);
  std::set<std::string> live_algo_ids(const std::string& inst_id);
  std::vector<nlohmann::json> orders_received();  // in the order they came
  std::size_t count(const std::string& op);      // calls of an operation in this process

  nlohmann::json set_leverage(const std::string& inst_id, int lever,
                              const std::string& mgn_mode) override;
  nlohmann::json get_max_size(const std::string& inst_id, const std::string& td_mode,
                              const std::string& ccy) override;
  nlohmann::json get_positions(const std::string& inst_type, const std::string& inst_id) override;
  nlohmann::json get_candles(const std::string& inst_id, const std::string& bar, int limit) override;
  nlohmann::json place_order(const OrderRequest& order) override;
  nlohmann::json place_algo_order(const AlgoOrderRequest& order) override;
  nlohmann::json get_balance(const std::string& ccy) override;
  nlohmann::json get_positions_history(const std::string& inst_type,
                                       const std::string& inst_id) override;
  nlohmann::json get_instruments(const std::string& inst_type, const std::string& inst_id) override;
  nlohmann::json get_order(const std::string& inst_id, const std::string& cl_ord_id) override;
  nlohmann::json get_algo_order(const std::string& algo_cl_ord_id) override;
  nlohmann::json get_history_candles(const std::string& inst_id, const std::string& bar,
                                     const std::string& after, int limit) override;
  nlohmann::json get_funding_rate_history(const std::string& inst_id, const std::string& after,
                                          int limit) override;

 private:
  // Runs `change` on the book (loaded from and saved to the state file when there is one).
  nlohmann::json with_book(const std::string& op, const std::function<nlohmann::json(nlohmann::json&)>& change,
                           bool save = true);
  void append_order(const nlohmann::json& line);

  std::filesystem::path state_file_;
  std::recursive_mutex mutex_;
  nlohmann::json book_;  // without a state file
  std::vector<nlohmann::json> orders_;
  std::vector<nlohmann::json> queued_lines_;  // recorded in the book when it is saved
  std::map<std::string, std::size_t> counts_;
};

}  // namespace korvane::testing
