#pragma once

#include <optional>
#include <string>
#include <vector>

#include "korvane/engine/instrument_rules.h"

namespace korvane {

// What each ladder level of one instrument will commit, from the last price: the table the engine
// logs before its loop and the replay prints. Pure: no exchange, no log.
struct PreflightInput {
  InstrumentRules rules;
  double last_price = 0;          // newest 1-minute close
  double sz = 0;                  // contracts per ladder unit, as typed
  int leverage = 0;
  std::optional<double> equity;   // the account's equity in USDT, when the start-up read one
};

// Fixed-width lines, ready for the log (one call of log_info per line). Includes the warning lines
// "资金不足以完成三层加仓" and "下单数量低于最小值" where they apply.
std::vector<std::string> preflight_table(const PreflightInput& input);

}  // namespace korvane
