// The polling loop and its stop.
#include <chrono>
#include <exception>

#include "engine_log.h"
#include "korvane/engine/failure_text.h"
#include "korvane/engine/korvane_engine.h"
#include "exchange_link.h"

namespace korvane {

namespace {

constexpr std::chrono::milliseconds kPollInterval{3000};

}  // namespace

void KorvaneEngine::start() {
  try {
    run_loop();
  } catch (...) {
    // Only a failure of the log itself gets here; the event goes without it.
    const std::string line = "start error " + what_of(std::current_exception());
    log_->raise(kEventEngineStopped, "", "账户 Korvane 因错误停止运行", line);
    throw;
  }
}

void KorvaneEngine::run_loop() {
  running_.store(true);
  // A stop that came before this line would have been overwritten by it: honour it now.
  // stop() raises stop_requested_ before clearing running_, so every interleaving ends stopped.
  if (stop_requested_.load()) running_.store(false);
  log_info("Korvane 策略开始运行");
  while (running_.load()) {
    const CallTally before = calls_->tally();
    try {
      sleep_for(kPollInterval);
      if (update_position()) boll_open();
    } catch (...) {
      log_info("start error " + what_of(std::current_exception()));
    }
    report_link(link_->after_pass(calls_->tally() - before));
    if (link_->lost_by_passes()) {
      log_->raise(kEventLinkLost, "",
                  "账户 OKX 连续 " + std::to_string(kSilentPassesBeforeLost) + " 轮无法连接",
                  gate_failure_line_);
    }
  }
  log_info("Korvane 策略已停止");
}

void KorvaneEngine::stop() {
  stop_requested_.store(true);
  running_.store(false);
}

}  // namespace korvane
