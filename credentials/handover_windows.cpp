// The hand-over on Windows: an anonymous pipe whose read handle the child inherits (Qt's
// startDetached starts it with inheritance on); the variable names the handle's value. Handle
// values fit in 32 bits on 64-bit Windows, so the number travels as an int.
#include <windows.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "handover_io.h"
#include "korvane/credentials/credential_handover.h"

namespace korvane {

using namespace handover_io;

namespace {

[[noreturn]] void fail_system(const char* what) {
  throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

HANDLE as_handle(int value) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(value)); }

int as_number(HANDLE handle) {
  return static_cast<int>(reinterpret_cast<std::intptr_t>(handle));
}

void close_quietly(HANDLE handle) {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

}  // namespace

CredentialHandover::CredentialHandover(const ApiCredentials& credentials) {
  std::string payload = encode_handover(credentials);
  const Wiped wipe{payload};
  if (payload.size() > kMaxPayload) {
    throw std::system_error(std::make_error_code(std::errc::message_size),
                            "credential too long to hand over");
  }
  HANDLE read_end = nullptr, write_end = nullptr;
  // Room for the whole payload: the write must not wait for a reader that does not exist yet.
  if (!CreatePipe(&read_end, &write_end, nullptr, static_cast<DWORD>(payload.size() + 4096)))
    fail_system("credential pipe");
  read_fd_ = as_number(read_end);
  try {
    std::size_t written = 0;
    while (written < payload.size()) {
      DWORD n = 0;
      if (!WriteFile(write_end, payload.data() + written,
                     static_cast<DWORD>(payload.size() - written), &n, nullptr) || n == 0) {
        fail_system("credential pipe write");
      }
      written += n;
    }
  } catch (...) {
    close_quietly(write_end);
    close_quietly(read_end);
    read_fd_ = -1;
    throw;
  }
  CloseHandle(write_end);
}

CredentialHandover::~CredentialHandover() {
  if (read_fd_ != -1) close_quietly(as_handle(read_fd_));
}

std::string CredentialHandover::environment_entry() const {
  return std::string(CREDENTIAL_FD_VARIABLE) + "=" + std::to_string(read_fd_);
}

void CredentialHandover::make_inheritable() {
  if (!SetHandleInformation(as_handle(read_fd_), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
    fail_system("credential pipe");
}

std::optional<ApiCredentials> take_handed_over_credentials() {
  const char* variable = std::getenv(CREDENTIAL_FD_VARIABLE);
  if (variable == nullptr) return std::nullopt;
  const std::string number(variable);
  // Both the C runtime's copy and the process's own block, which CreateProcess passes on.
  _putenv_s(CREDENTIAL_FD_VARIABLE, "");
  SetEnvironmentVariableA(CREDENTIAL_FD_VARIABLE, nullptr);

  int value = -1;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (number.empty() || error != std::errc() || end != number.data() + number.size() || value <= 0) {
    fail_read("bad descriptor number \"" + number + "\"");
  }
  const HANDLE pipe = as_handle(value);
  DWORD flags = 0;
  if (!GetHandleInformation(pipe, &flags)) fail_read("descriptor " + number + " is not open");
  if (GetFileType(pipe) != FILE_TYPE_PIPE) fail_read("descriptor " + number + " is not a pipe");

  std::string payload;
  const Wiped wipe{payload};
  std::string read_error;
  char chunk[4096];
  // An anonymous pipe has no overlapped reads: wait for bytes (or the closed write end) with
  // PeekNamedPipe, under the same bound as poll() on POSIX.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadTimeoutMs);
  while (read_error.empty()) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
      if (GetLastError() == ERROR_BROKEN_PIPE) break;  // end of file: the writer is gone
      read_error = std::system_category().message(static_cast<int>(GetLastError()));
      break;
    }
    if (available == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        read_error = "timed out";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    DWORD n = 0;
    if (!ReadFile(pipe, chunk, sizeof chunk, &n, nullptr)) {
      if (GetLastError() == ERROR_BROKEN_PIPE) break;
      read_error = std::system_category().message(static_cast<int>(GetLastError()));
      break;
    }
    payload.append(chunk, n);
    if (payload.size() > kMaxPayload) read_error = "too long";
  }
  OPENSSL_cleanse(chunk, sizeof chunk);
  CloseHandle(pipe);
  if (!read_error.empty()) fail_read(read_error);

  std::optional<ApiCredentials> credentials = decode_handover(payload);
  if (!credentials) fail_read("malformed");
  return credentials;
}

}  // namespace korvane
