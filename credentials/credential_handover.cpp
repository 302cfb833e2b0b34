#include "korvane/credentials/credential_handover.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace korvane {

namespace {

// Three values of at most a few hundred kilobytes each (the longest an entry takes); anything
// longer is not a credential.
constexpr size_t kMaxPayload = 1 << 20;
constexpr size_t kDefaultPipeCapacity = 65536;
// The launcher closes its write end before the desk starts, so the whole payload is waiting;
// the bound only keeps a desk with a foreign descriptor from hanging at start.
constexpr int kReadTimeoutMs = 5000;

// Wipes a buffer that held a credential before it is freed.
struct Wiped {
  std::string& text;
  ~Wiped() {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  }
};

[[noreturn]] void fail_system(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

[[noreturn]] void fail_read(const std::string& detail) {
  throw std::runtime_error("无法读取启动程序交来的 API 配置: " + detail);
}

void close_quietly(int fd) {
  if (fd >= 0) ::close(fd);
}

std::optional<std::string> take_value(std::string_view& rest) {
  const size_t colon = rest.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > 10) return std::nullopt;
  const std::string_view digits = rest.substr(0, colon);
  if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
  size_t length = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  rest.remove_prefix(colon + 1);
  if (length > rest.size()) return std::nullopt;
  std::string value(rest.substr(0, length));
  rest.remove_prefix(length);
  return value;
}

}  // namespace

std::string encode_handover(const ApiCredentials& credentials) {
  std::string out;
  for (const std::string* value :
       {&credentials.api_key, &credentials.secret_key, &credentials.passphrase}) {
    out += std::to_string(value->size());
    out += ':';
    out += *value;
  }
  return out;
}

std::optional<ApiCredentials> decode_handover(std::string_view text) {
  ApiCredentials credentials;
  for (std::string* field :
       {&credentials.api_key, &credentials.secret_key, &credentials.passphrase}) {
    std::optional<std::string> value = take_value(text);
    if (!value) return std::nullopt;
    *field = std::move(*value);
  }
  if (!text.empty()) return std::nullopt;
  return credentials;
}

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

ApiCredentials desk_start_credentials(int argc, const char* const* argv) {
  if (std::optional<ApiCredentials> handed = take_handed_over_credentials()) return *handed;
  ApiCredentials credentials;
  std::string* fields[] = {&credentials.api_key, &credentials.secret_key,
                           &credentials.passphrase};
  for (int i = 1; i <= 3 && i < argc; ++i) {
    if (argv[i] != nullptr) *fields[i - 1] = argv[i];
  }
  return credentials;
}

}  // namespace korvane
