#include <memory>
#include <utility>

#include <QPointer>
#include <QTimer>

#include "korvane/session/timer_source.h"

namespace korvane {

namespace {

class QtPendingTimer : public PendingTimer {
 public:
  QtPendingTimer(std::chrono::milliseconds delay, std::function<void()> fire)
      : timer_(new QTimer) {
    timer_->setSingleShot(true);
    QObject::connect(timer_, &QTimer::timeout, timer_, std::move(fire));
    timer_->start(delay);
  }
  ~QtPendingTimer() override {
    if (!timer_) return;
    timer_->stop();
    // The handle may be dropped from inside the timer's own timeout (a refresh re-arming
    // itself), so the timer object goes once that call has returned.
    timer_->disconnect();
    timer_->deleteLater();
  }
  bool pending() const override { return timer_ && timer_->isActive(); }

 private:
  QPointer<QTimer> timer_;
};

class QtTimerSource : public TimerSource {
 public:
  std::unique_ptr<PendingTimer> arm(const char*, std::chrono::milliseconds delay,
                                    std::function<void()> fire) override {
    return std::make_unique<QtPendingTimer>(delay, std::move(fire));
  }
};

}  // namespace

std::shared_ptr<TimerSource> qt_timer_source() { return std::make_shared<QtTimerSource>(); }

}  // namespace korvane
