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

// The first field of `csv` that is a number with more decimals than the output files write
// (a raw double such as "27.300000000000008" has more), or "" when there is none.
inline std::string raw_double_in(const std::string& csv, std::size_t most_decimals = 12) {
  std::string fields = csv;
  std::replace(fields.begin(), fields.end(), '\n', ',');
  std::istringstream in(fields);
  for (std::string f; std::getline(in, f, ',');) {
    const auto dot = f.find('.');
    if (dot == std::string::npos || f.find_first_not_of("-0123456789.") != std::string::npos) continue;
    if (f.size() - dot - 1 > most_decimals) return f;
  }
  return "";
}

inline std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace korvane::replay
