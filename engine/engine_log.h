#pragma once

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>
#include <spdlog/common.h>

#include "korvane/engine/secret_mask.h"

namespace spdlog {
class logger;
}

namespace korvane {

// "Korvane_" + two-digit month + "-" + two-digit day + ".txt", in local time.
std::string log_file_name(std::time_t now);

// How often one repeated line (per key) may be written.
inline constexpr std::chrono::seconds kRepeatLineInterval{60};

// One engine's log: every line has the credential removed, goes to the line sink and to the file
// of the day the log was opened, whole, from any thread.
class EngineLog {
 public:
  using LineSink = std::function<void(const std::string&)>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Opens today's file in `dir` for appending (a failure to open it is thrown) under a channel
  // name no other log of the process has, so no later log can find this one's file. Every file
  // line names `source` as where it was written:
  // [time][pid][tid][INFO ][file:line][function]: message
  EngineLog(const std::filesystem::path& dir, SecretMask mask, LineSink sink, Clock clock,
            spdlog::source_loc source);
  ~EngineLog();  // drops the channel: the file is closed and the name never comes back
  EngineLog(const EngineLog&) = delete;
  EngineLog& operator=(const EngineLog&) = delete;

  void info(const std::string& text);
  // info, at most once per kRepeatLineInterval for `key`.
  void throttled(const std::string& key, const std::string& line);

  const std::string& channel_name() const { return name_; }

 private:
  const SecretMask mask_;
  const LineSink sink_;
  const Clock clock_;
  const spdlog::source_loc source_;
  std::string name_;
  std::shared_ptr<spdlog::logger> channel_;
  std::mutex throttle_mutex_;
  std::map<std::string, std::chrono::steady_clock::time_point> last_line_at_;
};

// The auth (501xx) and rate-limit (50011) lines for a refused reply, each repeated at most once
// per kRepeatLineInterval per code and instrument; true when the reply was one of them. `demo`
// explains a key of the other environment (50101).
bool report_refusal(EngineLog& log, bool demo, const nlohmann::json& reply,
                    const std::string& operation, const std::string& inst_id);

}  // namespace korvane
