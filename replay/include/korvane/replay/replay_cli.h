#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>

#include "korvane/replay/replay_run.h"

namespace korvane::replay {

// Draws chart.png (render_chart, in korvane::replay_chart); empty in a build without Qt.
using ChartRenderer = std::function<void(const ReplayResult& result, const std::string& title,
                                         const std::filesystem::path& png)>;

// The whole korvane-replay program: arguments in, files and the summary out. Returns the exit
// status (0 done, 1 failed, 2 bad arguments). Without a renderer no chart is drawn, and the output
// says so unless --no-chart asked for none.
int replay_main(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                const ChartRenderer& chart);

}  // namespace korvane::replay
