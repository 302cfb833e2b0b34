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

bool sell_kind(LadderActionKind kind) { return !is_buy(kind); }

// Buy n sends rung n's units; Sell n (and the hand-off, rung 3) closes what the cycle's first n
// buys sent.
LadderAction market(LadderActionKind kind, int rung, double sz, const InstrumentRules& rules,
                    std::string first_line, const char* result_label, LadderState next) {
  LadderAction a;
  a.kind = kind;
  const bool sell = sell_kind(kind);
  a.side = sell ? "sell" : "buy";
  a.rung = rung;
  int units = 0;
  for (int i = 0; i < rung; ++i) units += kRungUnits[i];
  a.units = sell ? units : kRungUnits[rung - 1];
  a.unit_sz = sz;
  const double size = ladder_order_size(kind, rung, sz, rules);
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

std::optional<LadderDecision> decide_ladder_numbers(const LadderState& state,
                                                    const IndicatorSnapshot& s,
                                                    const std::string& tick_sz) {
  using K = LadderActionKind;
  const double np = s.np_price;
  // The ladder never records a price that is not positive.
  if (!(np > 0)) return std::nullopt;
  const auto decision = [&](K kind, int rung, LadderState next) {
    return LadderDecision{kind, rung, np, 0, next};
  };

  if (state.step == 0) {
    if (!entry_condition(s)) return std::nullopt;
    LadderState next = state;
    next.step0_price = np;
    next.step = 1;
    return decision(K::buy1, 1, next);
  }
  if (state.step < 1 || state.step > 3) return std::nullopt;

  const double cost = cost_price(state);
  if (!(cost > 0)) return std::nullopt;
  const double up = (np - cost) / cost;
  const double down = (cost - np) / cost;

  if (state.step == 1) {
    if (up >= kTakeProfitGain[1]) return decision(K::sell1, 1, back_to_start(state));
    if (down >= kNextStepFall[1]) {
      LadderState next = state;
      next.step1_price = np;
      next.step = 2;
      return decision(K::buy2, 2, next);
    }
    return std::nullopt;
  }
  if (state.step == 2) {
    if (up >= kTakeProfitGain[2]) return decision(K::sell2, 2, back_to_start(state));
    if (down >= kNextStepFall[2]) {
      LadderState next = state;
      next.step2_price = np;
      next.step = 3;
      return decision(K::buy3, 3, next);
    }
    return std::nullopt;
  }
  if (up >= kTakeProfitGain[3]) return decision(K::sell3, 3, back_to_start(state));
  if (down >= kNextStepFall[3]) {
    LadderDecision d = decision(K::hand_off, 3, back_to_start(state));
    d.tp_trigger_px = tp_price(cost, tick_sz);
    return d;
  }
  return std::nullopt;
}

double ladder_order_size(LadderActionKind kind, int rung, double sz, const InstrumentRules& rules) {
  return sell_kind(kind) ? cycle_size_on_lot_grid(rung, sz, rules)
                         : size_on_lot_grid(kRungUnits[rung - 1], sz, rules);
}

LadderAction ladder_action(const LadderDecision& d, double sz, const InstrumentRules& rules,
                           const std::string& period) {
  using K = LadderActionKind;
  const auto make = [&](std::string first_line, const char* result_label) {
    LadderAction a = market(d.kind, d.rung, sz, rules, std::move(first_line), result_label,
                            d.next_state);
    a.price = d.price;
    return a;
  };
  switch (d.kind) {
    case K::buy1:
      return make("买入开多1: " + number_text(d.price) + " | " + rules.inst_id + " | " + period,
                  "开多1结果: ");
    case K::sell1: return make("卖出平多1: " + number_text(d.price), "平多1结果: ");
    case K::buy2: return make("买入开多2: " + number_text(d.price), "开多2结果: ");
    case K::sell2: return make("卖出平多2: " + number_text(d.price), "平多2结果: ");
    case K::buy3: return make("买入开多3: " + number_text(d.price), "开多3结果: ");
    case K::sell3: return make("平多卖出价3: " + number_text(d.price), "平多3结果: ");
    case K::hand_off: break;
  }
  const std::string trigger = number_text(d.tp_trigger_px);
  LadderAction a = make("挂单平多卖出价: " + trigger, "算法单结果: ");
  a.conditional = true;
  a.tp_trigger_px = trigger;
  a.order_tp_trigger_px = grid_text(d.tp_trigger_px, rules.tick_sz);
  return a;
}

std::optional<LadderAction> decide_ladder(const LadderState& state, const IndicatorSnapshot& s,
                                          double sz, const InstrumentRules& rules,
                                          const std::string& period) {
  const auto decision = decide_ladder_numbers(state, s, rules.tick_sz);
  if (!decision) return std::nullopt;
  return ladder_action(*decision, sz, rules, period);
}

namespace {

LadderState next_state_of(const LadderState& state, bool sell, const LadderState& filled,
                          LadderOutcome outcome) {
  switch (outcome) {
    case LadderOutcome::filled:
      return filled;
    case LadderOutcome::no_position:
      if (sell) return back_to_start(state);
      return state;
    case LadderOutcome::not_filled:
      break;
  }
  return state;
}

}  // namespace

LadderState next_state(const LadderState& state, const LadderAction& action, LadderOutcome outcome) {
  return next_state_of(state, action.side == "sell", action.next_state, outcome);
}

LadderState next_state(const LadderState& state, const LadderDecision& decision,
                       LadderOutcome outcome) {
  return next_state_of(state, sell_kind(decision.kind), decision.next_state, outcome);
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
                                             std::optional<double> last_price,
                                             std::optional<double> held) {
  static constexpr LadderActionKind kSells[] = {LadderActionKind::sell1, LadderActionKind::sell1,
                                                LadderActionKind::sell2, LadderActionKind::sell3};
  if (state.step < 1 || state.step > 3) return std::nullopt;
  const int rung = state.step;
  LadderAction a = market(kSells[rung], rung, sz, rules, "", "立即平仓结果: ",
                          back_to_start(state));
  if (held) a = with_size(std::move(a), *held, rules);
  a.first_line = "立即平仓: " + rules.inst_id + " 档位 " + std::to_string(rung) + " sz " +
                 a.size_text;
  if (last_price) a.first_line += " 约 " + number_text(*last_price);
  return a;
}

LadderAction with_size(LadderAction action, double size, const InstrumentRules& rules) {
  action.size_text = number_text(size);
  action.order_sz = grid_text(size, rules.lot_sz);
  action.below_min_size = below_min_size(size, rules);
  return action;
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
