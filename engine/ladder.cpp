#include "korvane/engine/ladder.h"

#include <string_view>
#include <utility>

#include "korvane/engine/number_text.h"

namespace korvane {

const std::vector<std::string> period_list = [] {
  std::vector<std::string> names;
  for (const auto& p : kBarPeriods) names.emplace_back(p.name);
  return names;
}();

namespace {

// Units bought by each rung's buy: 1, 3 and 9.
constexpr int kRungUnits[] = {1, 3, 9};
// How far below the middle band a price must lie to enter on that alone (-3.3 %).
constexpr double kEntryBandGap = -0.033;
// The hand-off's take-profit trigger over the cycle's cost (+0.5 %).
constexpr double kHandOffTrigger = 1.005;

// Buy n sends rung n's units; Sell n (and the hand-off, rung 3) closes what the cycle's first n
// buys sent.
LadderAction market(LadderActionKind kind, const char* side, int rung, double sz,
                    const InstrumentRules& rules, std::string first_line,
                    const char* result_label, LadderState next) {
  LadderAction a;
  a.kind = kind;
  a.side = side;
  a.rung = rung;
  const bool sell = std::string_view(side) == "sell";
  int units = 0;
  for (int i = 0; i < rung; ++i) units += kRungUnits[i];
  a.units = sell ? units : kRungUnits[rung - 1];
  const double size = sell ? cycle_size_on_lot_grid(rung, sz, rules)
                           : size_on_lot_grid(a.units, sz, rules);
  a.size_text = number_text(size);
  a.order_sz = grid_text(size, rules.lot_sz);
  a.below_min_size = below_min_size(size, rules);
  a.first_line = std::move(first_line);
  a.result_label = result_label;
  a.next_state = next;
  return a;
}

LadderState back_to_start(LadderState state) {
  // The recorded prices stay; each is overwritten when its step is next entered.
  state.step = 0;
  return state;
}

}  // namespace

bool entry_condition(const IndicatorSnapshot& s) {
  return (s.np_price < s.b144ema && s.zqnp > s.b144ema) || s.tmd < kEntryBandGap || s.d1 > 0;
}

double cost_price(const LadderState& state) {
  switch (state.step) {
    case 1:
      return state.step0_price;
    case 2:
      return (3 * state.step1_price + state.step0_price) / 4;
    case 3:
      return (9 * state.step2_price + 3 * state.step1_price + state.step0_price) / 13;
    default:
      return 0;
  }
}

double tp_price(double cost, const std::string& tick_sz) {
  return round_to_tick(cost * kHandOffTrigger, tick_sz);
}

namespace {

std::optional<LadderAction> decide_at_price(const LadderState& state, const IndicatorSnapshot& s,
                                            double sz, const InstrumentRules& rules,
                                            const std::string& period) {
  using K = LadderActionKind;
  const double np = s.np_price;
  // The ladder never records a price that is not positive.
  if (!(np > 0)) return std::nullopt;
  const std::string price = number_text(np);

  if (state.step == 0) {
    if (!entry_condition(s)) return std::nullopt;
    LadderState next = state;
    next.step0_price = np;
    next.step = 1;
    return market(K::buy1, "buy", 1, sz, rules,
                  "买入开多1: " + price + " | " + rules.inst_id + " | " + period, "开多1结果: ",
                  next);
  }
  if (state.step < 1 || state.step > 3) return std::nullopt;

  const double cost = cost_price(state);
  if (!(cost > 0)) return std::nullopt;
  const double up = (np - cost) / cost;
  const double down = (cost - np) / cost;

  if (state.step == 1) {
    if (up >= kTakeProfitGain[1])
      return market(K::sell1, "sell", 1, sz, rules, "卖出平多1: " + price, "平多1结果: ",
                    back_to_start(state));
    if (down >= kNextStepFall[1]) {
      LadderState next = state;
      next.step1_price = np;
      next.step = 2;
      return market(K::buy2, "buy", 2, sz, rules, "买入开多2: " + price, "开多2结果: ", next);
    }
    return std::nullopt;
  }
  if (state.step == 2) {
    if (up >= kTakeProfitGain[2])
      return market(K::sell2, "sell", 2, sz, rules, "卖出平多2: " + price, "平多2结果: ",
                    back_to_start(state));
    if (down >= kNextStepFall[2]) {
      LadderState next = state;
      next.step2_price = np;
      next.step = 3;
      return market(K::buy3, "buy", 3, sz, rules, "买入开多3: " + price, "开多3结果: ", next);
    }
    return std::nullopt;
  }
  if (up >= kTakeProfitGain[3])
    return market(K::sell3, "sell", 3, sz, rules, "平多卖出价3: " + price, "平多3结果: ",
                  back_to_start(state));
  if (down >= kNextStepFall[3]) {
    const double trigger_px = tp_price(cost, rules.tick_sz);
    const std::string trigger = number_text(trigger_px);
    LadderAction a = market(K::hand_off, "sell", 3, sz, rules, "挂单平多卖出价: " + trigger,
                            "算法单结果: ", back_to_start(state));
    a.conditional = true;
    a.tp_trigger_px = trigger;
    a.order_tp_trigger_px = grid_text(trigger_px, rules.tick_sz);
    return a;
  }
  return std::nullopt;
}

}  // namespace

std::optional<LadderAction> decide_ladder(const LadderState& state, const IndicatorSnapshot& s,
                                          double sz, const InstrumentRules& rules,
                                          const std::string& period) {
  std::optional<LadderAction> action = decide_at_price(state, s, sz, rules, period);
  if (action) action->price = s.np_price;
  return action;
}

LadderState next_state(const LadderState& state, const LadderAction& action, LadderOutcome outcome) {
  switch (outcome) {
    case LadderOutcome::filled:
      return action.next_state;
    case LadderOutcome::no_position:
      if (action.side == "sell") return back_to_start(state);
      return state;
    case LadderOutcome::not_filled:
      break;
  }
  return state;
}

std::optional<LadderTriggers> ladder_triggers(const LadderState& state) {
  if (state.step < 1 || state.step > 3) return std::nullopt;
  const double cost = cost_price(state);
  if (!(cost > 0)) return std::nullopt;
  static constexpr LadderActionKind kNext[] = {LadderActionKind::buy1, LadderActionKind::buy2,
                                               LadderActionKind::buy3, LadderActionKind::hand_off};
  const auto i = static_cast<std::size_t>(state.step);
  return LadderTriggers{kNext[i], cost * (1 - kNextStepFall[i]), cost * (1 + kTakeProfitGain[i])};
}

std::optional<LadderAction> close_now_action(const LadderState& state, double sz,
                                             const InstrumentRules& rules,
                                             std::optional<double> last_price) {
  static constexpr LadderActionKind kSells[] = {LadderActionKind::sell1, LadderActionKind::sell1,
                                                LadderActionKind::sell2, LadderActionKind::sell3};
  if (state.step < 1 || state.step > 3) return std::nullopt;
  const int rung = state.step;
  LadderAction a = market(kSells[rung], "sell", rung, sz, rules, "", "立即平仓结果: ",
                          back_to_start(state));
  a.first_line = "立即平仓: " + rules.inst_id + " 档位 " + std::to_string(rung) + " sz " +
                 a.size_text;
  if (last_price) a.first_line += " 约 " + number_text(*last_price);
  return a;
}

std::string ladder_action_label(LadderActionKind kind) {
  switch (kind) {
    case LadderActionKind::buy1: return "开多1";
    case LadderActionKind::sell1: return "平多1";
    case LadderActionKind::buy2: return "开多2";
    case LadderActionKind::sell2: return "平多2";
    case LadderActionKind::buy3: return "开多3";
    case LadderActionKind::sell3: return "平多3";
    case LadderActionKind::hand_off: return "算法单";
  }
  return "订单";
}

}  // namespace korvane
