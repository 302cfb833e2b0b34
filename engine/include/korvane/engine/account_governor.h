#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "korvane/engine/ladder.h"

namespace korvane {

// Account-wide limits on buys; 0 turns a limit off, so the default governs nothing.
struct GovernorSettings {
  int max_ladders = 0;            // instruments holding a ladder at once (state 1 or deeper)
  int max_deep_ladders = 0;       // instruments at the last rung (state 3)
  double min_margin_ratio = 0;    // no buy while the account's mgnRatio is below this
  int max_buys_per_hour = 0;      // buys across the account in any 60 minutes
};

// True when at least one limit is on.
bool governor_enabled(const GovernorSettings& settings);

// The limit that held a buy back; named in the hold line by its settings key.
enum class GovernorRule { min_margin_ratio, max_buys_per_hour, max_ladders, max_deep_ladders };
const char* governor_rule_name(GovernorRule rule);

// A point in time on whatever clock the caller keeps (the engine's steady clock, the replay's bar
// times), as long as `now` and every recorded buy use the same one.
using GovernorTime = std::chrono::milliseconds;
inline constexpr GovernorTime kGovernorBuyWindow = std::chrono::minutes(60);

struct GovernedLadder {
  std::string inst_id;
  int step = 0;
};

// What the governor looks at.
struct GovernorAccount {
  // The account's mgnRatio: +infinity when the account holds no position (the balance reply's
  // ""), none when it could not be read this pass (a limit on it then holds every buy).
  std::optional<double> margin_ratio;
  std::vector<GovernedLadder> ladders;     // every instrument's ladder, each instrument once
  std::vector<GovernorTime> recent_buys;   // when buys were sent; older than the window count nothing
  GovernorTime now{};
};

struct GovernorVerdict {
  bool allowed = true;
  GovernorRule rule = GovernorRule::min_margin_ratio;  // when not allowed
  std::string detail;  // when not allowed: the figures, "2/2" or "mgnRatio 3.5 < 5.0"
};

// Whether `inst_id` may send the buy `kind` now. Sells and hand-offs are always allowed. The rules
// are asked in the order of GovernorRule; the first that holds names the verdict. Pure, so the
// engine and the replay hold back the same buys.
GovernorVerdict govern_buy(const GovernorSettings& settings, const GovernorAccount& account,
                           const std::string& inst_id, LadderActionKind kind);

// The rung of a buy (1 to 3); 0 for a sell or the hand-off.
int buy_rung(LadderActionKind kind);

// The line the engine writes for a held buy: instrument, rung and rule.
std::string governor_hold_line(const std::string& inst_id, LadderActionKind kind,
                               const GovernorVerdict& verdict);

// mgnRatio of the balance reply's first row, as GovernorAccount::margin_ratio takes it: "" (no
// position) reads +infinity; a reply without a row, without the member or with text that is not a
// number reads none.
std::optional<double> read_margin_ratio(const nlohmann::json& balance_reply);

}  // namespace korvane
