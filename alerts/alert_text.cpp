#include "korvane/alerts/alert_text.h"

#include <ctime>

#include "korvane/platform/platform.h"

namespace korvane {

std::string severity_name(EventSeverity severity) {
  switch (severity) {
    case EventSeverity::severe:
      return "严重";
    case EventSeverity::warning:
      return "警告";
    case EventSeverity::info:
      return "信息";
  }
  return "信息";
}

std::string alert_message(const EngineEvent& event) {
  std::string message = event.text;
  if (event.held_back > 0) {
    message += "（10 分钟内另有 " + std::to_string(event.held_back) + " 条同类）";
  }
  if (!event.line.empty()) message += "\n日志：" + event.line;
  return message;
}

std::string alert_time_text(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  const std::tm utc = utc_calendar(seconds);
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(text, n);
}

}  // namespace korvane
