#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "korvane/replay/minute_series.h"
#include "korvane/replay/replay_run.h"

namespace korvane::replay {

// Amounts as the summaries print them, never "-0.00": "12.34 USDT", "5.67 %".
// The decimals of the figures the output files hold.
inline constexpr int kUsdtDecimals = 8;
inline constexpr int kPriceDecimals = 12;
inline constexpr int kContractDecimals = 8;
inline constexpr int kFractionDecimals = 10;  // returns and drawdowns, as fractions

std::string fixed(double v, int decimals);
// fixed() without its trailing zeros ("27.3", "0.3", "12"): a figure the replay computed, written
// without the noise of its last binary digits ("27.300000000000008").
std::string decimal(double v, int decimals);
// A setting as the summaries and the sweep name it: up to ten digits, no trailing zeros ("0",
// "0.0005", "12.5"), whether it was given as "0" or "0.0".
std::string plain(double v);
std::string usdt(double v);
std::string percent(double fraction);
// "touch" or "through N ticks", as the summaries name the fill model.
std::string fill_text(const FillModel& fill);

// A summary row: the label padded to the values' column, then the value.
std::string labelled(const std::string& label, const std::string& value);
// The account's rows that read alike in every summary.
std::string final_equity_text(const ReplaySummary& s, double start_equity);
std::string drawdown_text(const ReplaySummary& s);
std::string margin_used_text(const ReplaySummary& s, double start_equity);

// The loss limits' settings and what they did, as (label, value) rows alike in every summary;
// none while every limit is off.
std::vector<std::pair<std::string, std::string>> risk_rows(const ReplaySummary& s,
                                                           const RiskSettings& risk);
// "stop_loss_pct 8, cooldown_minutes 60" (the limits that are on), "off" when none is.
std::string risk_settings_text(const RiskSettings& risk);

// Where the funding rates came from.
struct FundingNote {
  bool on = true;
  std::string source;  // "OKX's funding-rate history from ...", a file's; empty: none
  double fallback_rate = 0;
};

// The summary's lines (summary.txt, also printed). `gaps` are the bridged minutes of the input,
// `warm_up` the lines on periods that start evaluating late.
std::vector<std::string> summary_lines(const ReplayResult& result, const ReplayConfig& config,
                                       const std::vector<Gap>& gaps,
                                       const std::vector<std::string>& warm_up,
                                       const FundingNote& funding);

// Contracts on the lot grid and prices on the tick grid, as number text; fees and profits to 8
// decimals. `stop_column` (a run with stop_loss_pct) adds each hand-off's slTriggerPx last.
void write_trades_csv(std::ostream& out, const std::vector<Trade>& trades,
                      const InstrumentRules& rules, bool stop_column = false);
void write_equity_csv(std::ostream& out, const std::vector<EquitySample>& equity);

}  // namespace korvane::replay
