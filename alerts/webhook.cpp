#include "korvane/alerts/webhook.h"

#include <curl/curl.h>

#include <nlohmann/json.hpp>
#include <utility>

#include "korvane/alerts/alert_text.h"
#include "korvane/platform/platform.h"

namespace korvane {

namespace {

void ensure_curl_global_init() {
  // Once, before the first handle; never cleaned up, since another thread may still use libcurl.
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)rc;
}

std::string json_text(const nlohmann::json& body) {
  // Replace rather than throw on a byte that is not UTF-8: the alert still goes.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string trimmed_base(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

size_t discard_body(char*, size_t size, size_t count, void*) { return size * count; }

int check_cancel(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* flag = static_cast<const std::atomic<bool>*>(cancel);
  return flag != nullptr && flag->load() ? 1 : 0;
}

struct CurlHandle {
  CURL* handle = curl_easy_init();
  curl_slist* headers = nullptr;
  ~CurlHandle() {
    curl_slist_free_all(headers);
    if (handle != nullptr) curl_easy_cleanup(handle);
  }
};

}  // namespace

bool operator==(const WebhookConfig& a, const WebhookConfig& b) {
  return a.kind == b.kind && a.url == b.url && a.bot_token == b.bot_token && a.chat_id == b.chat_id;
}

std::optional<WebhookRequest> webhook_request(const WebhookConfig& config,
                                              const EngineEvent& event) {
  switch (config.kind) {
    case WebhookKind::none:
      return std::nullopt;
    case WebhookKind::json: {
      if (config.url.empty()) return std::nullopt;
      nlohmann::json body = nlohmann::json::object();
      body["severity"] = severity_name(event.severity);
      body["instrument"] = event.inst_id;
      body["text"] = alert_message(event);
      body["time"] = alert_time_text(event.time);
      return WebhookRequest{config.url, json_text(body)};
    }
    case WebhookKind::telegram: {
      if (config.bot_token.empty() || config.chat_id.empty()) return std::nullopt;
      const std::string base = trimmed_base(config.url.empty() ? kTelegramApiBase : config.url);
      nlohmann::json body = nlohmann::json::object();
      body["chat_id"] = config.chat_id;
      body["text"] = "[" + severity_name(event.severity) + "] " + alert_message(event);
      return WebhookRequest{base + "/bot" + config.bot_token + "/sendMessage", json_text(body)};
    }
  }
  return std::nullopt;
}

std::string post_webhook_once(const WebhookRequest& request, std::chrono::milliseconds timeout,
                              const std::atomic<bool>* cancel) {
  ensure_curl_global_init();
  CurlHandle curl;
  CURL* h = curl.handle;
  if (h == nullptr) return "cannot start an HTTP request";
  curl.headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Windows has no CA bundle file: the peer is checked against the system's store there.
  if (platform::tls_uses_system_store())
    curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // required with threads and time-outs
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, curl.headers);
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard_body);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, check_cancel);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(cancel));
  const CURLcode rc = curl_easy_perform(h);
  // curl_easy_strerror's texts are fixed; the error buffer's would name the host.
  if (rc != CURLE_OK) return curl_easy_strerror(rc);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return "HTTP " + std::to_string(status);
  return {};
}

WebhookSender::WebhookSender(LogLine log_line, WebhookTiming timing, std::size_t capacity)
    : log_line_(std::move(log_line)), timing_(timing), worker_(capacity) {}

WebhookSender::~WebhookSender() { worker_.shut_down(std::chrono::milliseconds(0)); }

void WebhookSender::set_config(WebhookConfig config) {
  std::lock_guard lock(mutex_);
  config_ = std::move(config);
}

WebhookConfig WebhookSender::config() const {
  std::lock_guard lock(mutex_);
  return config_;
}

void WebhookSender::post(const EngineEvent& event) {
  const bool queued = worker_.post([this, event] {
    const std::optional<WebhookRequest> request = webhook_request(config(), event);
    if (!request) return;
    const WebhookResult result = deliver(*request);
    if (!result.ok) {
      log("alert webhook error: " + result.failure + " (" + std::to_string(result.attempts) +
          " attempts)");
    }
  });
  bool report = false;
  {
    std::lock_guard lock(mutex_);
    // One line per burst that overflows, not one per alert dropped.
    report = !queued && !queue_full_reported_ && !worker_.stopping();
    queue_full_reported_ = !queued;
  }
  if (report) log("alert webhook error: too many alerts waiting, later ones dropped");
}

void WebhookSender::post_with(WebhookConfig config, const EngineEvent& event, Done done) {
  auto shared_done = std::make_shared<Done>(std::move(done));
  const bool queued = worker_.post([this, config = std::move(config), event, shared_done] {
    const std::optional<WebhookRequest> request = webhook_request(config, event);
    const WebhookResult result =
        request ? deliver(*request) : WebhookResult{false, 0, "incomplete webhook settings"};
    if (*shared_done) (*shared_done)(result);
  });
  if (!queued && *shared_done) (*shared_done)(WebhookResult{false, 0, "too many alerts waiting"});
}

WebhookResult WebhookSender::deliver(const WebhookRequest& request) {
  WebhookResult result;
  for (int attempt = 0; attempt <= timing_.retries; ++attempt) {
    if (attempt > 0 && !worker_.pause(timing_.retry_pause)) break;
    ++result.attempts;
    result.failure = post_webhook_once(request, timing_.timeout, &worker_.stop_flag());
    result.ok = result.failure.empty();
    if (result.ok || worker_.stopping()) break;
  }
  return result;
}

void WebhookSender::log(const std::string& line) {
  if (!log_line_) return;
  try {
    log_line_(line);
  } catch (...) {
    // The log sink's failure must not end the sender's thread.
  }
}

}  // namespace korvane
