#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "korvane/ui/message_boxes.h"

// Where the programs keep their working-folder files (config.json, api_config.enc, q2.png,
// q3.jpg, the desk's logs/). Run from the build tree: the working folder, as always. Installed
// (`cmake --install`, the .deb): the user's data folder, since the install folder is not the
// user's to write.
namespace korvane {

// The folder of the running program file.
std::filesystem::path running_program_dir();

// The shared-data folder of an installed program in `program_dir`, at the place the install
// rules put it relative to the program folder (../share/korvane from bin/), when that folder
// exists; nothing from the build tree, which has none.
std::optional<std::filesystem::path> installed_data_dir(const std::filesystem::path& program_dir);

// $XDG_DATA_HOME/korvane when that variable holds an absolute path (the XDG rule), else
// $HOME/.local/share/korvane; the account's home folder when HOME is unset too.
std::filesystem::path user_data_dir(const char* xdg_data_home, const char* home);
std::filesystem::path user_data_dir();

// For an installed program in `program_dir`: makes `data_dir` (owner only) with the header images
// copied in from the shared-data folder when they are missing (a user's own images stay), makes
// it the working folder and returns it. From the build tree: changes nothing and returns nothing.
// Throws std::filesystem::filesystem_error.
std::optional<std::filesystem::path> enter_user_data_dir(const std::filesystem::path& program_dir,
                                                         const std::filesystem::path& data_dir);

// The same for the running program, called first thing in each program's main once a window
// can be shown. On failure shows "无法创建数据文件夹" with the system's detail and returns false,
// and the program ends.
bool enter_user_data_dir(ui::MessageBoxes& boxes);

// The desk's log folder for an installed program: the user's data folder + "logs". Empty from
// the build tree, where the engine's default (logs beside the program) holds.
std::filesystem::path program_log_dir();

}  // namespace korvane
