#pragma once

#include <vector>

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

}  // namespace korvane::testing
