#include "startup.h"

#include <exception>
#include <iostream>
#include <string>

#include "failure_text.h"
#include "program_folder.h"

namespace korvane {

bool prepare_log_folder(ui::MessageBoxes& boxes, const std::function<void()>& make_folder) {
  try {
    if (make_folder) {
      make_folder();
    } else {
      ensure_log_dir();
    }
    return true;
  } catch (...) {
    const std::string detail = what_of(std::current_exception());
    std::cerr << "korvane: cannot create the log folder " << log_dir_beside_program() << ": "
              << detail << std::endl;
    boxes.error(nullptr, QStringLiteral("错误"),
                ui::failure_text(QStringLiteral("无法创建日志文件夹"),
                                 QString::fromStdString(detail)));
    return false;
  }
}

}  // namespace korvane
