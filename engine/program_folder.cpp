#include "korvane/engine/program_folder.h"

#include "korvane/platform/platform.h"

namespace korvane {

std::filesystem::path log_dir_beside_program() {
  const std::filesystem::path program = platform::running_program();
  if (program.empty()) return std::filesystem::current_path() / "logs";
  return program.parent_path() / "logs";
}

void ensure_log_dir() { std::filesystem::create_directories(log_dir_beside_program()); }

}  // namespace korvane
