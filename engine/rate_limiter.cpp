#include "korvane/engine/rate_limiter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <thread>

namespace korvane {

namespace {

using Clock = PacingClock::Clock;

// Limits per 2 s as OKX publishes them for the endpoints this client calls.
constexpr std::array<OkxEndpointLimit, 14> kLimits{{
    {"POST", "/api/v5/account/set-leverage", 20, ""},
    {"GET", "/api/v5/account/max-size", 20, ""},
    {"GET", "/api/v5/account/positions", 10, ""},
    {"GET", "/api/v5/market/candles", 40, ""},
    {"POST", "/api/v5/trade/order", 60, "instId"},
    {"POST", "/api/v5/trade/order-algo", 20, "instId"},
    {"GET", "/api/v5/account/balance", 10, ""},
    {"GET", "/api/v5/account/positions-history", 10, ""},
    {"GET", "/api/v5/public/instruments", 20, "instType"},
    {"GET", "/api/v5/trade/order", 60, "instId"},
    {"GET", "/api/v5/trade/order-algo", 20, ""},
    {"GET", "/api/v5/market/history-candles", 20, ""},
    {"GET", "/api/v5/public/time", 10, ""},
    // Counted per IP and instrument by OKX; one budget here is the cautious reading.
    {"GET", "/api/v5/public/funding-rate-history", 10, ""},
}};

}  // namespace

Clock::time_point PacingClock::read() const { return now ? now() : Clock::now(); }

void PacingClock::wait(Clock::duration duration) const {
  if (duration <= Clock::duration::zero()) return;
  if (sleep)
    sleep(duration);
  else
    std::this_thread::sleep_for(duration);
}

void PacingClock::wait_until(Clock::time_point when) const {
  for (Clock::time_point t = read(); t < when; t = read()) wait(when - t);
}

RateLimiter::RateLimiter(int count, std::chrono::milliseconds window, double margin) {
  if (count <= 0 || window <= std::chrono::milliseconds::zero() || !(margin > 0.0) || margin > 1.0)
    throw std::invalid_argument("rate limiter: count, window and margin must be positive");
  const double spacing_ns = std::chrono::duration<double, std::nano>(window).count() /
                            (static_cast<double>(count) * margin);
  interval_ = std::chrono::duration_cast<Clock::duration>(
      std::chrono::nanoseconds(static_cast<long long>(std::ceil(spacing_ns))));
}

Clock::time_point RateLimiter::reserve(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const Clock::time_point slot = std::max(next_free_, now);
  next_free_ = slot + interval_;
  return slot;
}

void RateLimiter::acquire(const PacingClock& clock) { clock.wait_until(reserve(clock.read())); }

const OkxEndpointLimit* okx_endpoint_limit(std::string_view method, std::string_view path) {
  for (const OkxEndpointLimit& limit : kLimits)
    if (limit.method == method && limit.path == path) return &limit;
  return nullptr;
}

RateLimiter* OkxPacer::limiter(std::string_view method, std::string_view path,
                               std::string_view split_value) {
  const OkxEndpointLimit* limit = okx_endpoint_limit(method, path);
  if (limit == nullptr) return nullptr;
  std::string key;
  key.append(method).append(" ").append(path);
  if (!limit->split_by.empty()) key.append("|").append(split_value);
  std::lock_guard lock(mutex_);
  auto it = limiters_.find(key);
  if (it == limiters_.end())
    it = limiters_
             .emplace(std::move(key), std::make_unique<RateLimiter>(
                                          limit->per_two_seconds, std::chrono::seconds(2), margin_))
             .first;
  return it->second.get();
}

}  // namespace korvane
