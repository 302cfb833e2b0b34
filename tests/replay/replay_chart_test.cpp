// The chart as korvane-replay draws it where Qt is built.
#include <gtest/gtest.h>

#include <QImage>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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

}  // namespace
}  // namespace korvane::replay
