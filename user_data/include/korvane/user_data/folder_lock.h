#pragma once

#include <filesystem>
#include <optional>

#include "korvane/ui/message_boxes.h"

namespace korvane {

// Beside config.json and the order journal: held by the desk that trades from this folder.
inline constexpr const char* LOCK_FILE = "korvane.lock";

// An exclusive lock on a file (flock; LockFileEx on Windows), held for the object's life. The
// system lets go when the process ends, however it ends, so a crash leaves nothing that keeps the
// next desk out. The descriptor is closed on exec (on Windows the handle is not inheritable): a
// program the desk starts (a browser for a link) never keeps it.
class FolderLock {
 public:
  // Takes the lock of `file` (made, owner only, when missing) without waiting; nothing when
  // someone else holds it. Throws std::system_error when the file cannot be opened or locked.
  static std::optional<FolderLock> try_take(const std::filesystem::path& file = LOCK_FILE);

  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  // Lets go of a held lock (-1: none). A descriptor on POSIX; on Windows the file handle's
  // value, which fits 32 bits.
  static void release(int fd);
  int fd_ = -1;
};

// Whether a desk holds the lock of `file` now: a try that lets go at once and makes no file.
// False when the file is missing or cannot be opened (the desk then says why itself).
bool folder_lock_held(const std::filesystem::path& file = LOCK_FILE);

// For the desk's start: the lock of its working folder, or a box saying why not (another desk
// runs from this folder, or the file cannot be locked) and nothing; the program then ends.
std::optional<FolderLock> take_folder_lock(ui::MessageBoxes& boxes,
                                           const std::filesystem::path& file = LOCK_FILE);

}  // namespace korvane
