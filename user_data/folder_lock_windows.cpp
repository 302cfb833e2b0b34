// The folder lock on Windows: LockFileEx on a handle that no child inherits. The system lets go
// when the handle closes, also when the process dies.
#include <windows.h>

#include <cstdint>
#include <system_error>

#include "korvane/platform/platform.h"
#include "korvane/user_data/folder_lock.h"

namespace korvane {

namespace {

HANDLE as_handle(int value) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(value)); }

[[noreturn]] void fail(const char* what, const std::filesystem::path& file) {
  throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                          what + path_utf8(file));
}

// True when taken, false when someone else holds it.
bool try_lock(HANDLE handle, DWORD how, const std::filesystem::path& file) {
  OVERLAPPED at{};
  if (LockFileEx(handle, how | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return true;
  if (GetLastError() == ERROR_LOCK_VIOLATION || GetLastError() == ERROR_IO_PENDING) return false;
  fail("cannot lock ", file);
}

}  // namespace

std::optional<FolderLock> FolderLock::try_take(const std::filesystem::path& file) {
  const HANDLE handle =
      CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) fail("cannot open ", file);
  try {
    if (!try_lock(handle, LOCKFILE_EXCLUSIVE_LOCK, file)) {
      CloseHandle(handle);
      return std::nullopt;
    }
  } catch (...) {
    CloseHandle(handle);
    throw;
  }
  return FolderLock(static_cast<int>(reinterpret_cast<std::intptr_t>(handle)));
}

void FolderLock::release(int fd) {
  if (fd != -1) CloseHandle(as_handle(fd));
}

bool folder_lock_held(const std::filesystem::path& file) {
  // A look makes no file: with none, nobody holds it.
  const HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  bool free = true;
  try {
    // A shared try conflicts only with a desk's exclusive hold, not with another look.
    free = try_lock(handle, 0, file);
  } catch (...) {
    // Unknown: the desk, which takes the lock itself, decides.
  }
  CloseHandle(handle);
  return !free;
}

}  // namespace korvane
