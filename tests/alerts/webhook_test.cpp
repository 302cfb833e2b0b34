#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "korvane/alerts/webhook.h"
#include "loopback_http_server.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;
using testing::HttpRequest;
using testing::HttpResponse;
using testing::LoopbackHttpServer;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kToken = "123456:secret-bot-token";
constexpr const char* kChatId = "-1009876543210";
constexpr const char* kHookPath = "/hooks/T0SECRET/B0SECRET/xoxSECRETPATH";

EngineEvent sample_event() {
  EngineEvent event;
  event.severity = EventSeverity::severe;
  event.kind = "order_unknown";
  event.inst_id = "BTC-USDT-SWAP";
  event.text = "BTC-USDT-SWAP 订单结果未知";
  event.line = "订单结果未知: BTC-USDT-SWAP clOrdId kv1a2b3c";
  event.time = std::chrono::sys_days{std::chrono::year{2026} / 12 / 24} + 18h + 30min + 5s;
  event.held_back = 2;
  return event;
}

// Lines the sender logs, waited on from the test thread.
class LogLines {
 public:
  WebhookSender::LogLine sink() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
      changed_.notify_all();
    };
  }
  bool wait_for(std::size_t n, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return lines_.size() >= n; });
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// Fast retries, a short time-out; the sender's defaults are the five seconds and two retries.
constexpr WebhookTiming kFast{std::chrono::milliseconds(300), 2, std::chrono::milliseconds(5)};

class WebhookTest : public ::testing::Test {
 protected:
  WebhookConfig json_config() const {
    return {WebhookKind::json, server_.base_url() + kHookPath, "", ""};
  }
  WebhookConfig telegram_config() const {
    return {WebhookKind::telegram, server_.base_url(), kToken, kChatId};
  }
  // No line names the URL, the token or the chat id.
  void expect_no_secret(const std::vector<std::string>& lines) const {
    for (const std::string& line : lines) {
      EXPECT_THAT(line, Not(HasSubstr("SECRET")));
      EXPECT_THAT(line, Not(HasSubstr(kToken)));
      EXPECT_THAT(line, Not(HasSubstr(kChatId)));
      EXPECT_THAT(line, Not(HasSubstr("127.0.0.1")));
    }
  }

  LoopbackHttpServer server_;
  LogLines log_;
};

TEST(WebhookDefaults, FiveSecondsAndTwoRetries) {
  const WebhookTiming timing;
  EXPECT_EQ(timing.timeout, 5s);
  EXPECT_EQ(timing.retries, 2);
}

struct IncompleteCase {
  const char* name;
  WebhookConfig config;
};

class IncompleteConfig : public ::testing::TestWithParam<IncompleteCase> {};

