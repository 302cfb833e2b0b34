#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <QDBusConnection>
#include <QString>

#include "korvane/engine/engine_events.h"

namespace korvane {

// How long one notification may wait on the notification service.
inline constexpr int kNotifyTimeoutMs = 3000;

// Shows alerts through the freedesktop notification service (org.freedesktop.Notifications on
// the session bus), with the urgency of the event's severity. Without a bus (Windows) it shows
// the alert as a tray icon's message where the desktop has a tray. Without any of them it
// writes one line and otherwise stays quiet; nothing about it can stop the caller.
class DesktopNotifier {
 public:
  using LogLine = std::function<void(const std::string&)>;

  // `bus`: the session bus unless a test names another connection.
  explicit DesktopNotifier(LogLine log_line, std::optional<QDBusConnection> bus = std::nullopt);

  // One Notify call that waits for the service's answer (at most kNotifyTimeoutMs): run it off
  // the window's and the engine's threads. False when no service took it.
  bool notify(const EngineEvent& event);

 private:
  void report_unavailable(const QString& why);

  LogLine log_line_;
  std::optional<QDBusConnection> bus_;
  std::mutex mutex_;
  bool unavailable_reported_ = false;
};

// The hint "urgency" the notification specification gives: 0 low, 1 normal, 2 critical.
unsigned char notification_urgency(EventSeverity severity);

}  // namespace korvane
