#include "korvane/engine/preflight.h"

#include <cstdio>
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

}  // namespace

std::vector<std::string> preflight_table(const PreflightInput& input) {
  const InstrumentRules& rules = input.rules;
  const double ct_val = decimal(rules.ct_val);
  const int decimals = tick_decimals(rules.tick_sz);
  const bool has_tick = decimal(rules.tick_sz) > 0;
  const auto price = [&](double value) {
    return has_tick ? fixed(round_to_tick(value, rules.tick_sz), decimals) : number_text(value);
  };
  const auto usdt = [](double value) { return fixed(value, 4); };
  const double leverage = input.leverage > 0 ? input.leverage : 1;

  // The prices at which each step would fire from the last price, as the ladder's ratios put them:
  // Buy 2 at 0.4 % under the first entry, Buy 3 at 0.5 % under the cost of two, the hand-off at
  // 0.7 % under the cost of three.
  const double p1 = input.last_price;
  const double p2 = p1 * (1 - 0.004);
  const double cost2 = (3 * p2 + p1) / 4;
  const double p3 = cost2 * (1 - 0.005);
  const double cost3 = (9 * p3 + 3 * p2 + p1) / 13;
  const double hand_off_at = cost3 * (1 - 0.007);

  struct Level {
    const char* name;
    int units;
    double at;
    double cost;
    double take_profit;
  };
  const Level levels[] = {
      {"Buy 1", 1, p1, p1, p1 * 1.006},
      {"Buy 2", 3, p2, cost2, cost2 * 1.005},
      {"Buy 3", 9, p3, cost3, cost3 * 1.005},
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
    const double size = size_on_lot_grid(level.units, input.sz, rules);
    const bool too_small = below_min_size(size, rules);
    below_min = below_min || too_small;
    // What the cycle holds after this buy, summed on the lot grid: 0.01 + 0.03 + 0.09 reads 0.13.
    const double held = cycle_size_on_lot_grid(buys, input.sz, rules);
    const double notional = size * ct_val * level.at;
    const double margin = notional / leverage;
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

  std::string equity_text = "equity unknown";
  if (input.equity) equity_text = "equity " + usdt(*input.equity) + " USDT";
  lines.push_back(row("ladder", {"margin " + usdt(ladder_margin) + " USDT", equity_text}));

  if (input.equity && ladder_margin > *input.equity) lines.push_back("资金不足以完成三层加仓");
  if (below_min) lines.push_back("下单数量低于最小值");
  return lines;
}

}  // namespace korvane
