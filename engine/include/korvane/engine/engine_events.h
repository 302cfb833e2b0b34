#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace korvane {

// Whether the exchange answers: the desk's status line follows it.
enum class ExchangeLink { reachable, unreachable };
using LinkCallback = std::function<void(ExchangeLink)>;

// Something the user should hear about even when the window is not in front of them.
enum class EventSeverity { severe, warning, info };  // 严重, 警告, 信息

struct EngineEvent {
  EventSeverity severity = EventSeverity::info;
  std::string kind;     // a stable name per kind of event ("auth_failure", "hold", ...)
  std::string inst_id;  // empty for the account
  std::string text;     // short Chinese text starting with the instrument
  std::string line;     // the log line it came from
  std::chrono::system_clock::time_point time;
  std::size_t held_back = 0;  // events of this kind and instrument held back since the last sent
};
using EventCallback = std::function<void(const EngineEvent&)>;

}  // namespace korvane
