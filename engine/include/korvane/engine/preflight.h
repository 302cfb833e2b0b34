#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "korvane/engine/account_governor.h"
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

// The instrument's open cycle, which keeps the size it was opened with until it ends.
struct PreflightCycle {
  double sz = 0;    // contracts per unit of its buys
  int step = 0;     // 1 to 3
  double held = 0;  // what its buys bought
};

// Fixed-width lines, ready for the log (one call of log_info per line). Includes the warning lines
// "资金不足以完成三层加仓" and "下单数量低于最小值" where they apply.
// With `open_cycle` sized otherwise than `input.sz`, a "cycle" row gives its size, what it holds
// and its remaining buys beside the next cycle's rows.
std::vector<std::string> preflight_table(const PreflightInput& input,
                                         const std::optional<PreflightCycle>& open_cycle = {});

// The margin, in USDT, that each buy of the ladder commits from the last price (Buy 1, Buy 2,
// Buy 3): the table's margin column.
std::array<double, 3> ladder_buy_margins(const PreflightInput& input);

// The most margin the governor lets the account hold: at most max_ladders ladders (every one when
// off), each at its second rung, or at its last for at most max_deep_ladders of them.
double worst_case_margin(const std::vector<std::array<double, 3>>& buy_margins,
                         const GovernorSettings& governor);

struct PreflightTotalInput {
  std::vector<PreflightInput> instruments;  // the instruments the tables were written for, once each
  std::optional<double> equity;
  GovernorSettings governor;
};

// The account's row after the per-instrument tables: the margin of every ladder at full depth and
// of the worst case the governor allows, against the equity, with "资金不足以完成全部交易对的三层加仓"
// and "资金不足以承受风控允许的最坏情况" when one exceeds it.
std::vector<std::string> preflight_total(const PreflightTotalInput& input);

}  // namespace korvane
