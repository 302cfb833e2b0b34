#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "candles.h"
#include "exchange_client.h"
#include "ladder.h"
#include "program_folder.h"

namespace spdlog {
class logger;
}

namespace korvane {

// One labelled line of the desk's position pane.
struct PositionEntry {
  std::string label;
  std::string value;  // the reply's text as received, or "0"
};
using PositionSnapshot = std::vector<PositionEntry>;  // six entries, in display order

using SleepFunction = std::function<void(std::chrono::milliseconds)>;

// What tests replace.
struct EngineOptions {
  std::shared_ptr<ExchangeClient> client;  // null: live OkxRestClient on the build's base URL
  SleepFunction sleep;                     // null: std::this_thread::sleep_for
  std::filesystem::path log_dir;           // empty: log_dir_beside_program()
};

// One trading run: one credential, one list of instruments, one size, one leverage.
// Held by std::shared_ptr: the desk and the engine's thread share it.
class KorvaneEngine {
 public:
  KorvaneEngine(std::string api_key, std::string secret_key, std::string passphrase,
                std::vector<std::string> trade_symbols, double sz, int leverage,
                std::function<void(const std::string&)> log_callback,
                std::function<void(double)> pnl_callback, EngineOptions options = {});
  ~KorvaneEngine();
  KorvaneEngine(const KorvaneEngine&) = delete;
  KorvaneEngine& operator=(const KorvaneEngine&) = delete;

  void log_info(const std::string& message);

  void update_size();
  std::pair<double, double> get_trade_size(const std::string& inst_id,
                                           const std::string& mgn_mode = "cross",
                                           const std::string& ccy = "USDT");
  bool update_position();
  void print_usdt_total(const std::string& ccy = "USDT");
  std::optional<PositionSnapshot> get_position_data();
  void get_pnl();

  std::optional<CandleTable> update_kline(const std::string& symbol = "BTC-USDT-SWAP",
                                          const std::string& period = "1m");
  bool boll_open();

  void start();
  void stop();
  bool running() const { return running_.load(); }

  const std::vector<std::string>& trade_symbols() const { return trade_symbols_; }
  double sz() const { return sz_; }
  int leverage() const { return leverage_; }
  int loss_times() const { return loss_times_; }
  // The ladder of one instrument (state 0 with zero prices until it first moves).
  LadderState ladder(const std::string& inst_id) const;

 private:
  std::shared_ptr<spdlog::logger> init_log();
  void init_system();
  void sleep_for(std::chrono::milliseconds duration);
  // get_trade_size that tells "no figure" (a failure, no row) apart from a reply's 0.
  std::optional<std::pair<double, double>> query_trade_size(const std::string& inst_id,
                                                            const std::string& mgn_mode,
                                                            const std::string& ccy);

  std::vector<std::string> trade_symbols_;
  double sz_;
  int leverage_;
  std::function<void(const std::string&)> log_callback_;
  std::function<void(double)> pnl_callback_;
  std::shared_ptr<ExchangeClient> client_;
  SleepFunction sleep_;
  std::filesystem::path log_dir_;

  std::vector<std::pair<std::string, std::string>> size_;  // insertion order kept
  int loss_times_ = 0;
  std::map<std::string, LadderState> ladders_;  // engine thread only
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_requested_{false};
  std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace korvane
