#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "korvane/replay/journal_compare.h"
#include "korvane/replay/portfolio_run.h"
#include "korvane/replay/sweep.h"

namespace korvane::replay {

// chart.png of a portfolio run: the account's equity (at the lows and the closes) and the margin
// in use, stacked over every instrument's close as a change from its first replayed close.
// Renders without a display, as render_chart; throws ReplayError on a failed save.
void render_portfolio_chart(std::span<const InstrumentData> data, const std::vector<std::string>& ids,
                            const PortfolioResult& result, const std::string& title,
                            const std::filesystem::path& png);

// sweep.png: each combination's return against its largest drawdown, the Pareto front joined and
// marked, liquidated runs crossed.
void render_sweep_chart(const std::vector<SweepRow>& rows, const std::string& title,
                        const std::filesystem::path& png);

// chart.png of --journal: a panel per instrument, its closes with the live orders (triangles,
// grey when refused) and the replay's (rings), the first divergence a dashed line.
void render_journal_chart(std::span<const InstrumentData> data, const JournalComparison& comparison,
                          const std::string& title, const std::filesystem::path& png);

}  // namespace korvane::replay
