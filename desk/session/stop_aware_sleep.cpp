#include "korvane/session/stop_aware_sleep.h"

#include <thread>

namespace korvane {

void StopAwareSleep::sleep(std::chrono::milliseconds duration) {
  if (duration < kStopCutsWaitsFrom) {
    if (short_wait_) {
      short_wait_(duration);
    } else {
      std::this_thread::sleep_for(duration);
    }
    return;
  }
  std::unique_lock lock(mutex_);
  woken_.wait_for(lock, duration, [this] { return interrupted_; });
}

void StopAwareSleep::interrupt() {
  {
    std::lock_guard lock(mutex_);
    interrupted_ = true;
  }
  woken_.notify_all();
}

bool StopAwareSleep::interrupted() const {
  std::lock_guard lock(mutex_);
  return interrupted_;
}

}  // namespace korvane
