#include "command_line.h"

#include <exception>

namespace korvane::replay {

int run_command(std::ostream& err, const char* usage, const std::function<int()>& command) {
  try {
    return command();
  } catch (const UsageError& e) {
    if (*e.what()) err << "korvane-replay: " << e.what() << '\n';
    err << usage;
    return *e.what() ? 2 : 0;
  } catch (const std::exception& e) {
    err << "korvane-replay: " << e.what() << '\n';
    return 1;
  }
}

}  // namespace korvane::replay
