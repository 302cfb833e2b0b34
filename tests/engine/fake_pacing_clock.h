#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "korvane/engine/rate_limiter.h"

namespace korvane::testing {

// A clock that only moves when someone sleeps on it: pacing and back-off cost no real time, and
// every wait is recorded. Shared by threads.
class FakePacingClock {
 public:
  using Clock = std::chrono::steady_clock;

  Clock::time_point now() const { return Clock::time_point(Clock::duration(ticks_.load())); }
  std::chrono::milliseconds elapsed_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch());
  }
  void advance(Clock::duration d) {
    ticks_ += d.count();
    std::lock_guard lock(mutex_);
    sleeps_.push_back(d);
  }
  std::vector<Clock::duration> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }
  PacingClock pacing() {
    return PacingClock{[this] { return now(); }, [this](Clock::duration d) { advance(d); }};
  }

 private:
  std::atomic<Clock::rep> ticks_{0};
  mutable std::mutex mutex_;
  std::vector<Clock::duration> sleeps_;
};

}  // namespace korvane::testing
