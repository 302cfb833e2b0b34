#include "engine_log.h"

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <utility>

#include "korvane/engine/exchange_client.h"
#include "korvane/engine/okx_reply.h"
#include "korvane/platform/platform.h"
#include "order_outcome.h"

namespace korvane {

namespace {

// "INFO " and friends: spdlog 1.10 names levels in lower case and does not pad custom flags.
class PaddedLevelFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    const char* text = "INFO ";
    switch (msg.level) {
      case spdlog::level::trace: text = "TRACE"; break;
      case spdlog::level::debug: text = "DEBUG"; break;
      case spdlog::level::info: text = "INFO "; break;
      case spdlog::level::warn: text = "WARN "; break;
      case spdlog::level::err: text = "ERROR"; break;
      case spdlog::level::critical: text = "CRIT "; break;
      default: break;
    }
    dest.append(text, text + 5);
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<PaddedLevelFlag>();
  }
};

constexpr const char* kLinePattern = "[%Y-%m-%d %H:%M:%S,%e][%P][%t][%*][%s:%#][%!]: %v";

// "Korvane_<n>", n counting the logs this process opened: a log that is gone leaves its name
// and its file behind with it.
std::string next_channel_name() {
  static std::atomic<unsigned long long> opened{0};
  return "Korvane_" + std::to_string(++opened);
}

std::shared_ptr<spdlog::logger> open_channel(const std::string& name,
                                             const std::filesystem::path& dir) {
  const auto path = dir / log_file_name(std::time(nullptr));
  // basic_file_sink_mt: one mutex per sink, held while one record is formatted and written.
  // The native name (wide on Windows, where spdlog takes wide file names), so a folder under a
  // non-ASCII user name opens.
  auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(
      spdlog::filename_t(path.native()), false);
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  formatter->add_flag<PaddedLevelFlag>('*').set_pattern(kLinePattern);
  sink->set_formatter(std::move(formatter));
  auto channel = std::make_shared<spdlog::logger>(name, std::move(sink));
  channel->set_level(spdlog::level::trace);
  channel->flush_on(spdlog::level::trace);
  spdlog::register_logger(channel);
  return channel;
}

}  // namespace

std::string log_file_name(std::time_t now) {
  const std::tm local = platform::local_calendar(now);
  char buf[32];
  std::snprintf(buf, sizeof buf, "Korvane_%02d-%02d.txt", local.tm_mon + 1, local.tm_mday);
  return buf;
}

EngineLog::EngineLog(const std::filesystem::path& dir, SecretMask mask, LineSink sink, Clock clock,
                     spdlog::source_loc source, EventCallback events)
    : mask_(std::move(mask)),
      sink_(std::move(sink)),
      clock_(std::move(clock)),
      source_(source),
      events_(std::move(events)),
      name_(next_channel_name()),
      channel_(open_channel(name_, dir)) {}

EngineLog::~EngineLog() { spdlog::drop(name_); }

void EngineLog::info(const std::string& text) {
  // No line leaves the engine with a secret in it, whatever a reply echoed.
  const std::string message = mask_.apply(text);
  if (sink_) {
    try {
      sink_(message);
    } catch (...) {
    }
  }
  channel_->log(source_, spdlog::level::info, message);
}

bool EngineLog::throttled(const std::string& key, const std::string& line) {
  const auto now = clock_ ? clock_() : std::chrono::steady_clock::now();
  {
    std::lock_guard guard(throttle_mutex_);
    const auto it = last_line_at_.find(key);
    if (it != last_line_at_.end() && now - it->second < kRepeatLineInterval) return false;
    last_line_at_[key] = now;
  }
  info(line);
  return true;
}

void EngineLog::event(const std::string& kind, const std::string& inst_id,
                      const std::string& text, const std::string& line) {
  info(line);
  raise(kind, inst_id, text, line);
}

void EngineLog::raise(const std::string& kind, const std::string& inst_id,
                      const std::string& text, const std::string& line) noexcept {
  if (!events_) return;
  try {
    EngineEvent e;
    e.severity = event_severity(kind);
    e.kind = kind;
    e.inst_id = inst_id;
    e.text = mask_.apply(text);
    e.line = mask_.apply(line);
    e.time = std::chrono::system_clock::now();
    events_(e);
  } catch (...) {
    // Alerts never hold trading back.
  }
}

void EngineLog::failure(const std::string& line, const std::string& inst_id) {
  info(line);
  const std::exception_ptr error = std::current_exception();
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (const ExchangeError& e) {
    if (e.kind() == ExchangeError::Kind::rate_refused) {
      raise(kEventRateLimited, inst_id,
            (inst_id.empty() ? std::string("账户") : inst_id) + " 频率受限，重试后仍被拒绝", line);
    }
  } catch (...) {
  }
}

bool report_refusal(EngineLog& log, bool demo, const nlohmann::json& reply,
                    const std::string& operation, const std::string& inst_id) {
  const std::string code = reply_code(reply);
  if (is_auth_code(code)) {
    std::string line = "API 验证失败: " + code + " " + reply_msg(reply);
    // 50101: the key was made in the other environment.
    if (code == "50101")
      line += demo ? "（此 API Key 属于实盘，当前为模拟盘模式）" : "（此 API Key 属于模拟盘，当前为实盘模式）";
    const std::string who = inst_id.empty() ? "账户" : inst_id;
    if (log.throttled("auth|" + code + "|" + inst_id, line))
      log.raise(kEventAuthFailure, inst_id, who + " API 验证失败 (" + code + ")", line);
    return true;
  }
  if (code == "50011") {
    const std::string line = "rate limited (50011) " + operation +
                             (inst_id.empty() ? "" : " " + inst_id) + ": " + reply_msg(reply);
    const std::string who = inst_id.empty() ? "账户" : inst_id;
    if (log.throttled("rate|" + code + "|" + operation + "|" + inst_id, line))
      log.raise(kEventRateLimited, inst_id, who + " 频率受限 (50011)", line);
    return true;
  }
  return false;
}

}  // namespace korvane
