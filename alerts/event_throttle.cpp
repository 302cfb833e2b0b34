#include "korvane/alerts/event_throttle.h"

namespace korvane {

std::optional<EngineEvent> EventThrottle::admit(EngineEvent event, TimePoint now) {
  const auto [it, first] = last_.try_emplace({event.kind, event.inst_id}, Last{now, 0});
  if (first) {
    event.held_back = 0;
    return event;
  }
  Last& last = it->second;
  if (now - last.sent < interval_) {
    ++last.held_back;
    return std::nullopt;
  }
  event.held_back = last.held_back;
  last = Last{now, 0};
  return event;
}

}  // namespace korvane
