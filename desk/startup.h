#pragma once

#include <functional>

#include "message_boxes.h"

namespace korvane {

// Makes the engine's log folder before the window exists. On failure the user sees an error box
// naming it (a desk started from the launcher has no console) and the caller ends the program
// with a non-zero status. `make_folder` stands in for ensure_log_dir in tests.
bool prepare_log_folder(ui::MessageBoxes& boxes,
                        const std::function<void()>& make_folder = {});

}  // namespace korvane
