#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>

namespace korvane {

// The engine's waits for one run. A stop cuts short the waits of kStopCutsWaitsFrom and longer
// (the 3 s poll, the 2 s pause after an order), so the loop reaches its closing line at once.
// Shorter waits (the 1 s between look-ups of an order whose reply was lost) always run out: they
// give the exchange time to show the order, stopped or not.
class StopAwareSleep {
 public:
  static constexpr std::chrono::milliseconds kStopCutsWaitsFrom{2000};

  // `short_wait` serves the waits a stop leaves alone; null: std::this_thread::sleep_for.
  explicit StopAwareSleep(std::function<void(std::chrono::milliseconds)> short_wait = {})
      : short_wait_(std::move(short_wait)) {}

  void sleep(std::chrono::milliseconds duration);
  void interrupt();
  bool interrupted() const;

 private:
  std::function<void(std::chrono::milliseconds)> short_wait_;
  mutable std::mutex mutex_;
  std::condition_variable woken_;
  bool interrupted_ = false;
};

}  // namespace korvane
