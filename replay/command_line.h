#pragma once

// What the commands of korvane-replay share on their command line.
#include <functional>
#include <ostream>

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

}  // namespace korvane::replay
