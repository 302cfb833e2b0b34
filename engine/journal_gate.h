#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

namespace korvane {

// One per journal file in this process. A quick stop and start leaves the old loop finishing its
// evaluation while the new engine starts: the new engine takes the file over, so the old one sends
// nothing more, and reconciles only once the old one has recorded the outcome of its order in
// flight, so that order is never applied twice.
class JournalGate {
 public:
  // The gate of the file at `path` (shared by every engine of this process that uses it).
  static std::shared_ptr<JournalGate> for_path(const std::filesystem::path& path);

  // Makes the caller the owner and waits up to `wait` for an order in flight. Returns the owner's
  // ticket; `waited_out` tells whether the wait ran out with an order still in flight.
  std::uint64_t take_over(std::chrono::milliseconds wait, bool& waited_out);
  // Before an order's row is written: false when a newer engine owns the file.
  bool begin_order(std::uint64_t ticket);
  // After its outcome is recorded (or when it was never sent).
  void end_order();

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::uint64_t owner_ = 0;
  int in_flight_ = 0;
};

}  // namespace korvane
