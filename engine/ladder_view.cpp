#include "korvane/engine/ladder_view.h"

#include "korvane/engine/decimal_text.h"

namespace korvane {

const char* ladder_mode_text(LadderMode mode) {
  switch (mode) {
    case LadderMode::normal:
      return "正常";
    case LadderMode::take_profit_only:
      return "只平不开";
    case LadderMode::paused:
      return "暂停";
  }
  return "";
}

const char* ladder_mode_key(LadderMode mode) {
  switch (mode) {
    case LadderMode::normal:
      return "normal";
    case LadderMode::take_profit_only:
      return "take_profit_only";
    case LadderMode::paused:
      return "paused";
  }
  return "";
}

std::optional<LadderMode> ladder_mode_from_key(std::string_view key) {
  for (const LadderMode mode : {LadderMode::normal, LadderMode::take_profit_only, LadderMode::paused})
    if (key == ladder_mode_key(mode)) return mode;
  return std::nullopt;
}

std::string ladder_mode_line(const std::string& inst_id, const LadderModeSetting& mode) {
  std::string line = "交易对模式: " + inst_id + " " + ladder_mode_text(mode.mode);
  if (!mode.reason.empty()) line += " (" + mode.reason + ")";
  return line;
}

LadderView make_ladder_view(const LadderViewInput& input) {
  LadderView v;
  v.inst_id = input.inst_id;
  v.mode = input.mode;
  v.rung = input.state.step;
  v.last_price = input.last_price;
  v.hand_offs = input.hand_offs;
  v.hand_off_contracts = input.hand_off_contracts;
  if (input.rules) v.tick_sz = input.rules->tick_sz;
  const auto triggers = ladder_triggers(input.state);
  if (!triggers) return v;

  v.cost = cost_price(input.state);
  v.next_action = triggers->next;
  v.next_price = triggers->next_price;
  v.take_profit_price = triggers->take_profit;
  if (input.rules) v.contracts = cycle_size_on_lot_grid(v.rung, input.sz, *input.rules);
  if (input.last_price && *input.last_price > 0) {
    const double last = *input.last_price;
    v.next_distance_pct = (triggers->next_price - last) / last * 100;
    v.take_profit_distance_pct = (triggers->take_profit - last) / last * 100;
    if (input.rules) {
      if (const auto ct_val = parse_candle_decimal(input.rules->ct_val))
        v.unrealized_pnl = (last - *v.cost) * v.contracts * *ct_val;
    }
  }
  return v;
}

}  // namespace korvane
