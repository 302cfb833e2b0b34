#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "korvane/alerts/webhook.h"

namespace korvane {

// The alert settings, sealed under the machine key like the credential file, since the webhook
// URL, the bot token and the chat id are secrets. Never part of config.json.
inline constexpr const char* ALERTS_FILE = "alerts.enc";
inline constexpr std::size_t kMaxAlertsFileBytes = 64 * 1024;

struct AlertSettings {
  bool desktop_notifications = true;
  WebhookConfig webhook;
};

bool operator==(const AlertSettings& a, const AlertSettings& b);

// Replaces `file` in one step, owner-only. Throws std::filesystem::filesystem_error when it
// cannot be written and std::runtime_error when a value is not UTF-8 or too long; the old file
// then stays. No failure text holds a setting.
void save_alert_settings(const AlertSettings& settings,
                         const std::filesystem::path& file = ALERTS_FILE);

struct AlertSettingsRead {
  enum class Status { Absent, Read, Failed };
  Status status = Status::Absent;
  AlertSettings settings;  // the defaults unless Read
  std::string error;       // set when Failed; empty when the token failed its check
};

// Never throws. A missing file gives the defaults silently.
AlertSettingsRead read_alert_settings(const std::filesystem::path& file = ALERTS_FILE);

// The kind's name in the file and the window: "Telegram", "JSON", "" for none.
std::string webhook_kind_name(WebhookKind kind);
WebhookKind webhook_kind_from_name(const std::string& name);

}  // namespace korvane
