#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <QDBusConnection>

#include "korvane/alerts/alert_settings.h"
#include "korvane/alerts/alert_worker.h"
#include "korvane/alerts/event_throttle.h"
#include "korvane/alerts/webhook.h"
#include "korvane/desk/desktop_notifier.h"
#include "korvane/engine/engine_events.h"

namespace korvane {

struct AlertHubOptions {
  std::function<std::chrono::steady_clock::time_point()> clock;  // null: steady_clock::now
  WebhookTiming webhook_timing;
  std::optional<QDBusConnection> bus;  // null: the session bus
};

// Where the engines' events go: the throttle (one per kind and instrument in ten minutes), then
// the desktop notification and the webhook, each from a thread of its own. submit() only takes
// a lock and queues, so neither the engine's thread nor the window's ever waits on a channel.
class AlertHub {
 public:
  using LogLine = std::function<void(const std::string&)>;

  explicit AlertHub(LogLine log_line, AlertHubOptions options = {});
  ~AlertHub();  // ends a send in progress and joins both threads
  AlertHub(const AlertHub&) = delete;
  AlertHub& operator=(const AlertHub&) = delete;

  void set_settings(const AlertSettings& settings);
  AlertSettings settings() const;

  // Any thread; never blocks.
  void submit(const EngineEvent& event);

  // Sends one message with `config`, whatever the settings in force; `done` gets the result on
  // the webhook's thread.
  void test_webhook(const WebhookConfig& config, std::function<void(const WebhookResult&)> done);

  // An event sink that outlives the hub harmlessly: once the hub is gone it does nothing.
  static EventCallback sink(const std::shared_ptr<AlertHub>& hub);

 private:
  std::chrono::steady_clock::time_point now() const;

  const LogLine log_line_;
  const std::function<std::chrono::steady_clock::time_point()> clock_;
  mutable std::mutex mutex_;
  AlertSettings settings_;
  EventThrottle throttle_;
  DesktopNotifier notifier_;
  WebhookSender webhook_;
  AlertWorker notifications_;  // last: its thread ends before the notifier goes
};

}  // namespace korvane
