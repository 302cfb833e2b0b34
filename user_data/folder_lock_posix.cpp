// The folder lock on POSIX: flock on a descriptor closed on exec.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "korvane/user_data/folder_lock.h"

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

void FolderLock::release(int fd) {
  if (fd >= 0) ::close(fd);  // closing the only descriptor lets the lock go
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

}  // namespace korvane
