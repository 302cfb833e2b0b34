#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "korvane/engine/engine_events.h"
#include "korvane/engine/exchange_client.h"

namespace korvane {

// How many calls got a reply and how many went without one.
struct CallTally {
  unsigned long long replies = 0;
  unsigned long long silences = 0;  // no usable reply: not sent, no reply, or an unreadable one

  CallTally operator-(const CallTally& earlier) const {
    return {replies - earlier.replies, silences - earlier.silences};
  }
};

// An ExchangeClient that passes every call on and counts whether it got a reply. A refusal for
// the rate counts as a reply: the exchange answered. Any thread.
class CountingClient : public ExchangeClient {
 public:
  explicit CountingClient(std::shared_ptr<ExchangeClient> inner) : inner_(std::move(inner)) {}

  CallTally tally() const { return {replies_.load(), silences_.load()}; }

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
  template <typename Call>
  nlohmann::json counted(Call&& call);

  std::shared_ptr<ExchangeClient> inner_;
  std::atomic<unsigned long long> replies_{0};
  std::atomic<unsigned long long> silences_{0};
};

// Calls that went without a reply over this many passes in a row mean the exchange is lost (the
// status line and the "link_lost" event both follow it).
inline constexpr int kSilentPassesBeforeLost = 10;

// Whether the exchange answers, from the start-up's calls and then each pass's. It starts
// reachable; each method returns the link when it changes.
class LinkMonitor {
 public:
  // Lost when every call of the start-up went without a reply.
  std::optional<ExchangeLink> after_start_up(const CallTally& calls);
  // Lost after kSilentPassesBeforeLost passes in a row whose calls all went without a reply;
  // back after the first pass with a reply. A pass that made no call changes nothing.
  std::optional<ExchangeLink> after_pass(const CallTally& calls);
  // True after the pass that made the run of silent passes kSilentPassesBeforeLost long, whether
  // or not the link was already lost at the start-up: the moment the user is told.
  bool lost_by_passes() const { return lost_by_passes_; }

 private:
  std::optional<ExchangeLink> become(ExchangeLink link);

  ExchangeLink link_ = ExchangeLink::reachable;
  int silent_passes_ = 0;
  bool lost_by_passes_ = false;
};

}  // namespace korvane
