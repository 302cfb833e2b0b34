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

#include "korvane/engine/engine_events.h"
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
  // `events` receives the events the engine raises (any thread; it must not block).
  EngineLog(const std::filesystem::path& dir, SecretMask mask, LineSink sink, Clock clock,
            spdlog::source_loc source, EventCallback events = {});
  ~EngineLog();  // drops the channel: the file is closed and the name never comes back
  EngineLog(const EngineLog&) = delete;
  EngineLog& operator=(const EngineLog&) = delete;

  void info(const std::string& text);
  // info, at most once per kRepeatLineInterval for `key`; true when the line was written.
  bool throttled(const std::string& key, const std::string& line);

  // Writes `line` and raises the event of `kind` about it.
  void event(const std::string& kind, const std::string& inst_id, const std::string& text,
             const std::string& line);
  // Raises the event of `kind` that `line` (already written) tells of. The text and the line
  // lose the credential as log lines do; a failing sink is swallowed, so an event can never
  // stop the engine.
  void raise(const std::string& kind, const std::string& inst_id, const std::string& text,
             const std::string& line) noexcept;
  // For a failure line written inside a catch block: info(line), and a rate_limited event when
  // the failure caught is a rate refusal that outlasted the client's retries.
  void failure(const std::string& line, const std::string& inst_id);

  const std::string& channel_name() const { return name_; }

 private:
  const SecretMask mask_;
  const LineSink sink_;
  const Clock clock_;
  const spdlog::source_loc source_;
  const EventCallback events_;
  std::string name_;
  std::shared_ptr<spdlog::logger> channel_;
  std::mutex throttle_mutex_;
  std::map<std::string, std::chrono::steady_clock::time_point> last_line_at_;
};

// The auth (501xx) and rate-limit (50011) lines for a refused reply, each repeated at most once
// per kRepeatLineInterval per code and instrument, each written with its event (auth_failure,
// rate_limited); true when the reply was one of them. `demo` explains a key of the other
// environment (50101).
bool report_refusal(EngineLog& log, bool demo, const nlohmann::json& reply,
                    const std::string& operation, const std::string& inst_id);

}  // namespace korvane
