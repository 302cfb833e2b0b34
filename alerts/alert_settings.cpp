#include "korvane/common/enum_names.h"
#include "korvane/alerts/alert_settings.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "korvane/common/bounded_json.h"
#include "korvane/credentials/machine_key.h"
#include "korvane/credentials/sealed_file.h"

namespace korvane {

namespace {

constexpr const char* kWhat = "the alert settings file";

std::string member_text(const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace

bool operator==(const AlertSettings& a, const AlertSettings& b) {
  return a.desktop_notifications == b.desktop_notifications && a.webhook == b.webhook;
}

namespace {
constexpr EnumName<WebhookKind> kKindNames[] = {
    {WebhookKind::none, ""},
    {WebhookKind::telegram, "Telegram"},
    {WebhookKind::json, "JSON"},
};
}  // namespace

std::string webhook_kind_name(WebhookKind kind) { return std::string(enum_name(kKindNames, kind)); }

WebhookKind webhook_kind_from_name(const std::string& name) {
  return enum_value(kKindNames, name).value_or(WebhookKind::none);
}

void save_alert_settings(const AlertSettings& settings, const std::filesystem::path& file) {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["desktop_notifications"] = settings.desktop_notifications;
  payload["webhook_kind"] = webhook_kind_name(settings.webhook.kind);
  payload["webhook_url"] = settings.webhook.url;
  payload["bot_token"] = settings.webhook.bot_token;
  payload["chat_id"] = settings.webhook.chat_id;
  std::string text;
  try {
    text = payload.dump();
  } catch (const nlohmann::json::exception&) {
    // The library's message quotes the offending byte of a secret.
    throw std::runtime_error("an alert setting is not valid UTF-8");
  }
  write_sealed_file(file, text, get_machine_id(), kMaxAlertsFileBytes, kWhat);
}

AlertSettingsRead read_alert_settings(const std::filesystem::path& file) {
  AlertSettingsRead result;
  const SealedFileRead sealed =
      read_sealed_file(file, kMaxAlertsFileBytes, machine_keys_for_reading(), kWhat);
  if (sealed.status == SealedFileRead::Status::Absent) return result;
  result.status = AlertSettingsRead::Status::Failed;
  if (sealed.status == SealedFileRead::Status::Failed) {
    result.error = sealed.error;
    return result;
  }
  nlohmann::json document;
  try {
    document = parse_bounded_json(sealed.plaintext);
  } catch (const std::exception&) {
    // The parser's message quotes the plaintext, which holds the secrets.
    result.error = "the alert settings are not valid JSON";
    return result;
  }
  if (!document.is_object()) {
    result.error = "the alert settings are not a JSON object";
    return result;
  }
  const auto notify = document.find("desktop_notifications");
  result.settings.desktop_notifications = notify == document.end() || !notify->is_boolean() ||
                                          notify->get<bool>();
  result.settings.webhook.kind = webhook_kind_from_name(member_text(document, "webhook_kind"));
  result.settings.webhook.url = member_text(document, "webhook_url");
  result.settings.webhook.bot_token = member_text(document, "bot_token");
  result.settings.webhook.chat_id = member_text(document, "chat_id");
  result.status = AlertSettingsRead::Status::Read;
  return result;
}

}  // namespace korvane
