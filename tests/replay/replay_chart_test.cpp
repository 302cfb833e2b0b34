// The chart as korvane-replay draws it where Qt is built.
#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "korvane/replay/chart.h"
#include "korvane/replay/journal_compare.h"
#include "korvane/replay/portfolio_chart.h"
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
  qunsetenv("XDG_RUNTIME_DIR");
  ::testing::internal::CaptureStderr();
  const auto r = run(dir_.path() / "out");
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(err, "");
  EXPECT_EQ(r.err, "");
}

// A hand-made result: 120 minutes of closes between 100 and 101, no bands.
ReplayResult flat_result() {
  ReplayResult r;
  for (int i = 0; i < 120; ++i) {
    const double c = 100 + (i % 10) / 10.0;
    r.equity.push_back({t0 + i * minute_ms, c, c, 1000, 1000, 0, 0, NAN, NAN, NAN});
  }
  return r;
}

// Pixels of about `colour` inside the rectangle.
int pixels_like(const QImage& image, QColor colour, QRect area) {
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - colour.red()) < 12 && std::abs(c.green() - colour.green()) < 12 &&
          std::abs(c.blue() - colour.blue()) < 12)
        ++n;
    }
  return n;
}

class ReplayChartImage : public ::testing::Test {
 protected:
  QImage draw(const ReplayResult& r) {
    const fs::path png = dir_.path() / "chart.png";
    render_chart(r, "test", png);
    return QImage(QString::fromStdString(png.string()));
  }
  testing::TempDir dir_;
};

// The price plot spans y 56 to 640 and x 96 to 1576; the legend row sits at y 40.
const QRect kPricePlot(97, 57, 1478, 582);
const QRect kLegendRow(96, 30, 1480, 20);
const QColor kLiquidationRed(220, 0, 0);
const QColor kBuy1Green(120, 210, 120);

TEST_F(ReplayChartImage, LiquidationMarkInsideThePlotAtItsLow) {
  auto r = flat_result();
  Trade liquidation;
  liquidation.ts = r.equity.back().ts;
  liquidation.kind = TradeKind::liquidation;
  liquidation.price = 90;  // far below every close
  r.trades.push_back(liquidation);
  const QImage image = draw(r);
  EXPECT_GT(pixels_like(image, kLiquidationRed, kPricePlot), 20);
}

TEST_F(ReplayChartImage, LegendShowsOnlyWhatIsDrawn) {
  auto r = flat_result();
  EXPECT_EQ(pixels_like(draw(r), kBuy1Green, kLegendRow), 0);
  Trade buy;
  buy.ts = r.equity[10].ts;
  buy.kind = TradeKind::buy1;
  buy.price = 100.5;
  r.trades.push_back(buy);
  EXPECT_GT(pixels_like(draw(r), kBuy1Green, kLegendRow), 5);
}

// The legend's liquidation mark stays in the legend row, above the plot.
TEST_F(ReplayChartImage, TheLegendsLiquidationMarkSitsOnTheLegend) {
  auto r = flat_result();
  Trade liquidation;
  liquidation.ts = r.equity.back().ts;
  liquidation.kind = TradeKind::liquidation;
  liquidation.price = 100.5;  // on the close line, far from the plot's top edge
  r.trades.push_back(liquidation);
  EXPECT_GT(pixels_like(draw(r), kLiquidationRed, kLegendRow), 20);
}

// Tick texts are dark grey: a time axis under a plot shows as a row of them.
int dark_text(const QImage& image, QRect area) { return pixels_like(image, QColor(60, 60, 60), area); }

std::vector<InstrumentData> flat_instrument() {
  std::vector<InstrumentData> data(1);
  for (int i = 0; i < 120; ++i) {
    const double c = 100 + (i % 10) / 10.0;
    data[0].series.bars.push_back({t0 + i * minute_ms, c, c + 0.05, c - 0.05, c, 1});
  }
  return data;
}

