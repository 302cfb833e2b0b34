#pragma once

#include <atomic>

namespace korvane::testing {

// An SQLite VFS over the platform's own that fails every write, truncate and sync with `fail_with`
// (SQLITE_FULL, SQLITE_READONLY, SQLITE_IOERR_WRITE, ...) while it is non-zero, as a full disk or a
// file made read-only under an open journal would. Registered as the default VFS by install(), so
// every connection opened afterwards goes through it; reads are untouched.
struct FaultyVfs {
  static void install();
  static std::atomic<int> fail_with;
  static std::atomic<int> writes_refused;  // writes failed since install
};

}  // namespace korvane::testing
