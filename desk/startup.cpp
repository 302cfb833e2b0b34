#include "korvane/desk/startup.h"

#include <exception>
#include <iostream>
#include <string>

#include "korvane/engine/failure_text.h"

namespace korvane {

bool prepare_log_folder(ui::MessageBoxes& boxes, const std::filesystem::path& folder) {
  try {
    std::filesystem::create_directories(folder);
    return true;
  } catch (...) {
    const std::string detail = what_of(std::current_exception());
    std::cerr << "korvane: cannot create the log folder " << folder << ": "
              << detail << std::endl;
    boxes.error(nullptr, QStringLiteral("错误"),
                ui::failure_text(QStringLiteral("无法创建日志文件夹"),
                                 QString::fromStdString(detail)));
    return false;
  }
}

}  // namespace korvane
