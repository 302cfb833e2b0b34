#include "korvane/replay/portfolio_chart.h"

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>

#include "korvane/engine/decimal_text.h"
#include "korvane/platform/platform.h"
#include "korvane/replay/chart.h"

namespace korvane::replay {

namespace {

constexpr int kWidth = 1600, kHeight = 900;
constexpr double kLeft = 96, kRight = 24, kTop = 56;
constexpr double kAside = 12;  // an order mark's width

struct Panel {
  double top, bottom;
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  void take(double v) {
    if (std::isfinite(v)) lo = std::min(lo, v), hi = std::max(hi, v);
  }
  void pad() {
    if (!(hi >= lo)) lo = 0, hi = 1;
    const double m = std::max((hi - lo) * 0.05, std::abs(hi) * 1e-6 + 1e-9);
    lo -= m;
    hi += m;
  }
  double y(double v) const { return bottom - (bottom - top) * (v - lo) / (hi - lo); }
};

const QColor kPalette[] = {QColor(31, 119, 180), QColor(255, 127, 14), QColor(44, 160, 44),
                           QColor(214, 39, 40),  QColor(148, 103, 189), QColor(140, 86, 75),
                           QColor(227, 119, 194), QColor(127, 127, 127), QColor(188, 189, 34),
                           QColor(23, 190, 207)};

// As render_chart: the offscreen platform's warning about a runtime folder it never uses reads
// like a fault on batch machines, so it is dropped; everything else goes on.
QtMessageHandler previous_handler = nullptr;
void quiet_runtime_dir(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (text.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))) return;
  previous_handler(type, context, text);
}

struct App {
  App() { previous_handler = qInstallMessageHandler(quiet_runtime_dir); }
  ~App() {
    own.reset();
    qInstallMessageHandler(previous_handler);
  }
  std::unique_ptr<QGuiApplication> own;
};

// The offscreen platform when no application runs (batch machines have no display).
std::unique_ptr<App> gui_app() {
  auto app = std::make_unique<App>();
  if (QCoreApplication::instance()) return app;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "korvane-replay";
  static char* argv[] = {name, nullptr};
  app->own = std::make_unique<QGuiApplication>(argc, argv);
  return app;
}

std::string tick_text(double v, double step) {
  const int decimals = std::clamp(static_cast<int>(std::ceil(-std::log10(step) - 1e-9)), 0, 10);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, std::abs(v) < step * 1e-6 ? 0.0 : v);
  return buffer;
}

void y_axis(QPainter& p, const Panel& r, const char* name, double x_left = kLeft) {
  const auto ticks = round_ticks(r.lo, r.hi, 5);
  const double step = ticks.size() > 1 ? ticks[1] - ticks[0] : 1;
  for (const double v : ticks) {
    const double y = r.y(v);
    p.setPen(QPen(QColor(225, 225, 225), 1));
    p.drawLine(QPointF(x_left, y), QPointF(kWidth - kRight, y));
    p.setPen(QColor(60, 60, 60));
    p.drawText(QRectF(0, y - 8, x_left - 6, 16), Qt::AlignRight | Qt::AlignVCenter,
               QString::fromStdString(tick_text(v, step)));
  }
  p.setPen(QColor(30, 30, 30));
  p.drawText(QPointF(x_left + 6, r.top + 14), QString::fromUtf8(name));
}

void begin(QPainter& p, const std::string& title) {
  p.setRenderHint(QPainter::Antialiasing);
  QFont font = p.font();
  font.setPixelSize(12);
  p.setFont(font);
  QFont big = font;
  big.setPixelSize(18);
  p.setFont(big);
  p.setPen(QColor(20, 20, 20));
  p.drawText(QPointF(kLeft, 32), QString::fromStdString(title));
  p.setFont(font);
}

void save(QImage& image, const std::filesystem::path& png) {
  if (!image.save(QString::fromStdString(path_utf8(png)), "PNG"))
    throw ReplayError("cannot write " + path_utf8(png));
}

}  // namespace

