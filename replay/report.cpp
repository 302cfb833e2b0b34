#include "report.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "korvane/engine/instrument_rules.h"
#include "korvane/engine/number_text.h"

namespace korvane::replay {

std::string fixed(double v, int decimals) {
  if (std::abs(v) < 0.5 * std::pow(10.0, -decimals)) v = 0;  // no "-0.00"
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
  return buffer;
}

std::string decimal(double v, int decimals) {
  if (std::isnan(v)) return "";  // a minute without the figure
  std::string text = fixed(v, decimals);
  if (text.find('.') == std::string::npos) return text;
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text == "-0" ? "0" : text;
}

std::string plain(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.10g", v);
  return buffer;
}

std::string usdt(double v) { return fixed(v, 2) + " USDT"; }

std::string percent(double fraction) { return fixed(100 * fraction, 2) + " %"; }

namespace {


// Gaps listed one by one in the summary; the rest are counted.
constexpr std::size_t kGapsListed = 20;

// Refused buys listed one by one; the rest are counted.
constexpr std::size_t kRefusalsListed = 20;

const char* action_name(TradeKind kind) {
  switch (kind) {
    case TradeKind::buy1: return "Buy 1";
    case TradeKind::buy2: return "Buy 2";
    case TradeKind::buy3: return "Buy 3";
    default: return trade_kind_name(kind);
  }
}

// Contracts as the exchange counts them: on the lot grid, without the residue of adding sizes.
std::string on_lot_grid(double contracts, const InstrumentRules& rules) {
  return number_text(round_to_tick(contracts, rules.lot_sz));
}


}  // namespace

std::string labelled(const std::string& label, const std::string& value) {
  std::string line = label;
  if (line.size() < 26) line.append(26 - line.size(), ' ');
  return line + value;
}

std::string final_equity_text(const ReplaySummary& s, double start_equity) {
  return usdt(s.final_equity) + " (start " + usdt(start_equity) + ", " +
         (s.final_equity >= start_equity ? "+" : "") +
         percent((s.final_equity - start_equity) / start_equity) + ")";
}

std::string drawdown_text(const ReplaySummary& s) {
  return usdt(s.max_drawdown) + " (" + percent(s.max_drawdown_fraction) + " of the peak) at " +
         utc_minute(s.max_drawdown_ts);
}

std::string margin_used_text(const ReplaySummary& s, double start_equity) {
  return usdt(s.max_margin) + " (" + percent(s.max_margin / start_equity) +
         " of the starting equity)" + (s.max_margin > 0 ? " at " + utc_minute(s.max_margin_ts) : "");
}

std::string risk_settings_text(const RiskSettings& risk) {
  std::string text;
  const auto add = [&](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
  if (risk.stop_loss_pct > 0) add("stop_loss_pct " + plain(risk.stop_loss_pct));
  if (risk.max_cycle_loss_usdt > 0) add("max_cycle_loss_usdt " + plain(risk.max_cycle_loss_usdt));
  if (risk.max_drawdown_pct > 0)
    add("max_drawdown_pct " + plain(risk.max_drawdown_pct) +
        (risk.drawdown_close_all ? " (closing every cycle)" : ""));
  if (risk.cooldown_minutes > 0)
    add("cooldown_minutes " + std::to_string(risk.cooldown_minutes) +
        (risk.cooldown_after_close ? " (after every close)" : " (after a stop)"));
  return text.empty() ? "off" : text;
}

std::vector<std::pair<std::string, std::string>> risk_rows(const ReplaySummary& s,
                                                           const RiskSettings& risk) {
  std::vector<std::pair<std::string, std::string>> rows;
  if (!risk_enabled(risk)) return rows;
  rows.emplace_back("loss limits", risk_settings_text(risk));
  const int cycles = s.stops[0] + s.stops[1] + s.stops[2];
  std::string by;
  const std::pair<const char*, int> rules[] = {{"stop_loss_pct", s.stops[0]},
                                               {"max_cycle_loss_usdt", s.stops[1]},
                                               {"max_drawdown_pct", s.stops[2]}};
  for (const auto& [name, n] : rules)
    if (n > 0) by += std::string(by.empty() ? " (" : ", ") + name + " " + std::to_string(n);
  if (!by.empty()) by += ")";
  rows.emplace_back("cycles stopped", std::to_string(cycles) + by + ", hand-offs closed at their stop " +
                                          std::to_string(s.parked_stops));
  if (s.stops_total() > 0)
    rows.emplace_back("lost at the stops", usdt(-(s.stop_realised - s.stop_fees)) + " (realised " +
                                               usdt(s.stop_realised) + ", fees " + usdt(s.stop_fees) + ")");
  if (risk.cooldown_minutes > 0)
    rows.emplace_back("cooldowns", std::to_string(s.cooldowns) + " started, " +
                                       minutes_text(static_cast<std::int64_t>(s.cooldown_minutes)) +
                                       " in all, " + std::to_string(s.cooldown_holds) + " Buy 1 held");
  if (risk.max_drawdown_pct > 0) {
    if (s.breaker_ts)
      rows.emplace_back("drawdown breaker",
                        "tripped at " + utc_minute(*s.breaker_ts) + ": equity " + usdt(s.breaker_equity) +
                            ", peak " + usdt(s.breaker_peak) + "; no buy after it (" +
                            std::to_string(s.breaker_holds) + " held)");
    else
      rows.emplace_back("drawdown breaker", "not tripped");
  }
  return rows;
}

std::string fill_text(const FillModel& fill) {
  if (fill.kind == FillModel::Kind::touch) return "touch";
  return "through " + std::to_string(fill.ticks) + (fill.ticks == 1 ? " tick" : " ticks");
}

std::vector<std::string> summary_lines(const ReplayResult& result, const ReplayConfig& config,
                                       const std::vector<Gap>& gaps,
                                       const std::vector<std::string>& warm_up,
                                       const FundingNote& funding) {
  const ReplaySummary& s = result.summary;
  std::vector<std::string> lines;
  const auto add = [&](const std::string& label, const std::string& value) {
    lines.push_back(labelled(label, value));
  };
  lines.push_back("Replay of " + config.rules.inst_id + ", sz " + number_text(config.sz) + ", " +
                  std::to_string(config.leverage) + "x, fee " + plain(config.fee) +
                  ", slippage " + plain(config.slippage) + ", fill " + fill_text(config.fill));
  add("range (UTC)", utc_minute(s.from_ts) + " to " + utc_minute(s.to_ts));
  add("bars replayed", std::to_string(s.bars) + " one-minute passes");
  if (s.passes_without_snapshot > 0)
    add("evaluations skipped", std::to_string(s.passes_without_snapshot) +
                                   " (fewer than 170 bars of their period before them)");
  for (const auto& line : warm_up) add("", line);
  if (gaps.empty()) {
    add("gaps", "none");
  } else {
    std::int64_t missing = 0;
    for (const auto& g : gaps) missing += g.missing;
    add("gaps", std::to_string(gaps.size()) + " bridged by the last close, " +
                    minutes_text(missing) + " in all");
    for (std::size_t i = 0; i < gaps.size() && i < kGapsListed; ++i)
      add("", "from " + utc_minute(gaps[i].after_ts + minute_ms) + ", " + minutes_text(gaps[i].missing));
    if (gaps.size() > kGapsListed)
      add("", "and " + std::to_string(gaps.size() - kGapsListed) + " more");
  }
  const int ended = s.ended_by_sell[0] + s.ended_by_sell[1] + s.ended_by_sell[2];
  add("cycles started", std::to_string(s.cycles_started));
  add("cycles ended by sell", std::to_string(ended) + " (Sell 1: " +
                                  std::to_string(s.ended_by_sell[0]) + ", Sell 2: " +
                                  std::to_string(s.ended_by_sell[1]) + ", Sell 3: " +
                                  std::to_string(s.ended_by_sell[2]) + ")");
  add("hand-offs", std::to_string(s.hand_offs) + " (parked filled: " +
                       std::to_string(s.parked_filled) + ", still open at the end: " +
                       std::to_string(s.parked_open) + ", " +
                       on_lot_grid(s.parked_open_contracts, config.rules) +
                       " contracts)");
  if (s.rejected_triggers > 0)
    add("refused triggers", std::to_string(s.rejected_triggers) +
                                " hand-offs with a trigger that is no price; their units stay open");
  if (s.orders_below_min_size > 0)
    add("orders not sent", std::to_string(s.orders_below_min_size) +
                               " decisions whose size fell below minSz " + config.rules.min_sz);
  if (result.refused.empty()) {
    add("buys refused", "none (no buy needed more margin than the free equity)");
  } else {
    add("buys refused", std::to_string(result.refused.size()) +
                            " for want of margin (51008): initial margin above the free equity; "
                            "the ladder stayed");
    for (std::size_t i = 0; i < result.refused.size() && i < kRefusalsListed; ++i) {
      const RefusedBuy& r = result.refused[i];
      add("", utc_minute(r.ts) + " " + action_name(r.kind) + " " + r.size_text + " (" + r.period +
                  "): margin " + usdt(r.margin) + ", free " + usdt(r.free));
    }
    if (result.refused.size() > kRefusalsListed)
      add("", "and " + std::to_string(result.refused.size() - kRefusalsListed) + " more");
  }
  add("realised profit", usdt(s.realised) + " before fees");
  add("fees", usdt(s.fees));
  if (!funding.on) {
    add("funding", "off (--no-funding)");
  } else {
    add("funding paid", usdt(s.funding) + " (" + std::to_string(s.funding_times) +
                            " funding times with a position; negative: received)");
    if (!funding.source.empty()) add("", "rates: " + funding.source);
    if (s.first_fallback_ts)
      add("", "fallback rate " + plain(funding.fallback_rate) + " per period at the funding times " +
                  utc_minute(*s.first_fallback_ts) + " to " + utc_minute(*s.last_fallback_ts) +
                  ": " + std::to_string(s.fallback_funding_times) + " with a position, " +
                  usdt(s.fallback_funding));
  }
  add("final equity", final_equity_text(s, config.equity));
  add("largest drawdown", drawdown_text(s));
  add("most contracts held", on_lot_grid(s.max_contracts, config.rules) +
                                 (s.max_contracts > 0 ? " at " + utc_minute(s.max_contracts_ts) : ""));
  add("most margin used", margin_used_text(s, config.equity));
  add("time in market", percent(s.bars ? static_cast<double>(s.minutes_in_market) /
                                             static_cast<double>(s.bars)
                                       : 0) +
                            " (" + std::to_string(s.minutes_in_market) + " minutes)");
  if (s.liquidation_ts)
    add("LIQUIDATION", "at " + utc_minute(*s.liquidation_ts) + ": equity " +
                           usdt(s.liquidation_equity) + " at the low, maintenance " +
                           usdt(s.liquidation_maintenance) + " (" +
                           percent(config.maintenance) + " of notional); the run stopped there");
  else
    add("liquidation", "none (maintenance " + percent(config.maintenance) + " of notional)");
  for (const auto& [label, value] : risk_rows(s, config.risk)) add(label, value);
  lines.push_back(
      "Model: one pass per 1-minute close, one price a minute; the live program polls every ~3 s "
      "and sees prices inside the minute. Equity is marked at each minute's low.");
  return lines;
}

void write_trades_csv(std::ostream& out, const std::vector<Trade>& trades,
                      const InstrumentRules& rules, bool stop_column) {
  out << "ts,time,kind,period,side,contracts,price,trigger,fee,realised"
      << (stop_column ? ",stop_trigger\n" : "\n");
  for (const auto& t : trades) {
    out << t.ts << ',' << utc_minute(t.ts) << ',' << trade_kind_name(t.kind) << ',' << t.period
        << ',' << t.side << ',' << on_lot_grid(t.contracts, rules) << ','
        << number_text(round_to_tick(t.price, rules.tick_sz)) << ',' << t.trigger_text << ','
        << fixed(t.fee, kUsdtDecimals) << ',' << fixed(t.realised, kUsdtDecimals);
    if (stop_column) out << ',' << t.stop_trigger_text;
    out << '\n';
  }
}

void write_equity_csv(std::ostream& out, const std::vector<EquitySample>& equity) {
  out << "ts,close,low,equity_low,equity_close,contracts,margin\n";
  for (const auto& e : equity)
    out << e.ts << ',' << decimal(e.close, kPriceDecimals) << ',' << decimal(e.low, kPriceDecimals)
        << ',' << fixed(e.equity_low, kUsdtDecimals) << ',' << fixed(e.equity_close, kUsdtDecimals)
        << ',' << decimal(e.contracts, kContractDecimals) << ',' << fixed(e.margin, kUsdtDecimals)
        << '\n';
}

}  // namespace korvane::replay
