// Construction, the log and the start-up sequence.
#include "korvane_engine.h"

#include <spdlog/logger.h>

#include <cstdint>
#include <exception>
#include <thread>

#include "engine_log.h"
#include "failure_text.h"
#include "okx_rest_client.h"

namespace korvane {

KorvaneEngine::KorvaneEngine(std::string api_key, std::string secret_key, std::string passphrase,
                             std::vector<std::string> trade_symbols, double sz, int leverage,
                             std::function<void(const std::string&)> log_callback,
                             std::function<void(double)> pnl_callback, EngineOptions options)
    : trade_symbols_(std::move(trade_symbols)),
      sz_(sz),
      leverage_(leverage),
      log_callback_(std::move(log_callback)),
      pnl_callback_(std::move(pnl_callback)),
      client_(options.client ? std::move(options.client)
                             : std::make_shared<OkxRestClient>(
                                   std::move(api_key), std::move(secret_key),
                                   std::move(passphrase), default_okx_base_url())),
      sleep_(std::move(options.sleep)),
      log_dir_(options.log_dir.empty() ? log_dir_beside_program() : std::move(options.log_dir)) {
  logger_ = init_log();
  init_system();
  get_pnl();
}

KorvaneEngine::~KorvaneEngine() = default;

std::shared_ptr<spdlog::logger> KorvaneEngine::init_log() {
  // Channels are process-wide and found by name, like the engine's address; they are never
  // dropped, so a later engine at the same address reuses this one's channel and file.
  const std::string name = "Korvane_" + std::to_string(reinterpret_cast<std::uintptr_t>(this));
  return open_log_channel(name, log_dir_);
}

void KorvaneEngine::log_info(const std::string& message) {
  if (log_callback_) {
    try {
      log_callback_(message);
    } catch (...) {
    }
  }
  logger_->log(spdlog::source_loc{__FILE__, __LINE__, __func__}, spdlog::level::info, message);
}

void KorvaneEngine::sleep_for(std::chrono::milliseconds duration) {
  if (sleep_)
    sleep_(duration);
  else
    std::this_thread::sleep_for(duration);
}

void KorvaneEngine::init_system() {
  for (const auto& id : trade_symbols_) {
    try {
      client_->set_leverage(id, leverage_, "cross");
    } catch (...) {
      log_info("设置杠杆失败 " + id + ": " + what_of(std::current_exception()));
    }
  }
  update_size();
  std::string map_text = "{";
  for (std::size_t i = 0; i < size_.size(); ++i) {
    if (i > 0) map_text += ", ";
    map_text += "'" + size_[i].first + "': '" + size_[i].second + "'";
  }
  map_text += "}";
  log_info("下单数量：" + map_text);
  update_position();
  print_usdt_total();
}

}  // namespace korvane
