// The polling loop and its stop.
#include <chrono>
#include <exception>

#include "korvane/engine/failure_text.h"
#include "korvane/engine/korvane_engine.h"

namespace korvane {

void KorvaneEngine::start() {
  running_.store(true);
  // A stop that came before this line would have been overwritten by it: honour it now.
  // stop() raises stop_requested_ before clearing running_, so every interleaving ends stopped.
  if (stop_requested_.load()) running_.store(false);
  log_info("Korvane 策略开始运行");
  while (running_.load()) {
    try {
      sleep_for(std::chrono::milliseconds(3000));
      if (!update_position()) continue;
      boll_open();
    } catch (...) {
      log_info("start error " + what_of(std::current_exception()));
    }
  }
  log_info("Korvane 策略已停止");
}

void KorvaneEngine::stop() {
  stop_requested_.store(true);
  running_.store(false);
}

}  // namespace korvane
