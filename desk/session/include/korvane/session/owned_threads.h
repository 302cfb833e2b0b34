#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace korvane {

// Threads that are owned, never detached: a close waits for them, so the process can end through
// its normal exit with nothing of its running under the static destructors.
class OwnedThreads {
 public:
  OwnedThreads() = default;
  OwnedThreads(const OwnedThreads&) = delete;
  OwnedThreads& operator=(const OwnedThreads&) = delete;
  // Threads still running are left to the process's end (see join_all).
  ~OwnedThreads();

  // The desk's own: every thread its session starts. Never destroyed, so a process that ends
  // with one still running does not terminate on an unjoined thread.
  static OwnedThreads& desk();

  // Runs `work` on a new thread. Throws std::system_error when no thread can be started. Threads
  // that have returned are joined here too, so a long session does not pile them up.
  std::thread::id start(std::function<void()> work);

  // Waits until every thread started so far has returned, or until `within` has passed, and
  // joins those that returned. True when none is left running.
  bool join_all(std::chrono::milliseconds within);

  std::size_t running() const;

 private:
  struct Entry {
    std::thread thread;
    bool done = false;
  };
  void reap_locked();

  mutable std::mutex mutex_;
  std::condition_variable ended_;
  std::list<Entry> entries_;
  std::size_t running_ = 0;
};

}  // namespace korvane
