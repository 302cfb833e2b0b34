#include "exchange_link.h"

#include <utility>

namespace korvane {

using nlohmann::json;

template <typename Call>
json CountingClient::counted(Call&& call) {
  try {
    json reply = std::forward<Call>(call)();
    ++replies_;
    return reply;
  } catch (const ExchangeError& e) {
    if (e.kind() == ExchangeError::Kind::rate_refused)
      ++replies_;
    else
      ++silences_;
    throw;
  }
}

json CountingClient::set_leverage(const std::string& inst_id, int lever,
                                  const std::string& mgn_mode) {
  return counted([&] { return inner_->set_leverage(inst_id, lever, mgn_mode); });
}

json CountingClient::get_max_size(const std::string& inst_id, const std::string& td_mode,
                                  const std::string& ccy) {
  return counted([&] { return inner_->get_max_size(inst_id, td_mode, ccy); });
}

json CountingClient::get_positions(const std::string& inst_type, const std::string& inst_id) {
  return counted([&] { return inner_->get_positions(inst_type, inst_id); });
}

json CountingClient::get_candles(const std::string& inst_id, const std::string& bar, int limit) {
  return counted([&] { return inner_->get_candles(inst_id, bar, limit); });
}

json CountingClient::place_order(const OrderRequest& order) {
  return counted([&] { return inner_->place_order(order); });
}

json CountingClient::place_algo_order(const AlgoOrderRequest& order) {
  return counted([&] { return inner_->place_algo_order(order); });
}

json CountingClient::get_balance(const std::string& ccy) {
  return counted([&] { return inner_->get_balance(ccy); });
}

json CountingClient::get_positions_history(const std::string& inst_type,
                                           const std::string& inst_id) {
  return counted([&] { return inner_->get_positions_history(inst_type, inst_id); });
}

json CountingClient::get_instruments(const std::string& inst_type, const std::string& inst_id) {
  return counted([&] { return inner_->get_instruments(inst_type, inst_id); });
}

json CountingClient::get_order(const std::string& inst_id, const std::string& cl_ord_id) {
  return counted([&] { return inner_->get_order(inst_id, cl_ord_id); });
}

json CountingClient::get_algo_order(const std::string& algo_cl_ord_id) {
  return counted([&] { return inner_->get_algo_order(algo_cl_ord_id); });
}

json CountingClient::get_history_candles(const std::string& inst_id, const std::string& bar,
                                         const std::string& after, int limit) {
  return counted([&] { return inner_->get_history_candles(inst_id, bar, after, limit); });
}

json CountingClient::get_funding_rate_history(const std::string& inst_id, const std::string& after,
                                              int limit) {
  return counted([&] { return inner_->get_funding_rate_history(inst_id, after, limit); });
}

std::optional<ExchangeLink> LinkMonitor::after_start_up(const CallTally& calls) {
  if (calls.replies == 0 && calls.silences > 0) return become(ExchangeLink::unreachable);
  return std::nullopt;
}

std::optional<ExchangeLink> LinkMonitor::after_pass(const CallTally& calls) {
  lost_by_passes_ = false;
  if (calls.replies > 0) {
    silent_passes_ = 0;
    return become(ExchangeLink::reachable);
  }
  if (calls.silences == 0) return std::nullopt;
  lost_by_passes_ = ++silent_passes_ == kSilentPassesBeforeLost;
  if (silent_passes_ >= kSilentPassesBeforeLost) return become(ExchangeLink::unreachable);
  return std::nullopt;
}

std::optional<ExchangeLink> LinkMonitor::become(ExchangeLink link) {
  if (link == link_) return std::nullopt;
  link_ = link;
  return link;
}

}  // namespace korvane
