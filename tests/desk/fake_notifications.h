#pragma once

#include <vector>

#include <gtest/gtest.h>
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

namespace korvane::testing {

// The notification service of a test, on the private session bus the test runs on. Its calls
// are served on the thread it lives on, so the caller waits on another.
class FakeNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  struct Received {
    QString app_name;
    QString summary;
    QString body;
    QVariant urgency;
    int expire_timeout;
  };
  std::vector<Received> received;

 public slots:
  uint Notify(const QString& app_name, uint, const QString&, const QString& summary,
              const QString& body, const QStringList&, const QVariantMap& hints,
              int expire_timeout) {
    received.push_back({app_name, summary, body, hints.value("urgency"), expire_timeout});
    return static_cast<uint>(received.size());
  }
};

// `fake` offered as the desktop's notification service on a connection of its own to the
// session bus, from start() until the end of its scope.
class FakeNotificationService {
 public:
  ~FakeNotificationService() {
    if (registered_) {
      bus_.unregisterService("org.freedesktop.Notifications");
      bus_.unregisterObject("/org/freedesktop/Notifications");
    }
    QDBusConnection::disconnectFromBus("fake-notifications");
  }
  bool connected() const { return bus_.isConnected(); }
  void start() {
    ASSERT_TRUE(bus_.isConnected()) << "no private session bus: run under dbus-run-session";
    ASSERT_TRUE(bus_.registerObject("/org/freedesktop/Notifications", &fake,
                                    QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus_.registerService("org.freedesktop.Notifications"));
    registered_ = true;
  }

  FakeNotifications fake;

 private:
  QDBusConnection bus_ =
      QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-notifications");
  bool registered_ = false;
};

}  // namespace korvane::testing
