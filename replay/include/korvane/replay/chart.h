#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "korvane/replay/replay_run.h"

class QPainter;

namespace korvane::replay {

inline constexpr int chart_width = 1600;
inline constexpr int chart_height = 900;

// chart.png: the 1-minute close with the 15-minute bands and EMA144, a marker per order, a line per
// parked trigger while it waits, and the equity below on the same time axis. Renders without a
// display (Qt's offscreen platform when no application exists). Throws ReplayError on a failed save.
// Axis ticks at round values: the multiples of the smallest step of 1, 2 or 5 times a power of ten
// that gives at most `most` ticks within [lo, hi].
std::vector<double> round_ticks(double lo, double hi, int most);

// The time axis every chart shares: nine ticks from t0 to t1 between x_left and x_right, below the
// line at `y`, labelled with the UTC minute, or the date alone over eight days and more.
void time_axis(QPainter& p, std::int64_t t0, std::int64_t t1, double x_left, double x_right, double y);

void render_chart(const ReplayResult& result, const std::string& title,
                  const std::filesystem::path& png);

}  // namespace korvane::replay
