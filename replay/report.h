#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "korvane/replay/minute_series.h"
#include "korvane/replay/replay_run.h"

namespace korvane::replay {

// The summary's lines (summary.txt, also printed). `gaps` are the bridged minutes of the input.
std::vector<std::string> summary_lines(const ReplayResult& result, const ReplayConfig& config,
                                       const std::vector<Gap>& gaps);

void write_trades_csv(std::ostream& out, const std::vector<Trade>& trades);
void write_equity_csv(std::ostream& out, const std::vector<EquitySample>& equity);

}  // namespace korvane::replay
