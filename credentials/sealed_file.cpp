#include "korvane/credentials/sealed_file.h"

#include <cerrno>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "korvane/common/bounded_file.h"
#include "korvane/credentials/fernet.h"

#if defined(_WIN32)
#include <fstream>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace korvane {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throw_file_error(const std::string& what, const fs::path& file, int error) {
  throw fs::filesystem_error(what, file, std::error_code(error, std::generic_category()));
}

}  // namespace

#if defined(_WIN32)

void replace_owner_only_file(const fs::path& file, std::string_view content,
                             const std::string& what) {
  fs::path temp = file;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    if (!out) {
      std::error_code ignored;
      fs::remove(temp, ignored);
      throw_file_error("cannot write " + what, file, EIO);
    }
  }
  std::error_code ec;
  fs::rename(temp, file, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw fs::filesystem_error("cannot replace " + what, file, ec);
  }
}

#else

namespace {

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

#endif

void write_sealed_file(const fs::path& file, std::string_view plaintext, std::string_view key,
                       std::size_t max_bytes, const std::string& what) {
  const std::string token = fernet_encrypt(key, plaintext);
  // A file the readers would refuse is not written; the old one stays.
  if (token.size() > max_bytes) throw std::runtime_error("the content is too long for " + what);
  replace_owner_only_file(file, token, what);
}

SealedFileRead read_sealed_file(const fs::path& file, std::size_t max_bytes,
                                const std::vector<std::string>& keys, const std::string& what) {
  SealedFileRead result;
  std::error_code ec;
  // symlink_status: a name that exists only as a dangling link still counts as present.
  const fs::file_status status = fs::symlink_status(file, ec);
  if (status.type() == fs::file_type::not_found) return result;  // Absent, silently

  result.status = SealedFileRead::Status::Failed;
  try {
    if (ec) throw fs::filesystem_error("cannot open " + what, file, ec);
    const std::string bytes = read_bounded_file(file, max_bytes, what);
    for (const std::string& key : keys) {
      std::optional<std::string> plaintext = fernet_decrypt(key, bytes);
      if (plaintext) {
        result.plaintext = std::move(*plaintext);
        result.status = SealedFileRead::Status::Read;
        return result;
      }
    }
    // foreign, damaged or altered: no description
  } catch (const std::exception& e) {
    result.error = e.what();
  }
  return result;
}

}  // namespace korvane
