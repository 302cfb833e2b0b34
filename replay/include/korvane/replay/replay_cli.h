#pragma once

#include <iosfwd>

namespace korvane::replay {

// The whole korvane-replay program: arguments in, files and the summary out. Returns the exit
// status (0 done, 1 failed, 2 bad arguments).
int replay_main(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace korvane::replay
