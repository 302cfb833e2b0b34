#include "korvane/user_data/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <iostream>
#include <system_error>
#include <utility>

#include <QString>

namespace korvane {

namespace {

int open_lock_file(const std::filesystem::path& file) {
  int fd = -1;
  do {
    fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    throw std::system_error(errno, std::generic_category(), "cannot open " + file.string());
  }
  return fd;
}

// True when taken, false when someone else holds it.
bool try_flock(int fd, int how, const std::filesystem::path& file) {
  int rc = -1;
  do {
    rc = ::flock(fd, how | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return true;
  if (errno == EWOULDBLOCK) return false;
  throw std::system_error(errno, std::generic_category(), "cannot lock " + file.string());
}

}  // namespace

std::optional<FolderLock> FolderLock::try_take(const std::filesystem::path& file) {
  const int fd = open_lock_file(file);
  try {
    if (!try_flock(fd, LOCK_EX, file)) {
      ::close(fd);
      return std::nullopt;
    }
  } catch (...) {
    ::close(fd);
    throw;
  }
  return FolderLock(fd);
}

FolderLock::FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the only descriptor lets the lock go
}

bool folder_lock_held(const std::filesystem::path& file) {
  // A look makes no file: with none, nobody holds it.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool free = true;
  try {
    // A shared try conflicts only with a desk's exclusive hold, not with another look.
    free = try_flock(fd, LOCK_SH, file);
  } catch (...) {
    // Unknown: the desk, which takes the lock itself, decides.
  }
  ::close(fd);
  return !free;
}

std::optional<FolderLock> take_folder_lock(ui::MessageBoxes& boxes,
                                           const std::filesystem::path& file) {
  const QString folder = QString::fromStdString(
      std::filesystem::absolute(file).parent_path().lexically_normal().string());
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
                                 QString::fromLocal8Bit(e.what())));
    return std::nullopt;
  }
}

}  // namespace korvane
