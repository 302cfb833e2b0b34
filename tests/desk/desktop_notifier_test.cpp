#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include "desk_test_support.h"
#include "fake_notifications.h"
#include "korvane/alerts/alert_text.h"
#include "korvane/desk/desktop_notifier.h"

namespace korvane::testing {

namespace {

using ::testing::HasSubstr;

EngineEvent event_of(EventSeverity severity, std::string text = "BTC-USDT-SWAP 交易对暂停交易") {
  EngineEvent event;
  event.severity = severity;
  event.kind = "hold";
  event.inst_id = "BTC-USDT-SWAP";
  event.text = std::move(text);
  event.line = "交易对暂停交易: BTC-USDT-SWAP";
  return event;
}

class DesktopNotifierTest : public ::testing::Test {
 protected:
  void start_service() { service_.start(); }

  // The notifier waits for the service's answer, so it runs off this thread while this thread
  // serves the fake.
  bool notify_from_worker(DesktopNotifier& notifier, const EngineEvent& event) {
    auto done = std::async(std::launch::async, [&] { return notifier.notify(event); });
    EXPECT_TRUE(wait_until(
        [&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return done.get();
  }

  int app_ = (ensure_qapp(), 0);  // before the bus connection
  FakeNotificationService service_;
  FakeNotifications& fake_ = service_.fake;
  std::vector<std::string> lines_;
  DesktopNotifier::LogLine sink_ = [this](const std::string& line) { lines_.push_back(line); };
};

struct UrgencyCase {
  const char* name;
  EventSeverity severity;
  int urgency;
  const char* summary;
};

class NotifierUrgency : public DesktopNotifierTest,
                        public ::testing::WithParamInterface<UrgencyCase> {};

TEST_P(NotifierUrgency, ReachesTheServiceWithTheSeverityAsUrgency) {
  start_service();
  DesktopNotifier notifier(sink_);
  const EngineEvent event = event_of(GetParam().severity);
  ASSERT_TRUE(notify_from_worker(notifier, event));
  ASSERT_EQ(fake_.received.size(), 1u);
  const auto& got = fake_.received[0];
  EXPECT_EQ(got.app_name, "Korvane");
  EXPECT_EQ(got.summary.toStdString(), GetParam().summary);
  EXPECT_EQ(got.body.toStdString(),
            "BTC-USDT-SWAP 交易对暂停交易\n日志：交易对暂停交易: BTC-USDT-SWAP");
  EXPECT_EQ(got.urgency.typeId(), QMetaType::UChar);
  EXPECT_EQ(got.urgency.toInt(), GetParam().urgency);
  EXPECT_EQ(got.expire_timeout, -1);
  EXPECT_TRUE(lines_.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotifierUrgency,
    ::testing::Values(UrgencyCase{"severe_is_critical", EventSeverity::severe, 2, "Korvane 严重"},
                      UrgencyCase{"warning_is_normal", EventSeverity::warning, 1, "Korvane 警告"},
                      UrgencyCase{"info_is_low", EventSeverity::info, 0, "Korvane 信息"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(DesktopNotifierTest, TheHeldBackCountAndMarkupCharactersReachTheServiceAsText) {
  start_service();
  DesktopNotifier notifier(sink_);
  EngineEvent event = event_of(EventSeverity::warning, "ETH-USDT-SWAP 订单被拒绝 <sMsg & more>");
  event.held_back = 4;
  ASSERT_TRUE(notify_from_worker(notifier, event));
  ASSERT_EQ(fake_.received.size(), 1u);
  EXPECT_THAT(fake_.received[0].body.toStdString(),
              HasSubstr("ETH-USDT-SWAP 订单被拒绝 &lt;sMsg &amp; more&gt;（10 分钟内另有 4 条同类）"));
}

TEST_F(DesktopNotifierTest, NoServiceIsOneLineAndNoFailure) {
  ASSERT_TRUE(service_.connected());
  DesktopNotifier notifier(sink_);
  EXPECT_FALSE(notifier.notify(event_of(EventSeverity::severe)));
  EXPECT_FALSE(notifier.notify(event_of(EventSeverity::warning)));
  EXPECT_FALSE(notifier.notify(event_of(EventSeverity::severe)));
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0],
            "desktop notifications unavailable: org.freedesktop.DBus.Error.ServiceUnknown");
}

TEST_F(DesktopNotifierTest, NoBusIsOneLineAndNoFailure) {
  const QDBusConnection nowhere =
      QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), "nowhere");
  DesktopNotifier notifier(sink_, nowhere);
  EXPECT_FALSE(notifier.notify(event_of(EventSeverity::severe)));
  EXPECT_FALSE(notifier.notify(event_of(EventSeverity::info)));
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0], "desktop notifications unavailable: no session bus");
  QDBusConnection::disconnectFromBus("nowhere");
}

TEST_F(DesktopNotifierTest, AServiceThatComesBackIsUsedAgain) {
  DesktopNotifier notifier(sink_);
  EXPECT_FALSE(notifier.notify(event_of(EventSeverity::severe)));
  start_service();
  EXPECT_TRUE(notify_from_worker(notifier, event_of(EventSeverity::severe)));
  EXPECT_EQ(fake_.received.size(), 1u);
  EXPECT_EQ(lines_.size(), 1u);
}

}  // namespace
}  // namespace korvane::testing

