// The chart as korvane-replay draws it where Qt is built.
#include <gtest/gtest.h>

#include <QImage>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "korvane/replay/chart.h"
#include "replay_program.h"
#include "temp_dir.h"

namespace korvane::replay {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t t0 = 1793491200000;  // 2026-11-01 00:00 UTC

class ReplayChart : public ::testing::Test {
 protected:
  ReplayChart() {
    std::ofstream csv(dir_.path() / "bars.csv");
    write_candle_csv(csv, walk(t0, 3000));
  }
  replay::Run run(const fs::path& out) {
    return replay({"--inst", "ETH-USDT-SWAP", "--candles", (dir_.path() / "bars.csv").string(),
                   "--lot-sz", "0.01", "--ct-val", "0.1", "--tick-sz", "0.01", "--sz", "1",
                   "--equity", "5000", "--out", out.string()},
                  render_chart);
  }
  testing::TempDir dir_;
};

TEST_F(ReplayChart, DrawnBesideTheTables) {
  const fs::path out = dir_.path() / "out";
  const auto r = run(out);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("not drawn"), std::string::npos);
  const QImage chart(QString::fromStdString((out / "chart.png").string()));
  EXPECT_EQ(chart.width(), chart_width);
  EXPECT_EQ(chart.height(), chart_height);
}

// Batch machines run without a session's runtime folder; Qt's complaint about it must not reach
// the program's error output.
TEST_F(ReplayChart, NoQtWarningWithoutARuntimeFolder) {
  ::unsetenv("XDG_RUNTIME_DIR");
  ::testing::internal::CaptureStderr();
  const auto r = run(dir_.path() / "out");
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(err, "");
  EXPECT_EQ(r.err, "");
}

struct TickCase {
  double lo, hi;
  std::vector<double> ticks;
};

TEST(ReplayChartTicks, RoundValuesInStepsOfOneTwoOrFive) {
  const TickCase cases[] = {
      {0.0, 10.0, {0, 2, 4, 6, 8, 10}},
      {59381.7, 60422.9, {59400, 59600, 59800, 60000, 60200, 60400}},
      {0.031, 0.058, {0.035, 0.04, 0.045, 0.05, 0.055}},
      {987.3, 1012.4, {990, 995, 1000, 1005, 1010}},
      {-3.0, 2.5, {-3, -2, -1, 0, 1, 2}},
      {5.0, 5.0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lo);
    const auto ticks = round_ticks(c.lo, c.hi, 6);
    ASSERT_EQ(ticks.size(), c.ticks.size());
    for (std::size_t i = 0; i < ticks.size(); ++i) EXPECT_NEAR(ticks[i], c.ticks[i], 1e-9);
  }
}

}  // namespace
}  // namespace korvane::replay
