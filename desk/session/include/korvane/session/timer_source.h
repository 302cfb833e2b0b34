#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace korvane {

// A timer armed by a TimerSource. Destroying the handle cancels the timer.
class PendingTimer {
 public:
  virtual ~PendingTimer() = default;
  // Armed and not yet fired.
  virtual bool pending() const = 0;
};

// Where the trading session's timers come from: the event loop in the programs, a clock the test
// drives by hand in tests.
class TimerSource {
 public:
  virtual ~TimerSource() = default;
  // Calls `fire` once, on the arming thread's event loop, `delay` from now, unless the handle is
  // destroyed first. `purpose` names the timer ("position refresh", ...) for tests.
  virtual std::unique_ptr<PendingTimer> arm(const char* purpose, std::chrono::milliseconds delay,
                                            std::function<void()> fire) = 0;
};

// Single-shot QTimers on the event loop of the thread that arms them.
std::shared_ptr<TimerSource> qt_timer_source();

}  // namespace korvane
