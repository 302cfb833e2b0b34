#pragma once

// What the commands of korvane-replay share on their command line.
#include <filesystem>
#include <functional>
#include <ostream>
#include <span>

#include "korvane/replay/minute_series.h"

namespace korvane::replay {

// Arguments the command cannot run with; an empty text asks for the usage alone (--help).
class UsageError : public ReplayError {
 public:
  using ReplayError::ReplayError;
};

// Runs `command` and gives its exit status: 0 done (or the usage asked for), 1 failed, 2 bad
// arguments. What went wrong reaches `err` as "korvane-replay: ...", a usage error with `usage`.
int run_command(std::ostream& err, const char* usage, const std::function<int()>& command);

// --out: a new or empty folder, so no file of an earlier run sits beside this run's (an old
// chart.png beside a --no-chart summary); with `force` the `owned` files a run writes are removed
// first, and nothing else. Throws ReplayError.
void prepare_out_dir(const std::filesystem::path& dir, bool force,
                     std::span<const char* const> owned);

// Writes one output file whole through `body`; throws ReplayError when it cannot be written.
void write_file(const std::filesystem::path& path, const std::function<void(std::ostream&)>& body);

}  // namespace korvane::replay
