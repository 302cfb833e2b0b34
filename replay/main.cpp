#include <iostream>

#include "korvane/replay/portfolio_cli.h"
#include "korvane/replay/replay_cli.h"
#ifdef KORVANE_REPLAY_CHART
#include "korvane/replay/chart.h"
#include "korvane/replay/portfolio_chart.h"
#endif

int main(int argc, char** argv) {
  using namespace korvane::replay;
#ifdef KORVANE_REPLAY_CHART
  const ChartRenderer chart = render_chart;
  const PortfolioCharts charts{render_portfolio_chart, render_sweep_chart, render_journal_chart};
#else
  const ChartRenderer chart;  // built without Qt: no chart.png
  const PortfolioCharts charts;
#endif
  if (portfolio_command(argc, argv)) return portfolio_main(argc, argv, std::cout, std::cerr, charts);
  return replay_main(argc, argv, std::cout, std::cerr, chart);
}
