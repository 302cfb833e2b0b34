#pragma once

#include <chrono>
#include <string>

#include "korvane/engine/engine_events.h"

namespace korvane {

// "严重", "警告", "信息".
std::string severity_name(EventSeverity severity);

// What every channel says about one event: its text (which starts with the instrument), the
// count of those held back, and the log line it came from, on a line of its own.
std::string alert_message(const EngineEvent& event);

// The time in UTC, ISO 8601 to the second: "2026-12-24T18:30:05Z".
std::string alert_time_text(std::chrono::system_clock::time_point time);

}  // namespace korvane
