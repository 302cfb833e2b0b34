#pragma once

#include <filesystem>

#include "korvane/ui/message_boxes.h"

namespace korvane {

// Makes the engine's log folder `folder` before the window exists. On failure the user sees an
// error box naming it (a desk started from the launcher has no console) and the caller ends the
// program with a non-zero status.
bool prepare_log_folder(ui::MessageBoxes& boxes, const std::filesystem::path& folder);

}  // namespace korvane
