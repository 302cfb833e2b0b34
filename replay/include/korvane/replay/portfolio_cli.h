#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include "korvane/replay/journal_compare.h"
#include "korvane/replay/portfolio_run.h"
#include "korvane/replay/sweep.h"

namespace korvane::replay {

// chart.png of a portfolio run (and of --journal) and sweep.png of a sweep (korvane::replay_chart); empty in a build
// without Qt.
struct PortfolioCharts {
  std::function<void(std::span<const InstrumentData> data, const std::vector<std::string>& ids,
                     const PortfolioResult& result, const std::string& title,
                     const std::filesystem::path& png)>
      portfolio;
  std::function<void(const std::vector<SweepRow>& rows, const std::string& title,
                     const std::filesystem::path& png)>
      sweep;
  // chart.png of --journal: each instrument's closes with the live and the replayed orders.
  std::function<void(std::span<const InstrumentData> data, const JournalComparison& comparison,
                     const std::string& title, const std::filesystem::path& png)>
      journal;
};

// Whether the arguments ask for more than the single-instrument replay: several instruments
// (--inst A,B or --candles given more than once), a governor limit, --sweep, --merge or --journal.
bool portfolio_command(int argc, const char* const* argv);

// korvane-replay for those: arguments in, files and the summary out. Exit status as replay_main.
int portfolio_main(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                   const PortfolioCharts& charts);

}  // namespace korvane::replay
