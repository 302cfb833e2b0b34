#include "korvane/user_data/folder_lock.h"

#include <exception>
#include <iostream>
#include <system_error>
#include <utility>

#include <QString>

#include "korvane/platform/platform.h"

namespace korvane {

FolderLock::FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    release(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FolderLock::~FolderLock() { release(fd_); }

std::optional<FolderLock> take_folder_lock(ui::MessageBoxes& boxes,
                                           const std::filesystem::path& file) {
  const QString folder = QString::fromStdString(
      path_utf8(std::filesystem::absolute(file).parent_path().lexically_normal()));
  try {
    std::optional<FolderLock> lock = FolderLock::try_take(file);
    if (!lock) {
      // Two desks on one order journal would trade the same ladders twice.
      boxes.warning(nullptr, QStringLiteral("无法启动"),
                    QStringLiteral("Korvane 已在运行：同一文件夹只能运行一个 Korvane。\n") + folder);
    }
    return lock;
  } catch (const std::exception& e) {
    std::cerr << "korvane: cannot lock the working folder: " << e.what() << std::endl;
    boxes.error(nullptr, QStringLiteral("错误"),
                ui::failure_text(QStringLiteral("无法锁定工作文件夹 ") + folder,
                                 QString::fromUtf8(e.what())));
    return std::nullopt;
  }
}

}  // namespace korvane
