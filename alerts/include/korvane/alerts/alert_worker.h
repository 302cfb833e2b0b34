#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace korvane {

// Alerts waiting for one channel; beyond this a burst is dropped rather than queued without end.
inline constexpr std::size_t kAlertQueueCapacity = 64;

// One thread that runs posted tasks in order. Posting never blocks: a task that finds the queue
// full is refused. The owner stops the thread and waits for it; a running task sees stopping()
// and its pause() ends at once, so a stop never waits out a slow send.
class AlertWorker {
 public:
  explicit AlertWorker(std::size_t capacity = kAlertQueueCapacity);
  ~AlertWorker();  // shut_down(0)
  AlertWorker(const AlertWorker&) = delete;
  AlertWorker& operator=(const AlertWorker&) = delete;

  // False when the queue is full or the worker has stopped; the task is then dropped.
  bool post(std::function<void()> task);

  // For the running task: waits `duration`, or less when the worker stops; false when stopping.
  bool pause(std::chrono::milliseconds duration);
  bool stopping() const { return stopping_.load(); }
  const std::atomic<bool>& stop_flag() const { return stopping_; }

  // Lets the queued tasks run until none is left or `deadline` has passed, then stops the
  // running one, drops the rest and joins the thread. Later calls do nothing. Never called from
  // a task of its own.
  void shut_down(std::chrono::milliseconds deadline);

 private:
  void run();

  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
  bool busy_ = false;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace korvane