void render_portfolio_chart(std::span<const InstrumentData> data, const std::vector<std::string>& ids,
                            const PortfolioResult& result, const std::string& title,
                            const std::filesystem::path& png) {
  const auto app = gui_app();
  const auto& e = result.equity;
  QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter p(&image);
  begin(p, title);

  const std::int64_t t0 = e.empty() ? 0 : e.front().ts;
  const std::int64_t t1 = e.empty() ? 1 : e.back().ts + minute_ms;
  const auto x = [&](std::int64_t ts) {
    return kLeft + (kWidth - kLeft - kRight) * static_cast<double>(ts - t0) /
                       static_cast<double>(std::max<std::int64_t>(t1 - t0, 1));
  };
  Panel equity{kTop, 330}, margin{360, 500}, prices{530, 856};  // the time axis below
  for (const auto& s : e) {
    equity.take(s.equity_low);
    equity.take(s.equity_close);
    margin.take(s.margin);
  }
  margin.take(0);
  // Each instrument as the change from its first close in the run, so all share one axis.
  std::vector<std::vector<QPointF>> lines(data.size());
  std::vector<std::pair<std::size_t, double>> firsts(data.size(), {0, 0});
  for (std::size_t i = 0; i < data.size(); ++i) {
    const auto& bars = data[i].series.bars;
    double base = 0, last_x = -1;
    for (std::size_t k = data[i].indicators.first();
         k < data[i].indicators.first() + data[i].indicators.size(); ++k) {
      if (bars[k].ts < t0 || bars[k].ts >= t1) continue;
      if (base == 0) base = bars[k].close;
      const double px = std::floor(x(bars[k].ts));
      const double change = 100 * (bars[k].close / base - 1);
      prices.take(change);
      if (px != last_x) lines[i].emplace_back(px, change);
      else lines[i].back().setY(change);
      last_x = px;
    }
  }
  equity.pad();
  margin.pad();
  prices.pad();
  y_axis(p, equity, "account equity, USDT (at the lows and at the closes)");
  y_axis(p, margin, "margin in use, USDT");
  y_axis(p, prices, "instruments: change from the first close, %");

  const auto draw = [&](const Panel& r, double AccountSample::*field, QPen pen) {
    p.setPen(pen);
    QPolygonF poly;
    double last_x = -1;
    for (const auto& s : e) {
      const double px = std::floor(x(s.ts));
      if (px != last_x) poly << QPointF(px, r.y(s.*field));
      else poly.back().setY(r.y(s.*field));
      last_x = px;
    }
    if (poly.size() > 1) p.drawPolyline(poly);
  };
  draw(equity, &AccountSample::equity_low, QPen(QColor(230, 120, 120), 1));
  draw(equity, &AccountSample::equity_close, QPen(QColor(20, 20, 20), 1.5));
  draw(margin, &AccountSample::margin, QPen(QColor(120, 60, 200), 1.5));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    QPolygonF poly;
    for (const auto& pt : lines[i]) poly << QPointF(pt.x(), prices.y(pt.y()));
    p.setPen(QPen(kPalette[i % std::size(kPalette)], 1.3));
    if (poly.size() > 1) p.drawPolyline(poly);
    const double lx = kLeft + 10 + 190 * static_cast<double>(i % 7);
    const double ly = prices.top + 30 + 16 * static_cast<double>(i / 7);
    p.fillRect(QRectF(lx, ly - 8, 14, 4), kPalette[i % std::size(kPalette)]);
    p.setPen(QColor(30, 30, 30));
    p.drawText(QPointF(lx + 20, ly - 2), QString::fromStdString(ids[i]));
  }
  time_axis(p, t0, t1, kLeft, kWidth - kRight, prices.bottom);
  if (result.summary.liquidation_ts) {
    const double lx = std::clamp(x(*result.summary.liquidation_ts), kLeft + 10, kWidth - kRight - 10);
    p.setPen(QPen(QColor(220, 0, 0), 2, Qt::DashLine));
    p.drawLine(QPointF(lx, kTop), QPointF(lx, prices.bottom));
    p.drawText(QPointF(std::min(lx + 6, kWidth - kRight - 80.0), kTop + 14), "liquidation");
  }
  p.end();
  save(image, png);
}

