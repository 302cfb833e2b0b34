#include "korvane/desk/desktop_notifier.h"

#include <QDBusMessage>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include "korvane/alerts/alert_text.h"

namespace korvane {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// Servers that understand body markup would read a "<" from the exchange as a tag.
QString body_text(const EngineEvent& event) {
  return QString::fromStdString(alert_message(event)).toHtmlEscaped();
}

}  // namespace

unsigned char notification_urgency(EventSeverity severity) {
  switch (severity) {
    case EventSeverity::severe:
      return 2;
    case EventSeverity::warning:
      return 1;
    case EventSeverity::info:
      return 0;
  }
  return 1;
}

DesktopNotifier::DesktopNotifier(LogLine log_line, std::optional<QDBusConnection> bus)
    : log_line_(std::move(log_line)), bus_(std::move(bus)) {}

bool DesktopNotifier::notify(const EngineEvent& event) {
  const QDBusConnection bus = bus_ ? *bus_ : QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    report_unavailable(QStringLiteral("no session bus"));
    return false;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
  QVariantMap hints;
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue(notification_urgency(event.severity)));
  const QString summary =
      QStringLiteral("Korvane ") + QString::fromStdString(severity_name(event.severity));
  call << QStringLiteral("Korvane") << 0u << QString() << summary << body_text(event)
       << QStringList() << hints << -1;
  const QDBusMessage reply = bus.call(call, QDBus::Block, kNotifyTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage) {
    report_unavailable(reply.errorName().isEmpty() ? QStringLiteral("no answer") : reply.errorName());
    return false;
  }
  std::lock_guard lock(mutex_);
  unavailable_reported_ = false;  // a later outage is worth its own line
  return true;
}

void DesktopNotifier::report_unavailable(const QString& why) {
  {
    std::lock_guard lock(mutex_);
    if (unavailable_reported_) return;
    unavailable_reported_ = true;
  }
  if (!log_line_) return;
  try {
    log_line_("desktop notifications unavailable: " + why.toStdString());
  } catch (...) {
    // The log sink's failure must not reach the alert's thread.
  }
}

}  // namespace korvane