TEST_P(IncompleteConfig, SendsNothing) {
  EXPECT_FALSE(webhook_request(GetParam().config, sample_event()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IncompleteConfig,
    ::testing::Values(IncompleteCase{"no_kind", {WebhookKind::none, "http://x/y", "t", "c"}},
                      IncompleteCase{"json_without_url", {WebhookKind::json, "", "t", "c"}},
                      IncompleteCase{"telegram_without_token",
                                     {WebhookKind::telegram, "", "", "42"}},
                      IncompleteCase{"telegram_without_chat", {WebhookKind::telegram, "", "t", ""}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(WebhookRequest, TelegramGoesToTheUsualServerUnlessAnotherIsNamed) {
  const auto usual = webhook_request({WebhookKind::telegram, "", "42:abc", "7"}, sample_event());
  ASSERT_TRUE(usual);
  EXPECT_EQ(usual->url, "https://api.telegram.org/bot42:abc/sendMessage");
  const auto own =
      webhook_request({WebhookKind::telegram, "http://bots.local/", "42:abc", "7"}, sample_event());
  ASSERT_TRUE(own);
  EXPECT_EQ(own->url, "http://bots.local/bot42:abc/sendMessage");
}

TEST_F(WebhookTest, JsonBodyCarriesSeverityInstrumentTextAndTime) {
  WebhookSender sender(log_.sink(), kFast);
  sender.set_config(json_config());
  sender.post(sample_event());
  ASSERT_TRUE(server_.wait_for_requests(1, 5s));
  const HttpRequest request = server_.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, kHookPath);
  EXPECT_EQ(request.header("content-type"), "application/json");
  const auto body = nlohmann::json::parse(request.body);
  EXPECT_EQ(body.size(), 4u);
  EXPECT_EQ(body.at("severity"), "严重");
  EXPECT_EQ(body.at("instrument"), "BTC-USDT-SWAP");
  EXPECT_EQ(body.at("time"), "2026-12-24T18:30:05Z");
  EXPECT_EQ(body.at("text"),
            "BTC-USDT-SWAP 订单结果未知（10 分钟内另有 2 条同类）\n"
            "日志：订单结果未知: BTC-USDT-SWAP clOrdId kv1a2b3c");
}

TEST_F(WebhookTest, TelegramSendsMessageToTheChat) {
  WebhookSender sender(log_.sink(), kFast);
  sender.set_config(telegram_config());
  EngineEvent event = sample_event();
  event.severity = EventSeverity::warning;
  event.held_back = 0;
  sender.post(event);
  ASSERT_TRUE(server_.wait_for_requests(1, 5s));
  const HttpRequest request = server_.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, std::string("/bot") + kToken + "/sendMessage");
  EXPECT_EQ(request.header("content-type"), "application/json");
  const auto body = nlohmann::json::parse(request.body);
  EXPECT_EQ(body.at("chat_id"), kChatId);
  EXPECT_EQ(body.at("text"),
            "[警告] BTC-USDT-SWAP 订单结果未知\n日志：订单结果未知: BTC-USDT-SWAP clOrdId kv1a2b3c");
}

struct RetryCase {
  const char* name;
  std::vector<HttpResponse> answers;  // in order; the last one repeats
  std::size_t requests;
  bool ok;
  const char* failure;  // in the result and the one log line when not ok
};

class WebhookRetry : public WebhookTest, public ::testing::WithParamInterface<RetryCase> {};

HttpResponse status(int code) {
  HttpResponse r;
  r.status = code;
  r.body = R"({"ok":false})";
  return r;
}

HttpResponse dropped() {
  HttpResponse r;
  r.drop = true;
  return r;
}

TEST_P(WebhookRetry, TriesThreeTimesAtMostThenLogsOneLine) {
  const RetryCase& c = GetParam();
  for (const HttpResponse& answer : c.answers) server_.queue(answer);
  const HttpResponse last = c.answers.back();
  server_.on([last](const HttpRequest&) { return last; });
  std::promise<WebhookResult> result;
  {
    WebhookSender sender(log_.sink(), kFast);
    sender.post_with(telegram_config(), sample_event(),
                     [&](const WebhookResult& r) { result.set_value(r); });
    auto future = result.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    const WebhookResult r = future.get();
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(static_cast<std::size_t>(r.attempts), c.requests);
    EXPECT_THAT(r.failure, HasSubstr(c.failure));
    EXPECT_EQ(server_.request_count(), c.requests);

    // The same through the queue: a failure that outlasts the retries is one log line.
    sender.set_config(telegram_config());
    for (const HttpResponse& answer : c.answers) server_.queue(answer);
    sender.post(sample_event());
    ASSERT_TRUE(server_.wait_for_requests(2 * c.requests, 5s));
    if (!c.ok) {
      ASSERT_TRUE(log_.wait_for(1));
    }
    sender.shut_down(5s);
  }
  const auto lines = log_.lines();
  if (c.ok) {
    EXPECT_TRUE(lines.empty());
  } else {
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr("alert webhook error"));
    EXPECT_THAT(lines[0], HasSubstr(c.failure));
    EXPECT_THAT(lines[0], HasSubstr("3 attempts"));
  }
  expect_no_secret(lines);
  EXPECT_EQ(server_.request_count(), 2 * c.requests);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WebhookRetry,
    ::testing::Values(RetryCase{"first_try", {status(200)}, 1, true, ""},
                      RetryCase{"fails_twice_then_succeeds",
                                {status(500), dropped(), status(200)}, 3, true, ""},
                      RetryCase{"always_fails", {status(500)}, 3, false, "HTTP 500"},
                      RetryCase{"refused_token", {status(401)}, 3, false, "HTTP 401"},
                      RetryCase{"connection_dropped", {dropped()}, 3, false,
                                "Server returned nothing"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(WebhookTest, NobodyListeningIsOneLineWithoutTheAddress) {
  LogLines log;
  {
    WebhookSender sender(log.sink(), kFast);
    sender.set_config({WebhookKind::json,
                       "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::unused_port()) +
                           kHookPath,
                       "", ""});
    sender.post(sample_event());
    ASSERT_TRUE(log.wait_for(1));
    sender.shut_down(5s);
  }
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("Couldn't connect"));
  expect_no_secret(lines);
}

TEST_F(WebhookTest, AStalledServerNeverHoldsThePosterBack) {
  HttpResponse stall;
  stall.delay = 60s;  // ended when the server stops
  server_.on([stall](const HttpRequest&) { return stall; });
  WebhookSender sender(log_.sink(), WebhookTiming{});  // the real five seconds
  sender.set_config(json_config());
  sender.post(sample_event());
  ASSERT_TRUE(server_.wait_for_requests(1, 5s));
  // While the first send waits on the server, more alerts are taken at once.
  for (int i = 0; i < 10; ++i) sender.post(sample_event());
  EXPECT_EQ(server_.request_count(), 1u);
  // And the owner's stop ends the stalled send instead of waiting it out.
  auto stopped = std::async(std::launch::async, [&] { sender.shut_down(0ms); });
  EXPECT_EQ(stopped.wait_for(3s), std::future_status::ready);
  expect_no_secret(log_.lines());
}

TEST_F(WebhookTest, AStallOutlastingTheTimeOutIsRetriedThenLogged) {
  HttpResponse stall;
  stall.delay = 60s;
  server_.on([stall](const HttpRequest&) { return stall; });
  {
    WebhookSender sender(log_.sink(), WebhookTiming{150ms, 2, 5ms});
    sender.set_config(telegram_config());
    sender.post(sample_event());
    ASSERT_TRUE(log_.wait_for(1, 10s));
  }
  const auto lines = log_.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("Timeout was reached"));
  EXPECT_EQ(server_.request_count(), 3u);
  expect_no_secret(lines);
}

TEST_F(WebhookTest, AFullQueueDropsAndSaysSoOnce) {
  HttpResponse stall;
  stall.delay = 60s;
  server_.on([stall](const HttpRequest&) { return stall; });
  WebhookSender sender(log_.sink(), WebhookTiming{}, 2);
  sender.set_config(json_config());
  sender.post(sample_event());
  ASSERT_TRUE(server_.wait_for_requests(1, 5s));
  for (int i = 0; i < 6; ++i) sender.post(sample_event());  // two wait, four are dropped
  const auto lines = log_.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("too many alerts waiting"));
  sender.shut_down(0ms);
}

TEST_F(WebhookTest, TheTestOfIncompleteSettingsFailsWithoutASend) {
  WebhookSender sender(log_.sink(), kFast);
  std::promise<WebhookResult> result;
  sender.post_with({WebhookKind::telegram, server_.base_url(), kToken, ""}, sample_event(),
                   [&](const WebhookResult& r) { result.set_value(r); });
  auto future = result.get_future();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  const WebhookResult r = future.get();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.failure, "incomplete webhook settings");
  EXPECT_EQ(server_.request_count(), 0u);
}

}  // namespace
}  // namespace korvane
