#pragma once

#include <filesystem>

namespace korvane {

// The program's own folder + "logs".
std::filesystem::path log_dir_beside_program();
// Creates log_dir_beside_program() with its parents; throws std::filesystem::filesystem_error.
void ensure_log_dir();

}  // namespace korvane
