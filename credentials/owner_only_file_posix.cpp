// The owner-only file on POSIX: mkstemp's mode 0600, fsync, rename, fsync of the folder.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "korvane/credentials/sealed_file.h"

namespace korvane {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throw_file_error(const std::string& what, const fs::path& file, int error) {
  throw fs::filesystem_error(what, file, std::error_code(error, std::generic_category()));
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  // Closes now, so that a failing close can be reported; -1 with errno set on failure.
  int close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd);
  }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

void replace_owner_only_file(const fs::path& file, std::string_view content,
                             const std::string& what) {
  const fs::path folder = file.parent_path();
  std::string temp = (folder / ("." + file.filename().string() + ".tmp-XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());  // mode 0600 whatever the umask
  if (fd < 0) throw_file_error("cannot create a temporary file for " + what, file, errno);
  FileDescriptor guard(fd);
  auto fail = [&](const std::string& action) {
    const int error = errno;
    guard.close();
    ::unlink(temp.c_str());
    throw_file_error(action, file, error);
  };
  if (!write_all(fd, content)) fail("cannot write " + what);
  if (::fsync(fd) != 0) fail("cannot write " + what);
  if (guard.close() != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    throw_file_error("cannot write " + what, file, error);
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    throw_file_error("cannot replace " + what, file, error);
  }
  // Make the rename itself durable; the file is already in place, so a failure here is moot.
  const fs::path folder_to_sync = folder.empty() ? fs::path(".") : folder;
  const int dir = ::open(folder_to_sync.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace korvane
