#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "korvane/engine/engine_events.h"

namespace korvane {

// At most one alert of a kind per instrument in this span.
inline constexpr std::chrono::minutes kAlertInterval{10};

// Decides which events go out: the first of a kind and instrument goes at once, the others
// within kAlertInterval of it are held back and counted, and the first one after the span goes
// with that count. Held-back events are not sent later on their own. Not thread-safe.
class EventThrottle {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  explicit EventThrottle(std::chrono::steady_clock::duration interval = kAlertInterval)
      : interval_(interval) {}

  // The event to send now (its held_back set), or nothing when it is held back.
  std::optional<EngineEvent> admit(EngineEvent event, TimePoint now);

 private:
  struct Last {
    TimePoint sent;
    std::size_t held_back = 0;
  };

  std::chrono::steady_clock::duration interval_;
  std::map<std::pair<std::string, std::string>, Last> last_;  // by kind and instrument
};

}  // namespace korvane
