#include "korvane/engine/engine_log.h"

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <mutex>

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

std::mutex& channel_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

std::string log_file_name(std::time_t now) {
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char buf[32];
  std::snprintf(buf, sizeof buf, "Korvane_%02d-%02d.txt", local.tm_mon + 1, local.tm_mday);
  return buf;
}

std::shared_ptr<spdlog::logger> open_log_channel(const std::string& name,
                                                 const std::filesystem::path& dir) {
  std::lock_guard guard(channel_mutex());
  std::shared_ptr<spdlog::logger> channel = spdlog::get(name);
  if (!channel) {
    channel = std::make_shared<spdlog::logger>(name);
    spdlog::register_logger(channel);
  }
  if (channel->sinks().empty()) {
    const auto path = dir / log_file_name(std::time(nullptr));
    // basic_file_sink_mt: one mutex per sink, held while one record is formatted and written.
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path.string(), false);
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    formatter->add_flag<PaddedLevelFlag>('*').set_pattern(kLinePattern);
    sink->set_formatter(std::move(formatter));
    channel->sinks().push_back(std::move(sink));
    channel->set_level(spdlog::level::trace);
    channel->flush_on(spdlog::level::trace);
  }
  return channel;
}

}  // namespace korvane
