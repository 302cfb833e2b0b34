#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace korvane {

// Share of a published limit the client uses: room for clock skew between us and the exchange's
// window and for requests that arrive closer together than they were sent.
inline constexpr double kOkxPacingMargin = 0.92;

// The clock that pacing and back-off waits read and sleep on; tests inject a fake one.
struct PacingClock {
  using Clock = std::chrono::steady_clock;
  std::function<Clock::time_point()> now;        // empty: steady_clock::now
  std::function<void(Clock::duration)> sleep;    // empty: std::this_thread::sleep_for

  Clock::time_point read() const;
  void wait(Clock::duration duration) const;
  // Waits until read() >= when (a sleep that returns early is repeated).
  void wait_until(Clock::time_point when) const;
};

// Spaces requests evenly so that no `window` ever holds more than `count` x `margin` of them
// (rounded up): no bursts, because OKX's windows are not documented as sliding or fixed.
// Thread-safe; slots are granted in the order the callers asked.
class RateLimiter {
 public:
  RateLimiter(int count, std::chrono::milliseconds window, double margin = kOkxPacingMargin);

  // Takes the next free slot at or after `now` and returns it; the caller must not send earlier.
  PacingClock::Clock::time_point reserve(PacingClock::Clock::time_point now);
  // reserve() on `clock`, then waits for the slot.
  void acquire(const PacingClock& clock);

  PacingClock::Clock::duration interval() const { return interval_; }

 private:
  PacingClock::Clock::duration interval_;
  std::mutex mutex_;
  PacingClock::Clock::time_point next_free_ = PacingClock::Clock::time_point::min();
};

// How OKX counts one endpoint's limit.
struct OkxEndpointLimit {
  std::string_view method;
  std::string_view path;
  int per_two_seconds;
  // The request field whose value has a budget of its own ("instId" where OKX counts per user and
  // instrument, "instType" for the instruments list); empty: one budget for the client.
  std::string_view split_by;
};

// The published limit of an endpoint the client calls, or nullptr for one it does not know.
const OkxEndpointLimit* okx_endpoint_limit(std::string_view method, std::string_view path);

// One limiter per endpoint and, where the limit is split, per value of the splitting field;
// created on first use and shared by every thread of the owning client. Per-IP and per-user
// limits are one budget here because one client speaks for one user from one address.
class OkxPacer {
 public:
  explicit OkxPacer(double margin = kOkxPacingMargin) : margin_(margin) {}

  // The limiter for this request, or nullptr when the endpoint has no known limit.
  RateLimiter* limiter(std::string_view method, std::string_view path,
                       std::string_view split_value);

 private:
  double margin_;
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<RateLimiter>, std::less<>> limiters_;
};

}  // namespace korvane
