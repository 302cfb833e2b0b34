#pragma once

namespace korvane {

// Account-wide limits on buys; 0 turns a limit off, so the default governs nothing.
struct GovernorSettings {
  int max_ladders = 0;            // instruments holding a ladder at once (state 1 or deeper)
  int max_deep_ladders = 0;       // instruments at the last rung (state 3)
  double min_margin_ratio = 0;    // no buy while the account's mgnRatio is below this
  int max_buys_per_hour = 0;      // buys across the account in any 60 minutes
};

}  // namespace korvane
