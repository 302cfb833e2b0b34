// korvane-replay run in the test's process: a price walk to feed it and the call itself.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "korvane/replay/minute_series.h"
#include "korvane/replay/portfolio_cli.h"
#include "korvane/replay/replay_cli.h"

namespace korvane::replay {

inline std::vector<MinuteBar> walk(std::int64_t start, std::size_t n) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> step(-0.003, 0.003);
  std::vector<MinuteBar> bars;
  double close = 2000;
  for (std::size_t i = 0; i < n; ++i) {
    const double open = close;
    close = open * (1 + step(rng));
    bars.push_back({start + static_cast<std::int64_t>(i) * minute_ms, open, std::max(open, close),
                    std::min(open, close), close, 1});
  }
  return bars;
}

struct Run {
  int status;
  std::string out, err;
};

// `chart` empty: as built without Qt.
inline Run replay(std::vector<std::string> args, const ChartRenderer& chart = {}) {
  args.insert(args.begin(), "korvane-replay");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  const int status = replay_main(static_cast<int>(argv.size()), argv.data(), out, err, chart);
  return {status, out.str(), err.str()};
}

// The portfolio command (also --sweep, --merge and --journal); `charts` empty: as built without Qt.
inline Run portfolio(std::vector<std::string> args, const PortfolioCharts& charts = {}) {
  args.insert(args.begin(), "korvane-replay");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  const int status = portfolio_main(static_cast<int>(argv.size()), argv.data(), out, err, charts);
  return {status, out.str(), err.str()};
}

inline std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace korvane::replay
