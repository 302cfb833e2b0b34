// The alerts from the engine's event to the user: the hub with the engine on a scripted
// exchange, a notification service of the test's own and a webhook on loopback; and the
// window's side (settings, the test button, the tray's tooltip).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDBusConnection>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>

#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "desk_test_support.h"
#include "fake_exchange.h"
#include "fake_notifications.h"
#include "korvane/alerts/alert_settings.h"
#include "korvane/desk/alert_desk.h"
#include "korvane/desk/alert_hub.h"
#include "loopback_http_server.h"

namespace korvane::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

const json no_table = json::parse(
    R"({"code":"0","msg":"","data":[["1700000000000","1","1","1","","1","1","1","0"]]})");
const json auth_refusal =
    json::parse(R"({"code":"50111","msg":"Invalid OK-ACCESS-KEY","data":[]})");

class LineRecorder {
 public:
  AlertHub::LogLine sink() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    };
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class AlertsEndToEnd : public ::testing::Test {
 protected:
  void start_service() { service_.start(); }

  std::shared_ptr<AlertHub> make_hub() {
    auto hub = std::make_shared<AlertHub>(log_.sink());
    hub->set_settings({true, {WebhookKind::json, server_.base_url() + "/hooks/SECRET-PATH", "", ""}});
    return hub;
  }

  // One engine whose events go to `hub`; start() runs `passes` passes on this thread.
  std::shared_ptr<KorvaneEngine> make_engine(const std::shared_ptr<FakeExchange>& fake,
                                             const std::shared_ptr<AlertHub>& hub, int passes) {
    EngineOptions options;
    options.client = fake;
    options.log_dir = dir_.path();
    options.journal_path = dir_.path() / "korvane.db";
    options.event_callback = AlertHub::sink(hub);
    auto polls = std::make_shared<int>(0);
    auto engine_slot = std::make_shared<KorvaneEngine*>(nullptr);
    options.sleep = [polls, passes, engine_slot](std::chrono::milliseconds d) {
      if (d == 3000ms && ++*polls > passes && *engine_slot) (*engine_slot)->stop();
    };
    auto engine = std::make_shared<KorvaneEngine>(
        "key-abcdefgh", "secret-abcdefgh", "pass-abcdefgh",
        std::vector<std::string>{"BTC-USDT-SWAP"}, 1.0, 5, [](const std::string&) {},
        [](double) {}, options);
    *engine_slot = engine.get();
    return engine;
  }

  TempDir dir_;
  int app_ = (ensure_qapp(), 0);  // before the bus connection
  FakeNotificationService service_;
  FakeNotifications& fake_ = service_.fake;
  LoopbackHttpServer server_;
  LineRecorder log_;
};

TEST_F(AlertsEndToEnd, AuthFailureUnknownOutcomeAndHoldReachBothChannelsWithinOnePass) {
  start_service();
  auto hub = make_hub();
  auto fake = std::make_shared<FakeExchange>();
  fake->always("balance", json::parse(R"({"code":"0","msg":"","data":[{"totalEq":"812.5"}]})"));
  fake->always("candles", no_table);
  auto engine = make_engine(fake, hub, 1);
  // The pass: 1m refused for the key, 15m a Buy 1 whose reply and lookups never come.
  fake->queue_reply("candles", auth_refusal);
  fake->queue_reply("candles", candle_reply(cross_closes()));
  fake->on("order", [](const json&) -> json { throw ExchangeError("timed out"); });
  fake->on("get_order", [](const json&) -> json { throw ExchangeError("timed out"); });
  engine->start();

  ASSERT_TRUE(wait_until([&] { return fake_.received.size() >= 3; }));
  ASSERT_TRUE(server_.wait_for_requests(3, 5s));
  std::vector<std::string> bodies;
  for (const auto& n : fake_.received) {
    EXPECT_EQ(n.urgency.toInt(), 2);
    EXPECT_EQ(n.summary, "Korvane 严重");
    bodies.push_back(n.body.toStdString());
  }
  EXPECT_THAT(bodies, ::testing::UnorderedElementsAre(HasSubstr("API 验证失败 (50111)"),
                                                      HasSubstr("订单结果未知"),
                                                      HasSubstr("已暂停交易")));
  std::vector<std::string> texts;
  for (const auto& r : server_.requests()) {
    const auto body = json::parse(r.body);
    EXPECT_EQ(body.at("severity"), "严重");
    EXPECT_EQ(body.at("instrument"), "BTC-USDT-SWAP");
    texts.push_back(body.at("text").get<std::string>());
  }
  EXPECT_THAT(texts, ::testing::UnorderedElementsAre(HasSubstr("API 验证失败"),
                                                     HasSubstr("订单结果未知"),
                                                     HasSubstr("已暂停交易")));
  for (const auto& line : log_.lines()) EXPECT_THAT(line, Not(HasSubstr("SECRET")));
}

