// The account-wide limits on buys: each rule at, below and above its limit, and rules together.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "korvane/engine/account_governor.h"

namespace korvane {
namespace {

using std::chrono::minutes;
using std::chrono::milliseconds;
using K = LadderActionKind;

constexpr double kNoPosition = std::numeric_limits<double>::infinity();
const GovernorTime kNow = std::chrono::hours(10);

// Ladders of other instruments at the given steps, plus ETH at `own_step`.
std::vector<GovernedLadder> ladders(std::vector<int> other_steps, int own_step = 0) {
  std::vector<GovernedLadder> out{{"ETH-USDT-SWAP", own_step}};
  for (std::size_t i = 0; i < other_steps.size(); ++i)
    out.push_back({"X" + std::to_string(i) + "-USDT-SWAP", other_steps[i]});
  return out;
}

// `count` buys, the newest `newest_age` ago, one a minute before it.
std::vector<GovernorTime> buys(int count, GovernorTime newest_age = minutes(1)) {
  std::vector<GovernorTime> out;
  for (int i = 0; i < count; ++i) out.push_back(kNow - newest_age - minutes(i));
  return out;
}

struct GovernorCase {
  const char* name;
  GovernorSettings settings;
  std::optional<double> margin_ratio;
  std::vector<GovernedLadder> ladders;
  std::vector<GovernorTime> recent_buys;
  LadderActionKind kind;
  std::optional<GovernorRule> held_by;  // none: allowed
};

void PrintTo(const GovernorCase& c, std::ostream* os) { *os << c.name; }

class Governor : public ::testing::TestWithParam<GovernorCase> {};

TEST_P(Governor, AllowsOrNamesTheRule) {
  const GovernorCase& c = GetParam();
  const GovernorAccount account{c.margin_ratio, c.ladders, c.recent_buys, kNow};
  const GovernorVerdict verdict = govern_buy(c.settings, account, "ETH-USDT-SWAP", c.kind);
  EXPECT_EQ(verdict.allowed, !c.held_by.has_value());
  if (c.held_by) {
    EXPECT_EQ(verdict.rule, *c.held_by) << governor_rule_name(verdict.rule);
  }
}

GovernorSettings ladders_at_most(int n) { return {n, 0, 0, 0}; }
GovernorSettings deep_at_most(int n) { return {0, n, 0, 0}; }
GovernorSettings margin_at_least(double r) { return {0, 0, r, 0}; }
GovernorSettings buys_at_most(int n) { return {0, 0, 0, n}; }

INSTANTIATE_TEST_SUITE_P(
    Rules, Governor,
    ::testing::Values(
        // Off: nothing is held, however the account stands.
        GovernorCase{"off", {}, std::nullopt, ladders({3, 3, 3, 3}), buys(100), K::buy1, {}},
        GovernorCase{"off_deep", {}, 0.5, ladders({3, 3, 3}, 2), buys(100), K::buy3, {}},

        // max_ladders 2: a Buy 1 waits when two others already hold a ladder.
        GovernorCase{"ladders_below", ladders_at_most(2), {}, ladders({1, 0, 0}), {}, K::buy1, {}},
        GovernorCase{"ladders_at", ladders_at_most(2), {}, ladders({1, 3, 0}), {}, K::buy1,
                     GovernorRule::max_ladders},
        GovernorCase{"ladders_above", ladders_at_most(2), {}, ladders({2, 2, 2}), {}, K::buy1,
                     GovernorRule::max_ladders},
        // A ladder already running may go deeper whatever the count.
        GovernorCase{"ladders_full_own_buy2", ladders_at_most(2), {}, ladders({1, 1}, 1), {},
                     K::buy2, {}},
        GovernorCase{"ladders_full_own_buy3", ladders_at_most(1), {}, ladders({2}, 2), {},
                     K::buy3, {}},
        // An instrument listed twice is one ladder.
        GovernorCase{"ladders_listed_twice",
                     ladders_at_most(2),
                     {},
                     {{"ETH-USDT-SWAP", 0}, {"BTC-USDT-SWAP", 2}, {"BTC-USDT-SWAP", 2}},
                     {},
                     K::buy1,
                     {}},

        // max_deep_ladders 1: a Buy 3 waits when another is at the last rung.
        GovernorCase{"deep_below", deep_at_most(1), {}, ladders({2, 2, 1}, 2), {}, K::buy3, {}},
        GovernorCase{"deep_at", deep_at_most(1), {}, ladders({3, 2}, 2), {}, K::buy3,
                     GovernorRule::max_deep_ladders},
        GovernorCase{"deep_above", deep_at_most(1), {}, ladders({3, 3}, 2), {}, K::buy3,
                     GovernorRule::max_deep_ladders},
        GovernorCase{"deep_full_buy1", deep_at_most(1), {}, ladders({3, 3}), {}, K::buy1, {}},
        GovernorCase{"deep_full_buy2", deep_at_most(1), {}, ladders({3, 3}, 1), {}, K::buy2, {}},

        // min_margin_ratio 5: a ratio below it holds every buy, never a sell or hand-off.
        GovernorCase{"margin_above", margin_at_least(5), 5.5, ladders({}), {}, K::buy1, {}},
        GovernorCase{"margin_at", margin_at_least(5), 5.0, ladders({}), {}, K::buy2, {}},
        GovernorCase{"margin_below", margin_at_least(5), 4.99, ladders({}), {}, K::buy1,
                     GovernorRule::min_margin_ratio},
        GovernorCase{"margin_below_buy3", margin_at_least(5), 1.2, ladders({}, 2), {}, K::buy3,
                     GovernorRule::min_margin_ratio},
        GovernorCase{"margin_below_sell", margin_at_least(5), 1.2, ladders({}, 3), {}, K::sell3,
                     {}},
        GovernorCase{"margin_below_hand_off", margin_at_least(5), 1.2, ladders({}, 3), {},
                     K::hand_off, {}},
        GovernorCase{"margin_no_position", margin_at_least(5), kNoPosition, ladders({}), {},
                     K::buy1, {}},
        // Not read this pass: the account may be near its limit, so no buy.
        GovernorCase{"margin_unknown", margin_at_least(5), std::nullopt, ladders({}), {}, K::buy1,
                     GovernorRule::min_margin_ratio},

        // max_buys_per_hour 3: counted over the last 60 minutes, across the account.
        GovernorCase{"burst_below", buys_at_most(3), {}, ladders({}), buys(2), K::buy1, {}},
        GovernorCase{"burst_at", buys_at_most(3), {}, ladders({}), buys(3), K::buy2,
                     GovernorRule::max_buys_per_hour},
        GovernorCase{"burst_above", buys_at_most(3), {}, ladders({}), buys(5), K::buy1,
                     GovernorRule::max_buys_per_hour},
        // The oldest of three is exactly an hour old: out of the window.
        GovernorCase{"burst_oldest_an_hour_ago", buys_at_most(3), {}, ladders({}),
                     buys(3, minutes(58)), K::buy1, {}},
        GovernorCase{"burst_oldest_just_inside", buys_at_most(3), {}, ladders({}),
                     buys(3, minutes(58) - milliseconds(1)), K::buy1,
                     GovernorRule::max_buys_per_hour},
        GovernorCase{"burst_full_sell", buys_at_most(3), {}, ladders({}, 1), buys(3), K::sell1, {}},

        // Together: each rule still holds alone, and the margin floor is named first, then the
        // burst, then the ladder counts.
        GovernorCase{"all_within", {2, 1, 5, 3}, 8.0, ladders({1, 2}, 2), buys(2), K::buy3, {}},
        GovernorCase{"margin_and_burst", {0, 0, 5, 3}, 4.0, ladders({}), buys(3), K::buy1,
                     GovernorRule::min_margin_ratio},
        GovernorCase{"burst_and_ladders", {1, 0, 0, 3}, {}, ladders({1}), buys(3), K::buy1,
                     GovernorRule::max_buys_per_hour},
        GovernorCase{"ladders_with_others_within", {2, 1, 5, 3}, 8.0, ladders({1, 3}), buys(1),
                     K::buy1, GovernorRule::max_ladders},
        GovernorCase{"deep_with_others_within", {3, 1, 5, 3}, 8.0, ladders({3}, 2), buys(1),
                     K::buy3, GovernorRule::max_deep_ladders}),
    [](const ::testing::TestParamInfo<GovernorCase>& p) { return std::string(p.param.name); });

TEST(GovernorHoldLine, NamesInstrumentRungAndRule) {
  struct Case {
    GovernorSettings settings;
    std::optional<double> ratio;
    std::vector<GovernedLadder> ladders;
    std::vector<GovernorTime> recent;
    LadderActionKind kind;
    const char* line;
  };
  const Case cases[] = {
      {ladders_at_most(2), {}, ladders({1, 1}), {}, K::buy1,
       "风控暂缓开多1: ETH-USDT-SWAP max_ladders 2/2"},
      {deep_at_most(1), {}, ladders({3}, 2), {}, K::buy3,
       "风控暂缓开多3: ETH-USDT-SWAP max_deep_ladders 1/1"},
      {margin_at_least(5), 3.25, ladders({}, 1), {}, K::buy2,
       "风控暂缓开多2: ETH-USDT-SWAP min_margin_ratio mgnRatio 3.25 < 5.0"},
      {margin_at_least(5), std::nullopt, ladders({}), {}, K::buy1,
       "风控暂缓开多1: ETH-USDT-SWAP min_margin_ratio mgnRatio unknown"},
      {buys_at_most(4), {}, ladders({}), buys(4), K::buy1,
       "风控暂缓开多1: ETH-USDT-SWAP max_buys_per_hour 4/4"},
  };
  for (const Case& c : cases) {
    const auto verdict =
        govern_buy(c.settings, {c.ratio, c.ladders, c.recent, kNow}, "ETH-USDT-SWAP", c.kind);
    ASSERT_FALSE(verdict.allowed) << c.line;
    EXPECT_EQ(governor_hold_line("ETH-USDT-SWAP", c.kind, verdict), c.line);
  }
}

TEST(GovernorSettingsOn, AnyLimitTurnsItOn) {
  EXPECT_FALSE(governor_enabled({}));
  for (const GovernorSettings s : {ladders_at_most(1), deep_at_most(1), margin_at_least(0.5),
                                   buys_at_most(1)})
    EXPECT_TRUE(governor_enabled(s));
}

TEST(MarginRatioReply, ReadsTheFirstRow) {
  struct Case {
    const char* name;
    nlohmann::json reply;
    std::optional<double> ratio;
  };
  const auto row = [](nlohmann::json value) {
    return nlohmann::json{{"code", "0"}, {"msg", ""},
                          {"data", {{{"totalEq", "812.5"}, {"mgnRatio", value}}}}};
  };
  const Case cases[] = {
      {"text", row("12.5"), 12.5},
      {"no_position", row(""), kNoPosition},
      {"number", row(3.5), 3.5},
      {"not_a_number", row("abc"), std::nullopt},
      {"nan_text", row("nan"), std::nullopt},
      {"null", row(nullptr), std::nullopt},
      {"absent", {{"code", "0"}, {"data", {{{"totalEq", "812.5"}}}}}, std::nullopt},
      {"no_rows", {{"code", "0"}, {"data", nlohmann::json::array()}}, std::nullopt},
      {"refused", {{"code", "50011"}, {"msg", "Too Many Requests"}}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(read_margin_ratio(c.reply), c.ratio) << c.name;
}

// The hold lines and the replay's summaries name the rule: each its own, none left empty.
TEST(GovernorRuleName, EveryRuleHasItsOwnName) {
  std::set<std::string> names;
  for (int r = 0; r <= static_cast<int>(GovernorRule::max_deep_ladders); ++r)
    names.insert(governor_rule_name(static_cast<GovernorRule>(r)));
  EXPECT_EQ(names.size(), 4u);
  EXPECT_EQ(names.count(""), 0u);
}

}  // namespace
}  // namespace korvane
