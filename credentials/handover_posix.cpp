// The hand-over on POSIX: a pipe whose read end the child inherits by number.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <system_error>

#include "handover_io.h"
#include "korvane/credentials/credential_handover.h"

namespace korvane {

using namespace handover_io;

namespace {

constexpr size_t kDefaultPipeCapacity = 65536;

[[noreturn]] void fail_system(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

void close_quietly(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace

CredentialHandover::CredentialHandover(const ApiCredentials& credentials) {
  std::string payload = encode_handover(credentials);
  const Wiped wipe{payload};
  if (payload.size() > kMaxPayload) {
    throw std::system_error(std::make_error_code(std::errc::message_size),
                            "credential too long to hand over");
  }

  int fds[2] = {-1, -1};
  if (::pipe2(fds, O_CLOEXEC) != 0) fail_system("credential pipe");
  read_fd_ = fds[0];
  const int write_fd = fds[1];
  try {
    // Descriptors 0 to 2 are the child's standard streams, which the process start replaces.
    if (read_fd_ <= STDERR_FILENO) {
      const int moved = ::fcntl(read_fd_, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
      if (moved < 0) fail_system("credential pipe");
      ::close(read_fd_);
      read_fd_ = moved;
    }
    if (payload.size() > kDefaultPipeCapacity &&
        ::fcntl(write_fd, F_SETPIPE_SZ, static_cast<int>(payload.size())) < 0) {
      fail_system("credential pipe size");
    }
    // Never block: the whole payload must fit before the child exists to read it.
    if (::fcntl(write_fd, F_SETFL, O_NONBLOCK) != 0) fail_system("credential pipe");
    size_t written = 0;
    while (written < payload.size()) {
      const ssize_t n = ::write(write_fd, payload.data() + written, payload.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) fail_system("credential pipe write");
      written += static_cast<size_t>(n);
    }
  } catch (...) {
    close_quietly(write_fd);
    close_quietly(read_fd_);
    throw;
  }
  ::close(write_fd);
}

CredentialHandover::~CredentialHandover() { close_quietly(read_fd_); }

std::string CredentialHandover::environment_entry() const {
  return std::string(CREDENTIAL_FD_VARIABLE) + "=" + std::to_string(read_fd_);
}

void CredentialHandover::make_inheritable() {
  const int flags = ::fcntl(read_fd_, F_GETFD);
  if (flags < 0 || ::fcntl(read_fd_, F_SETFD, flags & ~FD_CLOEXEC) != 0) {
    fail_system("credential pipe");
  }
}

std::optional<ApiCredentials> take_handed_over_credentials() {
  const char* variable = std::getenv(CREDENTIAL_FD_VARIABLE);
  if (variable == nullptr) return std::nullopt;
  const std::string number(variable);
  ::unsetenv(CREDENTIAL_FD_VARIABLE);

  int fd = -1;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), fd);
  if (number.empty() || error != std::errc() || end != number.data() + number.size() || fd < 0) {
    fail_read("bad descriptor number \"" + number + "\"");
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) fail_read("descriptor " + number + " is not open");
  if (!S_ISFIFO(info.st_mode)) fail_read("descriptor " + number + " is not a pipe");

  std::string payload;
  const Wiped wipe{payload};
  std::string read_error;
  char chunk[4096];
  while (read_error.empty()) {
    pollfd waiting{fd, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, kReadTimeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      read_error = "timed out";
      break;
    }
    const ssize_t n = ready < 0 ? -1 : ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      read_error = std::system_category().message(errno);
      break;
    }
    if (n == 0) break;
    payload.append(chunk, static_cast<size_t>(n));
    if (payload.size() > kMaxPayload) read_error = "too long";
  }
  OPENSSL_cleanse(chunk, sizeof chunk);
  ::close(fd);
  if (!read_error.empty()) fail_read(read_error);

  std::optional<ApiCredentials> credentials = decode_handover(payload);
  if (!credentials) fail_read("malformed");
  return credentials;
}

}  // namespace korvane
