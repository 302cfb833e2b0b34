#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvane/engine/instrument_rules.h"
#include "korvane/engine/ladder.h"

namespace korvane {

// What the engine may send for one instrument.
enum class LadderMode {
  normal,
  take_profit_only,  // "只平不开": sells and hand-offs go on, no buy is sent
  paused,            // "暂停": nothing is sent for the instrument
};

// The window's text of a mode: "正常", "只平不开", "暂停".
const char* ladder_mode_text(LadderMode mode);
// A stable key for files: "normal", "take_profit_only", "paused".
const char* ladder_mode_key(LadderMode mode);
std::optional<LadderMode> ladder_mode_from_key(std::string_view key);

// A mode and why it is set: empty when the user chose it, the engine's reason when the engine
// holds the ladder (a restart that could not account for its orders).
struct LadderModeSetting {
  LadderMode mode = LadderMode::normal;
  std::string reason;
};

// The log line of a mode: "交易对模式: BTC-USDT-SWAP 只平不开", the reason in brackets after it.
std::string ladder_mode_line(const std::string& inst_id, const LadderModeSetting& mode);

// One row of the ladder table, as plain numbers; the window formats them. Prices are in the
// instrument's quote (USDT), sizes in contracts.
struct LadderView {
  std::string inst_id;                  // 交易对
  LadderModeSetting mode;               // 模式
  int rung = 0;                         // 档位: the ladder's state, 0 to 3
  double contracts = 0;                 // 持仓: what the open cycle holds
  std::optional<double> cost;           // 成本: the cycle's size-weighted cost (none in state 0)
  std::optional<double> last_price;     // 现价: the newest close the engine read
  // 下一档: where the next step down fires (Buy 2, Buy 3, or the hand-off in state 3), and its
  // distance from the last price in percent (negative: below it). None in state 0, whose entry
  // depends on the indicators rather than on a price.
  std::optional<LadderActionKind> next_action;
  std::optional<double> next_price;
  std::optional<double> next_distance_pct;
  // 止盈: the cycle's take-profit price and its distance from the last price in percent.
  std::optional<double> take_profit_price;
  std::optional<double> take_profit_distance_pct;
  int hand_offs = 0;                    // 挂单: waiting hand-offs of the instrument
  double hand_off_contracts = 0;        //       and what they will sell
  std::optional<double> unrealized_pnl; // 浮动盈亏, USDT: (last - cost) x contracts x ctVal
  std::string tick_sz;                  // the instrument's price grid; empty while unknown
};

// What one row is made of.
struct LadderViewInput {
  std::string inst_id;
  LadderModeSetting mode;
  LadderState state;
  std::optional<InstrumentRules> rules;  // none while unknown: sizes and profit are then unknown
  double sz = 0;                          // contracts per ladder unit
  std::optional<double> last_price;
  int hand_offs = 0;
  double hand_off_contracts = 0;
};

// The row, from the ladder's own figures (the ladder never reads fills): the cost of its recorded
// prices, its triggers, what its buys hold on the lot grid. Pure.
LadderView make_ladder_view(const LadderViewInput& input);

// The ladder table's sink: a copy of every row, in the order of the instrument list.
using LadderViewCallback = std::function<void(std::vector<LadderView>)>;
// The sink is called at most this often.
inline constexpr std::chrono::milliseconds kLadderViewInterval{250};

}  // namespace korvane
