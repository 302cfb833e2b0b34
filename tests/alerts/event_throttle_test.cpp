#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "korvane/alerts/event_throttle.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;

struct Arrival {
  std::chrono::seconds at;  // since the first event
  std::string kind;
  std::string inst_id;
  std::optional<std::size_t> sent_with;  // the held-back count it goes with, or held back
};

struct ThrottleCase {
  const char* name;
  std::vector<Arrival> arrivals;
};

class EventThrottleTest : public ::testing::TestWithParam<ThrottleCase> {};

TEST_P(EventThrottleTest, SendsOncePerKindAndInstrumentInTenMinutesWithTheCountHeldBack) {
  EventThrottle throttle;
  const auto start = std::chrono::steady_clock::time_point{} + 1h;
  for (const Arrival& a : GetParam().arrivals) {
    EngineEvent event;
    event.kind = a.kind;
    event.inst_id = a.inst_id;
    event.text = a.inst_id + " " + a.kind;
    const std::optional<EngineEvent> out = throttle.admit(event, start + a.at);
    SCOPED_TRACE(a.kind + " " + a.inst_id + " at " + std::to_string(a.at.count()) + " s");
    ASSERT_EQ(out.has_value(), a.sent_with.has_value());
    if (out) {
      EXPECT_EQ(out->held_back, *a.sent_with);
      EXPECT_EQ(out->text, event.text);
    }
  }
}

constexpr const char* kBtc = "BTC-USDT-SWAP";
constexpr const char* kEth = "ETH-USDT-SWAP";

INSTANTIATE_TEST_SUITE_P(
    Cases, EventThrottleTest,
    ::testing::Values(
        ThrottleCase{"first_goes_repeats_held_next_after_span_carries_count",
                     {{0s, "hold", kBtc, 0},
                      {1s, "hold", kBtc, std::nullopt},
                      {300s, "hold", kBtc, std::nullopt},
                      {599s, "hold", kBtc, std::nullopt},
                      {600s, "hold", kBtc, 3},
                      {601s, "hold", kBtc, std::nullopt},
                      {1200s, "hold", kBtc, 1}}},
        ThrottleCase{"span_counts_from_the_last_sent_not_the_last_held",
                     {{0s, "order_unknown", kBtc, 0},
                      {590s, "order_unknown", kBtc, std::nullopt},
                      {610s, "order_unknown", kBtc, 1},
                      {1200s, "order_unknown", kBtc, std::nullopt},
                      {1210s, "order_unknown", kBtc, 1}}},
        ThrottleCase{"instruments_apart",
                     {{0s, "last_rung", kBtc, 0},
                      {1s, "last_rung", kEth, 0},
                      {2s, "last_rung", kBtc, std::nullopt},
                      {3s, "last_rung", kEth, std::nullopt}}},
        ThrottleCase{"kinds_apart",
                     {{0s, "hold", kBtc, 0},
                      {1s, "order_unknown", kBtc, 0},
                      {2s, "hold", kBtc, std::nullopt},
                      {3s, "cycle_closed", kBtc, 0}}},
        ThrottleCase{"account_events_have_their_own_key",
                     {{0s, "auth_failure", "", 0},
                      {5s, "auth_failure", "", std::nullopt},
                      {6s, "auth_failure", kBtc, 0},
                      {700s, "auth_failure", "", 1}}},
        ThrottleCase{"quiet_after_the_span_sends_without_count",
                     {{0s, "handoff_placed", kBtc, 0}, {3600s, "handoff_placed", kBtc, 0}}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(EventThrottle, AShorterSpanIsHonoured) {
  EventThrottle throttle(std::chrono::seconds(30));
  const auto t0 = std::chrono::steady_clock::time_point{};
  EngineEvent event;
  event.kind = "hold";
  EXPECT_TRUE(throttle.admit(event, t0));
  EXPECT_FALSE(throttle.admit(event, t0 + 29s));
  const auto later = throttle.admit(event, t0 + 30s);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->held_back, 1u);
}

}  // namespace
}  // namespace korvane
