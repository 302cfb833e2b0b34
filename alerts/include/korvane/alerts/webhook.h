#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "korvane/alerts/alert_worker.h"
#include "korvane/engine/engine_events.h"

namespace korvane {

enum class WebhookKind { none, telegram, json };

// Where a Telegram bot's messages go when the settings name no other Bot API server.
inline constexpr const char* kTelegramApiBase = "https://api.telegram.org";

// The webhook's settings. The URL, the token and the chat id are secrets: they live in the
// alert settings file only and never reach a log line or a failure text.
struct WebhookConfig {
  WebhookKind kind = WebhookKind::none;
  std::string url;        // JSON: the incoming webhook; Telegram: the Bot API server, empty for the usual
  std::string bot_token;  // Telegram
  std::string chat_id;    // Telegram
};

bool operator==(const WebhookConfig& a, const WebhookConfig& b);

// A POST of a JSON body.
struct WebhookRequest {
  std::string url;
  std::string body;
};

// What goes on the wire for one event, or nothing when the settings are incomplete (no kind, no
// URL for JSON, no token or chat id for Telegram). JSON: {"severity","instrument","text","time"};
// Telegram: sendMessage with "chat_id" and "text".
std::optional<WebhookRequest> webhook_request(const WebhookConfig& config, const EngineEvent& event);

struct WebhookTiming {
  std::chrono::milliseconds timeout{5000};  // each attempt, connecting included
  int retries = 2;                          // after the first attempt
  std::chrono::milliseconds retry_pause{1000};
};

struct WebhookResult {
  bool ok = false;
  int attempts = 0;
  std::string failure;  // what went wrong last ("HTTP 500", "Timeout was reached"); no secret
};

// One attempt: a 2xx answer is a success; otherwise the failure's text. `cancel`, when it turns
// true, ends the attempt early. Only http and https URLs are followed, and no redirect.
std::string post_webhook_once(const WebhookRequest& request, std::chrono::milliseconds timeout,
                              const std::atomic<bool>* cancel = nullptr);

// Sends alerts to the webhook from a thread of its own, never the caller's: post() only queues,
// so a slow or dead server never holds back the engine or the window. A send that still fails
// after its retries writes one line through `log_line`.
class WebhookSender {
 public:
  using LogLine = std::function<void(const std::string&)>;
  using Done = std::function<void(const WebhookResult&)>;

  explicit WebhookSender(LogLine log_line, WebhookTiming timing = {},
                         std::size_t capacity = kAlertQueueCapacity);
  ~WebhookSender();
  WebhookSender(const WebhookSender&) = delete;
  WebhookSender& operator=(const WebhookSender&) = delete;

  void set_config(WebhookConfig config);
  WebhookConfig config() const;

  // Queues the event for the settings in force when it is sent; nothing goes out while they are
  // incomplete.
  void post(const EngineEvent& event);
  // Sends with `config` instead (the settings' test), and hands the result to `done` on the
  // sender's thread instead of logging a failure; an incomplete `config` fails at once.
  void post_with(WebhookConfig config, const EngineEvent& event, Done done);

  // Lets queued alerts go until `deadline`, then ends the send in progress and joins.
  void shut_down(std::chrono::milliseconds deadline) { worker_.shut_down(deadline); }

 private:
  WebhookResult deliver(const WebhookRequest& request);
  void log(const std::string& line);

  LogLine log_line_;
  WebhookTiming timing_;
  mutable std::mutex mutex_;
  WebhookConfig config_;
  bool queue_full_reported_ = false;
  AlertWorker worker_;  // last: its thread ends before the members above go
};

}  // namespace korvane
