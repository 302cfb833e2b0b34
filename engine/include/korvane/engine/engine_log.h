#pragma once

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

namespace spdlog {
class logger;
}

namespace korvane {

// "Korvane_" + two-digit month + "-" + two-digit day + ".txt", in local time.
std::string log_file_name(std::time_t now);

// The process-wide channel `name`; when it has no sink yet, today's file in `dir` (opened for
// appending) becomes its only sink, with the engine's line format:
// [time][pid][tid][INFO ][file:line][function]: message
std::shared_ptr<spdlog::logger> open_log_channel(const std::string& name,
                                                 const std::filesystem::path& dir);

}  // namespace korvane