void render_sweep_chart(const std::vector<SweepRow>& rows, const std::string& title,
                        const std::filesystem::path& png) {
  const auto app = gui_app();
  QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter p(&image);
  begin(p, title);
  Panel ret{kTop, 840};
  Panel dd{0, 0};  // the horizontal axis: drawdown in %
  for (const auto& r : rows) {
    ret.take(100 * r.return_fraction);
    dd.take(100 * r.max_drawdown_fraction);
  }
  ret.pad();
  dd.pad();
  const auto x = [&](double v) { return kLeft + (kWidth - kLeft - kRight) * (v - dd.lo) / (dd.hi - dd.lo); };
  y_axis(p, ret, "return, %");
  const auto ticks = round_ticks(dd.lo, dd.hi, 8);
  const double step = ticks.size() > 1 ? ticks[1] - ticks[0] : 1;
  for (const double v : ticks) {
    p.setPen(QPen(QColor(225, 225, 225), 1));
    p.drawLine(QPointF(x(v), kTop), QPointF(x(v), ret.bottom));
    p.setPen(QColor(60, 60, 60));
    p.drawText(QRectF(x(v) - 40, ret.bottom + 4, 80, 16), Qt::AlignCenter,
               QString::fromStdString(tick_text(v, step)));
  }
  p.drawText(QRectF(kLeft, ret.bottom + 22, kWidth - kLeft - kRight, 18), Qt::AlignCenter,
             "largest drawdown, % of the peak");
  std::vector<QPointF> front;
  for (const auto& r : rows) {
    const QPointF at(x(100 * r.max_drawdown_fraction), ret.y(100 * r.return_fraction));
    if (r.liquidated) {
      p.setPen(QPen(QColor(220, 0, 0), 2));
      p.drawLine(at + QPointF(-5, -5), at + QPointF(5, 5));
      p.drawLine(at + QPointF(-5, 5), at + QPointF(5, -5));
    } else {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(90, 120, 200, 160));
      p.drawEllipse(at, 4, 4);
    }
    if (r.pareto) front.push_back(at);
  }
  // With some combinations under a loss limit and some not, the front of those without one
  // beside the front of all: what the limits add to the best trade-off.
  const bool both = std::any_of(rows.begin(), rows.end(), [](const SweepRow& r) { return r.limited; }) &&
                    std::any_of(rows.begin(), rows.end(), [](const SweepRow& r) { return !r.limited; });
  const auto by_x = [](QPointF a, QPointF b) { return a.x() < b.x(); };
  if (both) {
    std::vector<QPointF> plain_front;
    for (const auto& r : rows) {
      if (r.limited) continue;
      const bool beaten = std::any_of(rows.begin(), rows.end(), [&](const SweepRow& o) {
        return !o.limited && o.return_fraction >= r.return_fraction &&
               o.max_drawdown_fraction <= r.max_drawdown_fraction &&
               (o.return_fraction > r.return_fraction || o.max_drawdown_fraction < r.max_drawdown_fraction);
      });
      if (!beaten) plain_front.emplace_back(x(100 * r.max_drawdown_fraction), ret.y(100 * r.return_fraction));
    }
    std::sort(plain_front.begin(), plain_front.end(), by_x);
    p.setPen(QPen(QColor(110, 110, 110), 2, Qt::DashLine));
    p.setBrush(Qt::NoBrush);
    if (plain_front.size() > 1)
      p.drawPolyline(QPolygonF(QList<QPointF>(plain_front.begin(), plain_front.end())));
    for (const auto& at : plain_front) p.drawEllipse(at, 7, 7);
    // The combinations under a limit ringed.
    p.setPen(QPen(QColor(200, 20, 20), 1.2));
    for (const auto& r : rows)
      if (r.limited && !r.liquidated)
        p.drawEllipse(QPointF(x(100 * r.max_drawdown_fraction), ret.y(100 * r.return_fraction)), 5, 5);
  }
  std::sort(front.begin(), front.end(), by_x);
  p.setPen(QPen(QColor(245, 140, 0), 2));
  if (front.size() > 1) p.drawPolyline(QPolygonF(QList<QPointF>(front.begin(), front.end())));
  p.setBrush(QColor(245, 140, 0));
  for (const auto& at : front) p.drawEllipse(at, 6, 6);
  p.setPen(QColor(30, 30, 30));
  if (both) {
    p.drawText(QPointF(kWidth - 560, kTop + 14),
               "orange: the best trade-off (Pareto front); red cross: liquidated");
    p.drawText(QPointF(kWidth - 560, kTop + 32),
               "red ring: under a loss limit; grey dashed: the front without loss limits");
  } else {
    p.drawText(QPointF(kWidth - 420, kTop + 14),
               "orange: the best trade-off (Pareto front); red cross: liquidated");
  }
  p.end();
  save(image, png);
}

}  // namespace korvane::replay

