#include "journal_gate.h"

#include <map>
#include <string>
#include <system_error>

#include "korvane/platform/platform.h"

namespace korvane {

std::shared_ptr<JournalGate> JournalGate::for_path(const std::filesystem::path& path) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::weak_ptr<JournalGate>> registry;
  std::error_code ec;
  std::filesystem::path key = std::filesystem::weakly_canonical(std::filesystem::absolute(path), ec);
  if (ec) key = std::filesystem::absolute(path);
  std::lock_guard lock(registry_mutex);
  auto& slot = registry[path_utf8(key)];
  auto gate = slot.lock();
  if (!gate) {
    gate = std::make_shared<JournalGate>();
    slot = gate;
  }
  return gate;
}

std::uint64_t JournalGate::take_over(std::chrono::milliseconds wait, bool& waited_out) {
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = ++owner_;
  waited_out = !idle_.wait_for(lock, wait, [this] { return in_flight_ == 0; });
  return ticket;
}

bool JournalGate::begin_order(std::uint64_t ticket) {
  std::lock_guard lock(mutex_);
  if (ticket != owner_) return false;
  ++in_flight_;
  return true;
}

void JournalGate::end_order() {
  {
    std::lock_guard lock(mutex_);
    if (in_flight_ > 0) --in_flight_;
  }
  idle_.notify_all();
}

}  // namespace korvane
