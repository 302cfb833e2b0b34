#include "korvane/session/owned_threads.h"

#include <utility>

namespace korvane {

OwnedThreads::~OwnedThreads() {
  std::lock_guard lock(mutex_);
  reap_locked();
  // A thread that never returned cannot be joined; letting it go beats std::terminate.
  for (Entry& e : entries_)
    if (e.thread.joinable()) e.thread.detach();
}

OwnedThreads& OwnedThreads::desk() {
  static OwnedThreads* const threads = new OwnedThreads;
  return *threads;
}

std::thread::id OwnedThreads::start(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  reap_locked();
  Entry& entry = entries_.emplace_back();
  try {
    // The thread's last step takes the lock, so it cannot mark itself done before it is stored.
    entry.thread = std::thread([this, &entry, work = std::move(work)] {
      try {
        work();
      } catch (...) {
        // The work reports its own failures; nothing may escape a thread.
      }
      std::lock_guard done_lock(mutex_);
      entry.done = true;
      --running_;
      ended_.notify_all();
    });
  } catch (...) {
    entries_.pop_back();
    throw;
  }
  ++running_;
  return entry.thread.get_id();
}

bool OwnedThreads::join_all(std::chrono::milliseconds within) {
  std::unique_lock lock(mutex_);
  ended_.wait_for(lock, within, [this] { return running_ == 0; });
  reap_locked();
  return running_ == 0;
}

std::size_t OwnedThreads::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

void OwnedThreads::reap_locked() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (!it->done) {
      ++it;
      continue;
    }
    // Marked done as its last step: the join waits for no more than the return.
    it->thread.join();
    it = entries_.erase(it);
  }
}

}  // namespace korvane