namespace korvane::replay {

void render_journal_chart(std::span<const InstrumentData> data, const JournalComparison& c,
                          const std::string& title, const std::filesystem::path& png) {
  const auto app = gui_app();
  const int height = std::clamp(140 + 300 * static_cast<int>(data.size()), 440, kHeight);
  QImage image(kWidth, height, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter p(&image);
  begin(p, title);
  const std::int64_t t0 = c.span.from_ts, t1 = std::max(c.span.to_ts, t0 + minute_ms);
  const auto x = [&](std::int64_t ts) {
    return kLeft + (kWidth - kLeft - kRight) * static_cast<double>(ts - t0) / static_cast<double>(t1 - t0);
  };
  const double bottom = height - 60.0;  // the time axis, then the verdict below it
  const double each = (bottom - kTop) / static_cast<double>(std::max<std::size_t>(data.size(), 1));
  const auto close_at = [&](std::size_t i, std::int64_t ts) {
    const auto& bars = data[i].series.bars;
    const auto it = std::lower_bound(bars.begin(), bars.end(), ts,
                                     [](const MinuteBar& b, std::int64_t t) { return b.ts < t; });
    return it == bars.end() ? (bars.empty() ? 0.0 : bars.back().close) : it->close;
  };
  const QColor buy(20, 150, 60), sell(210, 40, 40);
  for (std::size_t i = 0; i < data.size(); ++i) {
    Panel r{kTop + each * static_cast<double>(i) + (i ? 24 : 0), kTop + each * static_cast<double>(i + 1)};
    QPolygonF line;
    double last_x = -1;
    for (const auto& b : data[i].series.bars) {
      if (b.ts < t0 || b.ts >= t1) continue;
      r.take(b.close);
      const double px = std::floor(x(b.ts));
      if (px != last_x) line << QPointF(px, b.close);
      else line.back().setY(b.close);
      last_x = px;
    }
    for (const auto& t : c.replay)
      if (t.instrument == i) r.take(t.price);
    r.pad();
    y_axis(p, r, (c.ids[i] + ": close; live orders filled triangles, the replay's rings").c_str());
    for (auto& pt : line) pt.setY(r.y(pt.y()));
    p.setPen(QPen(QColor(110, 110, 110), 1.2));
    if (line.size() > 1) p.drawPolyline(line);
    // Live orders at the minute's close (the journal keeps no market fill price), the hand-off at
    // its trigger; the replay's at its fill price. Several in one minute step aside, each by a
    // mark's width, so none hides another.
    std::map<std::int64_t, int> live_in_minute, replay_in_minute;
    const auto aside = [](std::map<std::int64_t, int>& seen, std::int64_t minute) {
      return kAside * seen[minute]++;
    };
    for (const auto& o : c.live) {
      if (o.inst_id != c.ids[i]) continue;
      const std::int64_t m = o.created_ts - ((o.created_ts % minute_ms) + minute_ms) % minute_ms;
      const auto trigger = parse_candle_decimal(o.trigger_px);
      const double px = x(m) + aside(live_in_minute, m), py = r.y(trigger ? *trigger : close_at(i, m));
      const bool up = o.side == "buy";
      QPolygonF tri;
      tri << QPointF(px, py + (up ? -7 : 7)) << QPointF(px - 6, py + (up ? 5 : -5))
          << QPointF(px + 6, py + (up ? 5 : -5));
      const bool refused = o.outcome != "accepted";
      p.setPen(Qt::NoPen);
      p.setBrush(refused ? QColor(160, 160, 160) : (up ? buy : sell));
      p.drawPolygon(tri);
    }
    p.setBrush(Qt::NoBrush);
    for (const auto& t : c.replay) {
      if (t.instrument != i) continue;
      p.setPen(QPen(t.side == "buy" ? buy : sell, 1.6));
      const std::int64_t m = t.ts - ((t.ts % minute_ms) + minute_ms) % minute_ms;
      p.drawEllipse(QPointF(x(t.ts) + aside(replay_in_minute, m), r.y(t.price)), 9, 9);
    }
  }
  time_axis(p, t0, t1, kLeft, kWidth - kRight, bottom);
  if (c.divergence) {
    const ComparedOrder& row = c.rows[c.divergence->row];
    const double lx = std::clamp(x(row.ts), kLeft + 2, kWidth - kRight - 2);
    p.setPen(QPen(QColor(220, 0, 0), 2, Qt::DashLine));
    p.drawLine(QPointF(lx, kTop), QPointF(lx, bottom));
    const std::string label = "first divergence: " + c.ids[row.instrument] + ", " + c.divergence->cause;
    p.drawText(QRectF(std::min(lx + 6, kWidth - kRight - 420.0), bottom + 30, 420, 18),
               Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(label));
  } else {
    p.setPen(QColor(20, 120, 40));
    p.drawText(QPointF(kLeft, bottom + 44),
               QString::fromStdString("every order matched (" + std::to_string(c.matched) + ")"));
  }
  p.end();
  save(image, png);
}

}  // namespace korvane::replay