TEST_F(ReplayChartImage, ThePortfolioChartHasATimeAxisUnderItsPrices) {
  PortfolioResult r;
  for (int i = 0; i < 120; ++i) r.equity.push_back({t0 + i * minute_ms, 1000, 1000.0 + i % 7, 10});
  const auto data = flat_instrument();
  const fs::path png = dir_.path() / "portfolio.png";
  render_portfolio_chart(data, {"AAA-USDT-SWAP"}, r, "test", png);
  const QImage image(QString::fromStdString(png.string()));
  // The prices end at y 856; the labels of the nine ticks sit below.
  EXPECT_GT(dark_text(image, QRect(0, 862, chart_width, 20)), 200);
}

class JournalChartImage : public ReplayChartImage {
 protected:
  JournalComparison comparison(int buys_in_the_first_minute) {
    JournalComparison c;
    c.ids = {"AAA-USDT-SWAP"};
    c.span = {t0, t0 + 120 * minute_ms};
    for (int k = 0; k < buys_in_the_first_minute; ++k) {
      JournalOrderRow o;
      o.inst_id = "AAA-USDT-SWAP";
      o.action = "buy1";
      o.side = "buy";
      o.created_ts = t0 + 30 * minute_ms + k * 1000;
      o.outcome = "accepted";
      c.live.push_back(o);
    }
    return c;
  }
  QImage draw_journal(const JournalComparison& c) {
    const fs::path png = dir_.path() / "journal.png";
    render_journal_chart(data_, c, "test", png);
    return QImage(QString::fromStdString(png.string()));
  }
  std::vector<InstrumentData> data_ = flat_instrument();
};

// Orders of one minute each keep their own mark, and the time axis sits under the plot with the
// verdict below it.
TEST_F(JournalChartImage, OrdersOfOneMinuteStayVisibleAndTheTimeAxisIsDrawn) {
  const QColor green(20, 150, 60);
  const QImage one = draw_journal(comparison(1));
  const QImage two = draw_journal(comparison(2));
  const int single = pixels_like(one, green, QRect(0, 0, one.width(), one.height()));
  ASSERT_GT(single, 20);
  EXPECT_GT(pixels_like(two, green, QRect(0, 0, two.width(), two.height())), single * 3 / 2);
  // 440 pixels high: the plot ends at 380, the axis labels below it.
  EXPECT_GT(dark_text(one, QRect(0, 386, one.width(), 20)), 200);
}

// Pixels clearly red, whatever their shade (a thin line is drawn with blended edges).
int reddish(const QImage& image, QRect area) {
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.red() > 150 && c.red() - c.green() > 60 && c.red() - c.blue() > 60) ++n;
    }
  return n;
}

TEST_F(ReplayChartImage, StopsMarkedAndTheHandOffsStopDrawn) {
  const QColor stop_red(200, 20, 20);
  auto r = flat_result();
  EXPECT_EQ(reddish(draw(r), kPricePlot), 0);
  Trade stop;
  stop.ts = r.equity[60].ts;
  stop.kind = TradeKind::stop;
  stop.price = 100.2;
  r.trades.push_back(stop);
  const QImage marked = draw(r);
  EXPECT_GT(pixels_like(marked, stop_red, kPricePlot), 20);
  EXPECT_GT(pixels_like(marked, stop_red, kLegendRow), 5);
  // A parked hand-off's stop: a dashed line from its minute across the rest of the plot.
  r.parked.push_back({0, 100.9, r.equity[20].ts, std::nullopt, 100.05, false});
  EXPECT_GT(reddish(draw(r), kPricePlot), reddish(marked, kPricePlot) + 300);
  // One far below every close still inside the price plot, not across the equity below it.
  r.parked.push_back({0, 100.9, r.equity[40].ts, std::nullopt, 90, false});
  const QImage far = draw(r);
  EXPECT_EQ(reddish(far, QRect(97, 641, 1478, 215)), 0);
  EXPECT_GT(reddish(far, QRect(97, 600, 1478, 40)), 300);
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
