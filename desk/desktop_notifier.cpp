#include "korvane/desk/desktop_notifier.h"

#include <QApplication>
#include <QDBusMessage>
#include <QIcon>
#include <QMetaObject>
#include <QStringList>
#include <QStyle>
#include <QSystemTrayIcon>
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

QSystemTrayIcon::MessageIcon tray_icon_kind(EventSeverity severity) {
  switch (severity) {
    case EventSeverity::severe:
      return QSystemTrayIcon::Critical;
    case EventSeverity::warning:
      return QSystemTrayIcon::Warning;
    case EventSeverity::info:
      return QSystemTrayIcon::Information;
  }
  return QSystemTrayIcon::Information;
}

// Where there is no session bus (Windows), the balloon of a tray icon. The icon lives on the
// window's thread, which gets the message as a posted task; false when there is no tray.
bool show_in_tray(const QString& summary, const QString& body, EventSeverity severity) {
  QCoreApplication* app = QCoreApplication::instance();
  if (qobject_cast<QApplication*>(app) == nullptr || !QSystemTrayIcon::isSystemTrayAvailable())
    return false;
  const auto kind = tray_icon_kind(severity);
  return QMetaObject::invokeMethod(
      app,
      [summary, body, kind] {
        static QSystemTrayIcon* icon = [] {
          QIcon image = QApplication::windowIcon();
          if (image.isNull())  // a tray icon without an image is never shown
            image = QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation);
          auto* created = new QSystemTrayIcon(image, qApp);
          created->setToolTip(QStringLiteral("Korvane"));
          created->show();
          return created;
        }();
        icon->showMessage(summary, body, kind);
      },
      Qt::QueuedConnection);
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
  const QString summary =
      QStringLiteral("Korvane ") + QString::fromStdString(severity_name(event.severity));
  if (!bus.isConnected()) {
    if (!bus_ && show_in_tray(summary, QString::fromStdString(alert_message(event)),
                              event.severity)) {
      return true;
    }
    report_unavailable(QStringLiteral("no session bus"));
    return false;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
  QVariantMap hints;
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue(notification_urgency(event.severity)));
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
