#include "korvane/alerts/alert_worker.h"

#include <utility>

namespace korvane {

AlertWorker::AlertWorker(std::size_t capacity) : capacity_(capacity), thread_([this] { run(); }) {}

AlertWorker::~AlertWorker() { shut_down(std::chrono::milliseconds(0)); }

bool AlertWorker::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_.load() || queue_.size() >= capacity_) return false;
    queue_.push_back(std::move(task));
  }
  changed_.notify_all();
  return true;
}

bool AlertWorker::pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  return !changed_.wait_for(lock, duration, [this] { return stopping_.load(); });
}

void AlertWorker::shut_down(std::chrono::milliseconds deadline) {
  {
    std::unique_lock lock(mutex_);
    if (!thread_.joinable()) return;
    changed_.wait_for(lock, deadline, [this] { return queue_.empty() && !busy_; });
    stopping_.store(true);
    queue_.clear();
  }
  changed_.notify_all();
  thread_.join();
}

void AlertWorker::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_.load() || !queue_.empty(); });
    if (stopping_.load()) return;
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    try {
      task();
    } catch (...) {
      // A channel's failure is its own; the next alert still goes.
    }
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace korvane
