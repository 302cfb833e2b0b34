// Whether the exchange answers: the counting client and the link's rule.
#include "exchange_link.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "fake_exchange.h"

namespace korvane {
namespace {

using nlohmann::json;
using testing::FakeExchange;
using Kind = ExchangeError::Kind;
constexpr auto kLost = ExchangeLink::unreachable;
constexpr auto kBack = ExchangeLink::reachable;

struct CountCase {
  const char* name;
  std::optional<Kind> failure;  // none: a reply, whatever its code
  CallTally expected;
};
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class Counting : public ::testing::TestWithParam<CountCase> {};

TEST_P(Counting, TellsARepliedCallFromASilentOne) {
  const CountCase& c = GetParam();
  auto fake = std::make_shared<FakeExchange>();
  const auto failure = c.failure;
  fake->on("balance", [failure](const json&) -> json {
    if (failure) throw ExchangeError("GET /api/v5/account/balance: failed", *failure);
    return json{{"code", "50113"}, {"msg", "Invalid Sign"}};
  });
  CountingClient client(fake);
  if (c.failure)
    EXPECT_THROW(client.get_balance("USDT"), ExchangeError);  // passed on as it came
  else
    EXPECT_EQ(client.get_balance("USDT")["code"], "50113");
  EXPECT_EQ(client.tally().replies, c.expected.replies);
  EXPECT_EQ(client.tally().silences, c.expected.silences);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Counting,
    ::testing::Values(CountCase{"ARefusalIsAReply", std::nullopt, {1, 0}},
                      CountCase{"RateRefusedIsAReply", Kind::rate_refused, {1, 0}},
                      CountCase{"NotSentIsSilent", Kind::not_sent, {0, 1}},
                      CountCase{"NoReplyIsSilent", Kind::no_reply, {0, 1}},
                      CountCase{"UnreadableReplyIsSilent", Kind::unreadable_reply, {0, 1}}),
    [](const auto& p) { return std::string(p.param.name); });

// A stretch's calls: `replies` answered, `silences` not.
CallTally calls(unsigned long long replies, unsigned long long silences) {
  return {replies, silences};
}
std::vector<CallTally> times(int n, CallTally pass) { return std::vector<CallTally>(n, pass); }
std::vector<CallTally> operator+(std::vector<CallTally> a, const std::vector<CallTally>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct LinkCase {
  const char* name;
  CallTally start_up;
  std::vector<CallTally> passes;
  std::vector<std::pair<int, ExchangeLink>> changes;  // (pass number from 1, or 0 for the start-up)
  std::vector<int> told;  // the passes after which the loss is an event for the user
};
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class Link : public ::testing::TestWithParam<LinkCase> {};

TEST_P(Link, ChangesOnlyWhereTheRuleSays) {
  const LinkCase& c = GetParam();
  LinkMonitor monitor;
  std::vector<std::pair<int, ExchangeLink>> changes;
  std::vector<int> told;
  if (const auto change = monitor.after_start_up(c.start_up)) changes.emplace_back(0, *change);
  for (std::size_t i = 0; i < c.passes.size(); ++i) {
    const int pass = static_cast<int>(i + 1);
    if (const auto change = monitor.after_pass(c.passes[i])) changes.emplace_back(pass, *change);
    if (monitor.lost_by_passes()) told.push_back(pass);
  }
  EXPECT_EQ(changes, c.changes);
  EXPECT_EQ(told, c.told);
}

const CallTally kSilent = calls(0, 1);
const CallTally kAnswered = calls(1, 0);

INSTANTIATE_TEST_SUITE_P(
    Cases, Link,
    ::testing::Values(
        LinkCase{"NineSilentPassesKeepIt", calls(7, 0), times(9, kSilent), {}, {}},
        LinkCase{"TheTenthSilentPassLosesIt", calls(7, 0), times(11, kSilent), {{10, kLost}}, {10}},
        LinkCase{"AnAnsweredPassStartsTheCountAgain", calls(7, 0),
                 times(9, kSilent) + times(1, calls(1, 4)) + times(9, kSilent), {}, {}},
        LinkCase{"BackAfterTheFirstAnsweredPass", calls(7, 0),
                 times(10, kSilent) + times(1, calls(1, 3)) + times(1, kAnswered),
                 {{10, kLost}, {11, kBack}}, {10}},
        LinkCase{"PassesWithoutCallsDoNotCount", calls(7, 0),
                 times(9, kSilent) + times(5, calls(0, 0)) + times(1, kSilent), {{15, kLost}},
                 {15}},
        LinkCase{"LostAgainAfterComingBack", calls(7, 0),
                 times(10, kSilent) + times(1, kAnswered) + times(10, kSilent),
                 {{10, kLost}, {11, kBack}, {21, kLost}}, {10, 21}},
        LinkCase{"AStartUpWithoutAnyReply", calls(0, 9), times(1, kSilent) + times(1, kAnswered),
                 {{0, kLost}, {2, kBack}}, {}},
        // Shown at once, told once the passes have been silent as long as any loss.
        LinkCase{"AStartUpWithoutAnyReplyThenSilentPasses", calls(0, 9), times(12, kSilent),
                 {{0, kLost}}, {10}},
        LinkCase{"AStartUpWithOneReply", calls(1, 9), {}, {}, {}},
        LinkCase{"AStartUpWithoutCalls", calls(0, 0), {}, {}, {}}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace korvane
