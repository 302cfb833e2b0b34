#include "manual_timers.h"

#include <algorithm>

namespace korvane::testing {

namespace {

template <typename Entry>
class ManualPendingTimer : public PendingTimer {
 public:
  explicit ManualPendingTimer(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
  ~ManualPendingTimer() override { entry_->live = false; }
  bool pending() const override { return entry_->live; }

 private:
  std::shared_ptr<Entry> entry_;
};

}  // namespace

std::unique_ptr<PendingTimer> ManualTimers::arm(const char* purpose, std::chrono::milliseconds delay,
                                                std::function<void()> fire) {
  auto entry = std::make_shared<Entry>(Entry{purpose, delay, std::move(fire)});
  entries_.push_back(entry);
  return std::make_unique<ManualPendingTimer<Entry>>(entry);
}

std::shared_ptr<ManualTimers::Entry> ManualTimers::find(const std::string& purpose) const {
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if ((*it)->live && (*it)->purpose == purpose) return *it;
  }
  return nullptr;
}

bool ManualTimers::fire(const std::string& purpose) {
  const std::shared_ptr<Entry> entry = find(purpose);
  if (!entry) return false;
  entry->live = false;
  const std::function<void()> fire = entry->fire;
  std::erase_if(entries_, [](const auto& e) { return !e->live; });
  fire();
  return true;
}

bool ManualTimers::pending(const std::string& purpose) const { return find(purpose) != nullptr; }

std::optional<std::chrono::milliseconds> ManualTimers::delay(const std::string& purpose) const {
  const std::shared_ptr<Entry> entry = find(purpose);
  if (!entry) return std::nullopt;
  return entry->delay;
}

}  // namespace korvane::testing
