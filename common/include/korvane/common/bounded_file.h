#pragma once

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#if defined(_WIN32)
#include <fstream>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace korvane {

// The bytes of `file` when it is a regular file of at most `limit` bytes (a whole number of KiB).
// `what` names the file in the failure texts ("the credential file"): std::runtime_error
// "<what> is not a regular file" / "<what> is larger than <n> KiB", and
// std::filesystem::filesystem_error "cannot open <what>" / "cannot read <what>".
// On POSIX the open does not block and the type is checked on the opened file, so a FIFO or a
// device under the name fails at once instead of blocking or being read without end. The read
// stops one byte past the limit, so a file that grows meanwhile is still refused.
inline std::string read_bounded_file(const std::filesystem::path& file, std::size_t limit,
                                     const std::string& what) {
  const auto fail = [&](const std::string& action, int error) {
    throw std::filesystem::filesystem_error(action + " " + what, file,
                                            std::error_code(error, std::generic_category()));
  };
  const auto not_regular = [&] { return std::runtime_error(what + " is not a regular file"); };
  const auto too_large = [&] {
    return std::runtime_error(what + " is larger than " + std::to_string(limit / 1024) + " KiB");
  };
#if defined(_WIN32)
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) throw not_regular();
  std::ifstream in(file, std::ios::binary);
  if (!in) fail("cannot open", EIO);
  std::string bytes(limit + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) fail("cannot read", EIO);
  const std::size_t filled = static_cast<std::size_t>(in.gcount());
#else
  int fd = -1;
  do {
    fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) fail("cannot open", errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) fail("cannot read", errno);
  if (!S_ISREG(info.st_mode)) throw not_regular();
  if (info.st_size > static_cast<off_t>(limit)) throw too_large();
  std::string bytes(limit + 1, '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot read", errno);
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
#endif
  if (filled > limit) throw too_large();
  bytes.resize(filled);
  return bytes;
}

}  // namespace korvane
