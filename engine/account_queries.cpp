// The account operations: start-up sizes, the loop's position gate, equity, the desk's position
// pane and the realised profit.
#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "korvane/engine/failure_text.h"
#include "korvane/engine/korvane_engine.h"
#include "korvane/engine/number_text.h"
#include "korvane/engine/decimal_text.h"
#include "korvane/engine/okx_reply.h"
#include "order_outcome.h"

namespace korvane {

using nlohmann::json;

namespace {

// Neumaier's compensated sum, in the order given.
double neumaier_sum(const std::vector<double>& values) {
  double sum = 0.0;
  double compensation = 0.0;
  for (const double x : values) {
    const double t = sum + x;
    if (std::fabs(sum) >= std::fabs(x))
      compensation += (sum - t) + x;
    else
      compensation += (x - t) + sum;
    sum = t;
  }
  return sum + compensation;
}

}  // namespace

std::optional<std::pair<double, double>> KorvaneEngine::query_trade_size(
    const std::string& inst_id, const std::string& mgn_mode, const std::string& ccy) {
  try {
    const json reply = client_->get_max_size(inst_id, mgn_mode, ccy);
    report_refusal(reply, "max_size", inst_id);
    const json* data = data_of(reply);
    if (data == nullptr || data->is_null() || data->empty()) return std::nullopt;
    const json& row = row_object(rows_of(*data).front());
    auto field = [&row](const char* name) {
      auto it = row.find(name);
      if (it == row.end()) throw std::runtime_error(std::string("missing field ") + name);
      return read_number(*it, name);
    };
    const double max_buy = field("maxBuy");
    const double max_sell = field("maxSell");
    return std::make_pair(max_buy, max_sell);
  } catch (...) {
    log_failure("get_trade_size error " + what_of(std::current_exception()), inst_id);
    return std::nullopt;
  }
}

std::pair<double, double> KorvaneEngine::get_trade_size(const std::string& inst_id,
                                                        const std::string& mgn_mode,
                                                        const std::string& ccy) {
  return query_trade_size(inst_id, mgn_mode, ccy).value_or(std::make_pair(0.0, 0.0));
}

void KorvaneEngine::update_size() {
  // The whole number 0 until a reply gives a figure; a failed or empty query sets it back.
  std::string last_max = "0";
  const std::string size_text = number_text(sz_);
  for (const auto& id : trade_symbols_) {
    const auto sizes = query_trade_size(id, "cross", "USDT");
    last_max = sizes ? number_text(sizes->first) : "0";
    auto entry = std::find_if(size_.begin(), size_.end(),
                              [&id](const auto& e) { return e.first == id; });
    if (entry == size_.end())
      size_.emplace_back(id, size_text);
    else
      entry->second = size_text;
  }
  log_info("最大下单数量：" + last_max);
}

bool KorvaneEngine::update_position() {
  if (trade_symbols_.empty()) return false;
  try {
    const json reply = client_->get_positions("SWAP", trade_symbols_.front());
    report_refusal(reply, "positions", trade_symbols_.front());
    if (!reply.is_object() || reply.empty()) return false;
    const json* data = data_of(reply);
    if (data == nullptr) return false;
    for (const json& item : rows_of(*data)) {
      const json& row = row_object(item);
      auto ccy = row.find("ccy");
      if (ccy == row.end() || !ccy->is_string() || ccy->get_ref<const std::string&>() != "USDT")
        continue;
      for (const char* name : {"pos", "avgPx", "upl", "uplRatio", "liqPx"}) {
        auto it = row.find(name);
        if (it == row.end() || it->is_null() || is_empty_text(*it)) continue;
        read_number(*it, name);
      }
    }
    return true;
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    gate_failure_line_ = "update position error " + what_of(error);
    log_failure(gate_failure_line_, trade_symbols_.front());
    return false;
  }
}

void KorvaneEngine::print_usdt_total(const std::string& ccy) {
  try {
    const json reply = client_->get_balance(ccy);
    report_refusal(reply, "balance", "");
    std::string figure = "0";
    if (const json* first = first_row(reply); first != nullptr) {
      if (auto it = first->find("totalEq"); it != first->end()) {
        figure = field_text(*it);
        if (it->is_string()) equity_ = parse_reply_decimal(figure);
      }
    }
    log_info("当前账户USDT权益：" + figure + " 连续亏损次数：" + std::to_string(loss_times_));
  } catch (...) {
    log_failure("print_usdt_total error " + what_of(std::current_exception()), "");
  }
}

std::optional<PositionSnapshot> KorvaneEngine::get_position_data() {
  if (trade_symbols_.empty()) return std::nullopt;
  const std::string& id = trade_symbols_.front();
  static const std::pair<const char*, const char*> kEntries[] = {
      {"盈亏平衡价 (bePx)", "bePx"},
      {"持仓数量 (pos)", "pos"},
      {"浮动盈亏 (upl)", "upl"},
      {"已实现盈亏 (realizedPnl)", "realizedPnl"},
      {"爆仓价格 (liqPx)", "liqPx"}};
  auto snapshot = [&](const json* row) {
    PositionSnapshot out{{"交易对", id}};
    for (const auto& [label, field] : kEntries) {
      std::string value = "0";
      if (row != nullptr) {
        if (auto it = row->find(field); it != row->end()) value = field_text(*it);
      }
      out.push_back({label, value});
    }
    return out;
  };
  try {
    const json reply = client_->get_positions("SWAP", id);
    report_refusal(reply, "positions", id);
    const json* data = data_of(reply);
    if (data == nullptr || !data->is_array() || data->empty()) return snapshot(nullptr);
    const json& row = row_object(data->front());
    return snapshot(&row);
  } catch (...) {
    log_failure("get_position_data error " + what_of(std::current_exception()), id);
    return snapshot(nullptr);
  }
}

void KorvaneEngine::get_pnl() {
  double total = 0.0;
  for (const auto& id : trade_symbols_) {
    try {
      const json reply = client_->get_positions_history("SWAP", id);
      // A refused query is a failure, never a profit of 0.
      if (const std::string code = reply_code(reply); !code.empty() && code != "0") {
        if (is_auth_code(code)) report_refusal(reply, "positions_history", id);
        const std::string msg = reply_msg(reply);
        throw std::runtime_error(msg.empty() ? code : code + " " + msg);
      }
      std::vector<double> pnls;
      if (const json* data = data_of(reply); data != nullptr) {
        for (const json& item : rows_of(*data)) {
          const json& row = row_object(item);
          auto it = row.find("realizedPnl");
          const bool absent = it == row.end() || it->is_null() || is_empty_text(*it);
          pnls.push_back(absent ? 0.0 : read_number(*it, "realizedPnl"));
        }
      }
      // No rows: the whole number 0; otherwise the double sum, "0.0" when it comes to zero.
      const double figure = pnls.empty() ? 0.0 : neumaier_sum(pnls);
      total += figure;
      log_info(id + " realized Pnl: " + (pnls.empty() ? std::string("0") : number_text(figure)));
    } catch (...) {
      log_failure("get_pnl error for " + id + ": " + what_of(std::current_exception()), id);
    }
  }
  log_info("Total realized Pnl: " + number_text(total));
  if (pnl_callback_) {
    try {
      pnl_callback_(total);
    } catch (...) {
    }
  }
}

}  // namespace korvane
