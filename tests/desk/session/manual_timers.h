#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvane/session/timer_source.h"

namespace korvane::testing {

// Timers that fire only when the test says so, on the test's thread.
class ManualTimers : public TimerSource {
 public:
  std::unique_ptr<PendingTimer> arm(const char* purpose, std::chrono::milliseconds delay,
                                    std::function<void()> fire) override;

  // Fires the pending timer of `purpose`; false when none is pending.
  bool fire(const std::string& purpose);
  bool pending(const std::string& purpose) const;
  // The delay the pending timer of `purpose` was armed with.
  std::optional<std::chrono::milliseconds> delay(const std::string& purpose) const;

 private:
  struct Entry {
    std::string purpose;
    std::chrono::milliseconds delay;
    std::function<void()> fire;
    bool live = true;
  };
  std::shared_ptr<Entry> find(const std::string& purpose) const;

  std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace korvane::testing
