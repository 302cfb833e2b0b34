#include "korvane/engine/preflight.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string_view>

#include "korvane/engine/decimal_text.h"
#include "korvane/engine/number_text.h"

namespace korvane {

namespace {

constexpr std::size_t label_width = 10;
constexpr std::size_t column_width = 16;

// Exchange decimal text as a double; empty or unreadable text counts as 0, like every other
// exchange field.
double decimal(std::string_view text) { return parse_candle_decimal(text).value_or(0); }

// Decimals of a tick such as "0.0000001" (7) or "0.5" (1); "1" and "10" have none.
int tick_decimals(std::string_view tick) {
  const auto dot = tick.find('.');
  if (dot == std::string_view::npos) return 0;
  std::size_t end = tick.size();
  while (end > dot + 1 && tick[end - 1] == '0') --end;
  return static_cast<int>(end - dot - 1);
}

std::string fixed(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

std::string pad(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  else text.push_back(' ');
  return text;
}

std::string row(std::string label, const std::vector<std::string>& cells) {
  std::string line = pad(std::move(label), label_width);
  for (std::size_t i = 0; i < cells.size(); ++i)
    line += i + 1 < cells.size() ? pad(cells[i], column_width) : cells[i];
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// The prices at which each step would fire from the last price, as the ladder's ratios put them:
// Buy 2 at 0.4 % under the first entry, Buy 3 at 0.5 % under the cost of two, the hand-off at
// 0.7 % under the cost of three.
struct LadderPrices {
  double p1, p2, cost2, p3, cost3, hand_off_at;
};

LadderPrices ladder_prices(double last_price) {
  LadderPrices p{};
  p.p1 = last_price;
  p.p2 = p.p1 * (1 - 0.004);
  p.cost2 = (3 * p.p2 + p.p1) / 4;
  p.p3 = p.cost2 * (1 - 0.005);
  p.cost3 = (9 * p.p3 + 3 * p.p2 + p.p1) / 13;
  p.hand_off_at = p.cost3 * (1 - 0.007);
  return p;
}

constexpr int kRungUnits[3] = {1, 3, 9};

double rung_notional(const PreflightInput& input, int rung, double at) {
  return size_on_lot_grid(kRungUnits[rung], input.sz, input.rules) * decimal(input.rules.ct_val) *
         at;
}

double leverage_of(const PreflightInput& input) { return input.leverage > 0 ? input.leverage : 1; }

std::string usdt(double value) { return fixed(value, 4); }

}  // namespace

std::array<double, 3> ladder_buy_margins(const PreflightInput& input) {
  const LadderPrices p = ladder_prices(input.last_price);
  const double at[3] = {p.p1, p.p2, p.p3};
  std::array<double, 3> margins{};
  for (int rung = 0; rung < 3; ++rung)
    margins[static_cast<std::size_t>(rung)] = rung_notional(input, rung, at[rung]) / leverage_of(input);
  return margins;
}

std::vector<std::string> preflight_table(const PreflightInput& input,
                                         const std::optional<PreflightCycle>& open_cycle) {
  const InstrumentRules& rules = input.rules;
  const int decimals = tick_decimals(rules.tick_sz);
  const bool has_tick = decimal(rules.tick_sz) > 0;
  const auto price = [&](double value) {
    return has_tick ? fixed(round_to_tick(value, rules.tick_sz), decimals) : number_text(value);
  };
  const LadderPrices lp = ladder_prices(input.last_price);
  const double p1 = lp.p1, p2 = lp.p2, cost2 = lp.cost2, p3 = lp.p3, cost3 = lp.cost3;
  const double hand_off_at = lp.hand_off_at;

  struct Level {
    const char* name;
    double at;
    double cost;
    double take_profit;
  };
  const Level levels[] = {
      {"Buy 1", p1, p1, p1 * 1.006},
      {"Buy 2", p2, cost2, cost2 * 1.005},
      {"Buy 3", p3, cost3, cost3 * 1.005},
  };

  std::vector<std::string> lines;
  lines.push_back("预检 " + rules.inst_id);
  lines.push_back(row("rules", {"lotSz " + rules.lot_sz, "minSz " + rules.min_sz,
                                "ctVal " + rules.ct_val + " " + rules.ct_val_ccy,
                                "tickSz " + rules.tick_sz}));
  lines.push_back(row("last", {price(p1), "sz " + number_text(input.sz),
                               "leverage " + std::to_string(input.leverage) + "x"}));
  lines.push_back(row("level", {"size", "held", "notional USDT", "margin USDT", "at price",
                                "cost", "take profit"}));

  bool below_min = false;
  double ladder_margin = 0;
  for (int buys = 1; buys <= 3; ++buys) {
    const Level& level = levels[buys - 1];
    const double size = size_on_lot_grid(kRungUnits[buys - 1], input.sz, rules);
    const bool too_small = below_min_size(size, rules);
    below_min = below_min || too_small;
    // What the cycle holds after this buy, summed on the lot grid: 0.01 + 0.03 + 0.09 reads 0.13.
    const double held = cycle_size_on_lot_grid(buys, input.sz, rules);
    const double notional = rung_notional(input, buys - 1, level.at);
    const double margin = notional / leverage_of(input);
    ladder_margin += margin;
    lines.push_back(row(level.name, {number_text(size) + (too_small ? " <min" : ""),
                                     number_text(held), usdt(notional), usdt(margin),
                                     price(level.at), price(level.cost),
                                     price(level.take_profit)}));
  }
  const std::string hand_off_size = number_text(cycle_size_on_lot_grid(3, input.sz, rules));
  lines.push_back(row("Hand-off", {hand_off_size, hand_off_size, "-", "-",
                                   price(hand_off_at), price(cost3),
                                   "tp " + price(cost3 * 1.005)}));

  // The sizes above are the next cycle's; the open one goes on at its own.
  if (const auto& open = open_cycle; open && open->sz != input.sz) {
    std::vector<std::string> cells{"sz " + number_text(open->sz), "step " + std::to_string(open->step),
                                   "held " + number_text(open->held)};
    for (int rung = open->step + 1; rung <= 3; ++rung)
      cells.push_back("Buy " + std::to_string(rung) + " " +
                      number_text(size_on_lot_grid(kRungUnits[rung - 1], open->sz, rules)));
    lines.push_back(row("cycle", cells));
  }

  std::string equity_text = "equity unknown";
  if (input.equity) equity_text = "equity " + usdt(*input.equity) + " USDT";
  lines.push_back(row("ladder", {"margin " + usdt(ladder_margin) + " USDT", equity_text}));

  if (input.equity && ladder_margin > *input.equity) lines.push_back("资金不足以完成三层加仓");
  if (below_min) lines.push_back("下单数量低于最小值");
  return lines;
}

double worst_case_margin(const std::vector<std::array<double, 3>>& buy_margins,
                         const GovernorSettings& governor) {
  const int n = static_cast<int>(buy_margins.size());
  const int most = governor.max_ladders > 0 ? std::min(governor.max_ladders, n) : n;
  const int most_deep =
      governor.max_deep_ladders > 0 ? std::min(governor.max_deep_ladders, most) : most;
  // best[j][k]: the most margin j ladders can hold with k of them at the last rung and the others
  // at the second. Picking the largest full ladders is not enough: a ladder whose third buy adds
  // little may be worth more at two rungs, leaving the last rung to another.
  constexpr double none = -std::numeric_limits<double>::infinity();
  const auto width = static_cast<std::size_t>(most_deep + 1);
  std::vector<std::vector<double>> best(static_cast<std::size_t>(most + 1),
                                        std::vector<double>(width, none));
  best[0][0] = 0;
  for (const auto& m : buy_margins) {
    const double two = m[0] + m[1];
    const double three = two + m[2];
    for (int j = most; j >= 1; --j) {
      for (int k = most_deep; k >= 0; --k) {
        auto& cell = best[static_cast<std::size_t>(j)][static_cast<std::size_t>(k)];
        const auto& prev = best[static_cast<std::size_t>(j - 1)];
        if (prev[static_cast<std::size_t>(k)] > none)
          cell = std::max(cell, prev[static_cast<std::size_t>(k)] + two);
        if (k > 0 && prev[static_cast<std::size_t>(k - 1)] > none)
          cell = std::max(cell, prev[static_cast<std::size_t>(k - 1)] + three);
      }
    }
  }
  double worst = 0;
  for (const auto& by_deep : best)
    for (const double margin : by_deep) worst = std::max(worst, margin);
  return worst;
}

std::vector<std::string> preflight_total(const PreflightTotalInput& input) {
  std::vector<std::array<double, 3>> margins;
  double full = 0;
  for (const auto& instrument : input.instruments) {
    margins.push_back(ladder_buy_margins(instrument));
    const auto& m = margins.back();
    full += m[0] + m[1] + m[2];
  }
  const double governed = worst_case_margin(margins, input.governor);

  std::string equity_text = "equity unknown";
  if (input.equity) equity_text = "equity " + usdt(*input.equity) + " USDT";
  std::vector<std::string> lines;
  lines.push_back(row("account", {"ladders " + std::to_string(input.instruments.size()),
                                  "full " + usdt(full) + " USDT",
                                  "governor " + usdt(governed) + " USDT", equity_text}));
  if (input.equity && full > *input.equity) lines.push_back("资金不足以完成全部交易对的三层加仓");
  if (input.equity && governed > *input.equity) lines.push_back("资金不足以承受风控允许的最坏情况");
  return lines;
}

}  // namespace korvane
