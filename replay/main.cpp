#include <iostream>

#include "korvane/replay/replay_cli.h"
#ifdef KORVANE_REPLAY_CHART
#include "korvane/replay/chart.h"
#endif

int main(int argc, char** argv) {
#ifdef KORVANE_REPLAY_CHART
  const korvane::replay::ChartRenderer chart = korvane::replay::render_chart;
#else
  const korvane::replay::ChartRenderer chart;  // built without Qt: no chart.png
#endif
  return korvane::replay::replay_main(argc, argv, std::cout, std::cerr, chart);
}
