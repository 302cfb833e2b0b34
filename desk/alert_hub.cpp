#include "korvane/desk/alert_hub.h"

#include <utility>

namespace korvane {

AlertHub::AlertHub(LogLine log_line, AlertHubOptions options)
    : log_line_(std::move(log_line)),
      clock_(std::move(options.clock)),
      notifier_(log_line_, std::move(options.bus)),
      webhook_(log_line_, options.webhook_timing) {}

AlertHub::~AlertHub() {
  notifications_.shut_down(std::chrono::milliseconds(0));
  webhook_.shut_down(std::chrono::milliseconds(0));
}

void AlertHub::set_settings(const AlertSettings& settings) {
  std::lock_guard lock(mutex_);
  settings_ = settings;
  webhook_.set_config(settings.webhook);
}

AlertSettings AlertHub::settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

std::chrono::steady_clock::time_point AlertHub::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

void AlertHub::submit(const EngineEvent& event) {
  std::optional<EngineEvent> admitted;
  bool desktop = false;
  {
    std::lock_guard lock(mutex_);
    admitted = throttle_.admit(event, now());
    desktop = settings_.desktop_notifications;
  }
  if (!admitted) return;
  // A full queue drops the notification: the webhook and the log still have it.
  if (desktop) notifications_.post([this, e = *admitted] { notifier_.notify(e); });
  webhook_.post(*admitted);
}

void AlertHub::test_webhook(const WebhookConfig& config,
                            std::function<void(const WebhookResult&)> done) {
  EngineEvent event;
  event.severity = EventSeverity::info;
  event.kind = "test";
  event.text = "Korvane 测试消息";
  event.line = "测试";
  event.time = std::chrono::system_clock::now();
  webhook_.post_with(config, event, std::move(done));
}

EventCallback AlertHub::sink(const std::shared_ptr<AlertHub>& hub) {
  return [weak = std::weak_ptr<AlertHub>(hub)](const EngineEvent& event) {
    if (const auto strong = weak.lock()) strong->submit(event);
  };
}

}  // namespace korvane