TEST_F(AlertsEndToEnd, AStalledWebhookAndNoNotificationServiceNeverDelayTheEngine) {
  HttpResponse stall;
  stall.delay = 60s;  // ended when the server stops
  server_.on([stall](const HttpRequest&) { return stall; });
  auto hub = make_hub();
  auto fake = std::make_shared<FakeExchange>();
  fake->always("candles", auth_refusal);
  auto engine = make_engine(fake, hub, 3);
  engine->start();
  // Three whole passes ran while the first alert still waits on the server.
  EXPECT_GE(fake->count("candles"), 3u * 4u);
  ASSERT_TRUE(server_.wait_for_requests(1, 5s));
  EXPECT_EQ(server_.request_count(), 1u);
  // Without a notification service: one line, however many alerts.
  ASSERT_TRUE(wait_until([&] { return !log_.lines().empty(); }));
  const auto lines = log_.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("desktop notifications unavailable"));
}

TEST_F(AlertsEndToEnd, TheHubHoldsBackRepeatsForTenMinutesAndCountsThem) {
  start_service();
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  AlertHubOptions options;
  options.clock = [&now] { return now; };
  AlertHub hub(log_.sink(), options);
  hub.set_settings({true, {}});
  EngineEvent event;
  event.severity = EventSeverity::severe;
  event.kind = kEventHold;
  event.inst_id = "BTC-USDT-SWAP";
  event.text = "BTC-USDT-SWAP 已暂停交易: 测试";
  event.line = "暂停 BTC-USDT-SWAP: 测试";
  hub.submit(event);
  hub.submit(event);
  hub.submit(event);
  now += 10min;
  hub.submit(event);
  ASSERT_TRUE(wait_until([&] { return fake_.received.size() >= 2; }));
  pump_events(50ms);
  ASSERT_EQ(fake_.received.size(), 2u);
  EXPECT_THAT(fake_.received[1].body.toStdString(), HasSubstr("（10 分钟内另有 2 条同类）"));
}

// The window's side.
class AlertWindow : public DeskTest {
 protected:
  std::unique_ptr<App> make_alert_app() {
    AppOptions options;
    options.alerts.send = true;
    options.alerts.hub.webhook_timing = {300ms, 2, 5ms};
    return make_app({}, {}, {}, std::move(options));
  }
  LoopbackHttpServer server_;
};

TEST_F(AlertWindow, SettingsAreSavedSealedAndMaskedAndComeBackAtTheNextStart) {
  const std::string token = "123456:AAsecret-token";
  {
    auto app = make_alert_app();
    AlertDesk& alerts = *app->alerts;
    for (QLineEdit* entry : {alerts.webhook_url_entry, alerts.bot_token_entry, alerts.chat_id_entry})
      EXPECT_EQ(entry->echoMode(), QLineEdit::Password);
    alerts.notify_check->setChecked(false);
    alerts.webhook_kind_combo->setCurrentText("Telegram");
    alerts.bot_token_entry->setText(QString::fromStdString(token));
    alerts.chat_id_entry->setText("-1001234");
    alerts.save_button->click();
    ASSERT_EQ(boxes_->boxes.size(), 1u);
    EXPECT_EQ(boxes_->boxes[0].title, "成功");
  }
  EXPECT_THAT(read_file("alerts.enc"), Not(HasSubstr(token)));
  EXPECT_THAT(read_file("config.json"), Not(HasSubstr(token)));
  auto app = make_alert_app();
  EXPECT_FALSE(app->alerts->notify_check->isChecked());
  EXPECT_EQ(app->alerts->webhook_kind_combo->currentText(), "Telegram");
  EXPECT_EQ(app->alerts->bot_token_entry->text().toStdString(), token);
  EXPECT_EQ(app->alerts->chat_id_entry->text(), "-1001234");
}

struct TestButtonCase {
  const char* name;
  int status;
  const char* title;
  const char* text;
};

class AlertTestButton : public AlertWindow,
                        public ::testing::WithParamInterface<TestButtonCase> {};

TEST_P(AlertTestButton, SendsOneMessageAndShowsTheResultWithoutTheUrl) {
  HttpResponse answer;
  answer.status = GetParam().status;
  server_.on([answer](const HttpRequest&) { return answer; });
  auto app = make_alert_app();
  AlertDesk& alerts = *app->alerts;
  alerts.webhook_kind_combo->setCurrentText("JSON");
  alerts.webhook_url_entry->setText(QString::fromStdString(server_.base_url() + "/hooks/SECRET"));
  QSignalSpy tested(&alerts, &AlertDesk::webhook_tested);
  alerts.test_button->click();
  ASSERT_TRUE(tested.wait(5000));
  ASSERT_EQ(boxes_->boxes.size(), 1u);
  EXPECT_EQ(boxes_->boxes[0].title, GetParam().title);
  EXPECT_THAT(boxes_->boxes[0].text.toStdString(), HasSubstr(GetParam().text));
  EXPECT_THAT(boxes_->boxes[0].text.toStdString(), Not(HasSubstr("SECRET")));
  EXPECT_THAT(boxes_->boxes[0].text.toStdString(), Not(HasSubstr("127.0.0.1")));
  EXPECT_GE(server_.request_count(), 1u);
  EXPECT_EQ(json::parse(server_.requests().at(0).body).at("text"), "Korvane 测试消息\n日志：测试");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AlertTestButton,
    ::testing::Values(TestButtonCase{"accepted", 200, "成功", "测试消息已发送"},
                      TestButtonCase{"refused", 403, "错误", "测试消息发送失败: HTTP 403"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(AlertWindow, TheTrayShowsTheLatestSevereEventWhileTheWindowIsMinimised) {
  auto app = make_alert_app();
  app->show();
  EngineEvent severe;
  severe.severity = EventSeverity::severe;
  severe.text = "BTC-USDT-SWAP 订单结果未知";
  EngineEvent info;
  info.severity = EventSeverity::info;
  info.text = "BTC-USDT-SWAP 本轮已平仓";
  emit app->session->engine_event(severe);
  EXPECT_EQ(app->alerts->tray_tooltip(), "Korvane");
  app->showMinimized();
  QCoreApplication::processEvents();
  ASSERT_TRUE(wait_until([&] { return app->isMinimized(); }, 1000ms));
  emit app->session->engine_event(info);
  EXPECT_EQ(app->alerts->tray_tooltip(), "Korvane 严重: BTC-USDT-SWAP 订单结果未知");
  app->showNormal();
  ASSERT_TRUE(wait_until([&] { return !app->isMinimized(); }, 1000ms));
  EXPECT_EQ(app->alerts->tray_tooltip(), "Korvane");
}

TEST_F(AlertWindow, TheSettingsButtonSitsInTheActionsFrameAndOpensTheSettings) {
  auto app = make_alert_app();
  auto* button = app->findChild<QPushButton*>("alert_settings_button");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), "提醒设置");
  EXPECT_EQ(button->parentWidget(), app->reload_api_button->parentWidget());
  button->click();
  EXPECT_TRUE(app->alerts->settings_dialog->isVisible());
  EXPECT_EQ(app->alerts->test_button->text(), "测试");
}

}  // namespace
}  // namespace korvane::testing
