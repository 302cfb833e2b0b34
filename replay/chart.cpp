#include "korvane/replay/chart.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "korvane/platform/platform.h"

namespace korvane::replay {

namespace {

constexpr double left = 96, right = 24, top = 56;
constexpr double price_bottom = 640, equity_top = 680, equity_bottom = 856;
// More order marks than this crowd the price line: they are drawn small, one per kind in each
// kMarkBucket pixels.
constexpr std::size_t kDenseMarks = 400;
constexpr double kMarkBucket = 4;

struct Axis {
  std::int64_t t0 = 0, t1 = 1;
  double x(std::int64_t ts) const {
    const double span = static_cast<double>(std::max<std::int64_t>(t1 - t0, 1));
    return left + (chart_width - left - right) * static_cast<double>(ts - t0) / span;
  }
};

struct Range {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  void take(double v) {
    if (std::isfinite(v)) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  void pad() {
    if (!(hi >= lo)) lo = 0, hi = 1;
    const double m = std::max((hi - lo) * 0.04, std::abs(hi) * 1e-6 + 1e-12);
    lo -= m;
    hi += m;
  }
  double y(double v, double y_top, double y_bottom) const {
    return y_bottom - (y_bottom - y_top) * (v - lo) / (hi - lo);
  }
};

// A tick's text with the decimals its step needs (a step of 0.05 shows two).
std::string label(double v, double step) {
  const int decimals = std::clamp(static_cast<int>(std::ceil(-std::log10(step) - 1e-9)), 0, 10);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, std::abs(v) < step * 1e-6 ? 0.0 : v);
  return buffer;
}

double tick_step(double lo, double hi, int most) {
  const double span = hi - lo;
  if (!(span > 0) || most < 1) return 0;
  double step = std::pow(10.0, std::floor(std::log10(span / most)));
  for (;;) {
    for (const double m : {1.0, 2.0, 5.0})
      if (span / (m * step) <= most) return m * step;
    step *= 10;
  }
}

// Per pixel column: the samples it holds, so a year of minutes costs ~1500 points per line.
struct Column {
  double x = 0;
  std::size_t first = 0, last = 0;
};

std::vector<Column> columns(const std::vector<EquitySample>& e, const Axis& axis) {
  std::vector<Column> out;
  for (std::size_t i = 0; i < e.size(); ++i) {
    const double x = std::floor(axis.x(e[i].ts));
    if (out.empty() || out.back().x != x) out.push_back({x, i, i});
    else out.back().last = i;
  }
  return out;
}

void line(QPainter& p, const std::vector<Column>& cols, const std::vector<EquitySample>& e,
          double EquitySample::*field, const Range& r, double y_top, double y_bottom,
          const QPen& pen) {
  p.setPen(pen);
  QPolygonF run;
  const auto flush = [&] {
    if (run.size() > 1) p.drawPolyline(run);
    run.clear();
  };
  for (const auto& c : cols) {
    const double v = e[c.last].*field;
    if (!std::isfinite(v)) {
      flush();
      continue;
    }
    run << QPointF(c.x, r.y(v, y_top, y_bottom));
  }
  flush();
}

// `small`: the crowded form, without outline and at half the size, so the price shows between.
// `in_plot`: kept inside the price plot (a mark at the range's edge); the legend's are not.
void marker(QPainter& p, TradeKind kind, QPointF at, bool small, bool in_plot = true) {
  const double k = small ? 0.5 : 1;
  p.setPen(small ? QPen(Qt::NoPen) : QPen(QColor(20, 20, 20), 1));
  const auto triangle = [&](double r, QColor c) {
    r *= k;
    p.setBrush(c);
    p.drawPolygon(QPolygonF({at + QPointF(0, -r), at + QPointF(r, r * 0.8), at + QPointF(-r, r * 0.8)}));
  };
  switch (kind) {
    case TradeKind::buy1: triangle(5, QColor(120, 210, 120)); break;
    case TradeKind::buy2: triangle(6.5, QColor(40, 170, 60)); break;
    case TradeKind::buy3: triangle(8, QColor(0, 110, 30)); break;
    case TradeKind::sell1:
    case TradeKind::sell2:
    case TradeKind::sell3:
      p.setBrush(QColor(40, 100, 230));
      p.drawEllipse(at, 5.5 * k, 5.5 * k);
      break;
    case TradeKind::hand_off:
      p.setBrush(QColor(245, 140, 0));
      p.drawPolygon(QPolygonF({at + QPointF(0, -8 * k), at + QPointF(7 * k, 0), at + QPointF(0, 8 * k),
                               at + QPointF(-7 * k, 0)}));
      break;
    case TradeKind::parked_fill:
      p.setBrush(QColor(150, 60, 200));
      p.drawRect(QRectF(at - QPointF(5 * k, 5 * k), QSizeF(10 * k, 10 * k)));
      break;
    case TradeKind::stop:
      // Pointing down: a sell at a loss.
      p.setBrush(QColor(200, 20, 20));
      p.drawPolygon(QPolygonF({at + QPointF(0, 8 * k), at + QPointF(7 * k, -5.6 * k),
                               at + QPointF(-7 * k, -5.6 * k)}));
      break;
    case TradeKind::parked_stop:
      p.setBrush(QColor(200, 20, 20));
      p.drawRect(QRectF(at - QPointF(5 * k, 5 * k), QSizeF(10 * k, 10 * k)));
      break;
    case TradeKind::liquidation:
      // Inside the plot even at its last minute's edge.
      if (in_plot) {
        at.setX(std::clamp(at.x(), left + 10, chart_width - right - 10));
        at.setY(std::clamp(at.y(), top + 10, price_bottom - 10));
      }
      p.setPen(QPen(QColor(220, 0, 0), 3));
      p.drawLine(at + QPointF(-9, -9), at + QPointF(9, 9));
      p.drawLine(at + QPointF(-9, 9), at + QPointF(9, -9));
      break;
  }
}

// The offscreen platform asks for a runtime folder it never uses; without XDG_RUNTIME_DIR (batch
// jobs, containers) Qt warns about it on every run, which reads like a fault. Everything else
// goes on to the handler that was there before.
QtMessageHandler previous_handler = nullptr;
void quiet_runtime_dir(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (text.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))) return;
  previous_handler(type, context, text);
}

struct QuietRuntimeDir {
  QuietRuntimeDir() { previous_handler = qInstallMessageHandler(quiet_runtime_dir); }
  ~QuietRuntimeDir() { qInstallMessageHandler(previous_handler); }
};

void y_axis(QPainter& p, const Range& r, double y_top, double y_bottom) {
  const double step = tick_step(r.lo, r.hi, 6);
  for (const double v : round_ticks(r.lo, r.hi, 6)) {
    const double y = r.y(v, y_top, y_bottom);
    p.setPen(QPen(QColor(225, 225, 225), 1));
    p.drawLine(QPointF(left, y), QPointF(chart_width - right, y));
    p.setPen(QColor(60, 60, 60));
    p.drawText(QRectF(0, y - 8, left - 6, 16), Qt::AlignRight | Qt::AlignVCenter,
               QString::fromStdString(label(v, step)));
  }
}

}  // namespace

void time_axis(QPainter& p, std::int64_t t0, std::int64_t t1, double x_left, double x_right,
               double y) {
  // Dates alone only when the eight ticks are at least a day apart, so no two labels repeat.
  const bool short_range = t1 - t0 < 8LL * 86'400'000;
  const double width = p.device() ? p.device()->width() : chart_width;
  for (int k = 0; k <= 8; ++k) {
    const std::int64_t ts = t0 + (t1 - t0) * k / 8;
    const double x = x_left + (x_right - x_left) * static_cast<double>(ts - t0) /
                                  static_cast<double>(std::max<std::int64_t>(t1 - t0, 1));
    p.setPen(QPen(QColor(120, 120, 120), 1));
    p.drawLine(QPointF(x, y), QPointF(x, y + 5));
    p.setPen(QColor(60, 60, 60));
    p.drawText(QRectF(std::clamp(x - 70, 0.0, width - 140.0), y + 6, 140, 18), Qt::AlignCenter,
               QString::fromStdString(short_range ? utc_minute(ts) : utc_date(ts)));
  }
}

std::vector<double> round_ticks(double lo, double hi, int most) {
  std::vector<double> ticks;
  const double step = tick_step(lo, hi, most);
  if (!(step > 0)) return ticks;
  for (double k = std::ceil(lo / step - 1e-9); k * step <= hi + step * 1e-9; ++k) ticks.push_back(k * step);
  return ticks;
}

void render_chart(const ReplayResult& result, const std::string& title,
                  const std::filesystem::path& png) {
  const QuietRuntimeDir quiet;
  std::unique_ptr<QGuiApplication> own_app;
  if (!QCoreApplication::instance()) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "korvane-replay";
    static char* argv[] = {name, nullptr};
    own_app = std::make_unique<QGuiApplication>(argc, argv);
  }

  const auto& e = result.equity;
  QImage image(chart_width, chart_height, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QFont font = p.font();
  font.setPixelSize(12);
  p.setFont(font);

  Axis axis;
  if (!e.empty()) {
    axis.t0 = e.front().ts;
    axis.t1 = e.back().ts + 60'000;
  }
  const auto cols = columns(e, axis);

  Range price, equity;
  std::vector<double> upper(e.size());
  for (std::size_t i = 0; i < e.size(); ++i) {
    upper[i] = 2 * e[i].band_middle - e[i].band_lower;
    price.take(e[i].close);
    price.take(e[i].band_lower);
    price.take(upper[i]);
    price.take(e[i].ema144);
    equity.take(e[i].equity_low);
    equity.take(e[i].equity_close);
  }
  for (const auto& s : result.parked) {
    price.take(s.trigger > 0 ? s.trigger : NAN);
    price.take(s.stop > 0 ? s.stop : NAN);  // the hand-off's own stop, where it has one
  }
  // Every mark inside the plot, the liquidation at its low included.
  for (const auto& t : result.trades) price.take(t.price > 0 ? t.price : NAN);
  price.pad();
  equity.pad();

  y_axis(p, price, top, price_bottom);
  y_axis(p, equity, equity_top, equity_bottom);

  // Close: each column's range as a bar, joined by its last value.
  p.setPen(QPen(QColor(90, 90, 90), 1));
  QPolygonF close_line;
  for (const auto& c : cols) {
    double lo = e[c.first].close, hi = lo;
    for (std::size_t i = c.first; i <= c.last; ++i) {
      lo = std::min(lo, e[i].close);
      hi = std::max(hi, e[i].close);
    }
    if (c.last > c.first)
      p.drawLine(QPointF(c.x, price.y(lo, top, price_bottom)), QPointF(c.x, price.y(hi, top, price_bottom)));
    close_line << QPointF(c.x, price.y(e[c.last].close, top, price_bottom));
  }
  // On a long range the marks would cover the price: fewer of them (below), and the price on top.
  const bool dense = result.trades.size() > kDenseMarks;
  if (!dense) p.drawPolyline(close_line);

  // Bands and EMA of the 15-minute evaluation.
  std::vector<EquitySample> bands = e;
  for (std::size_t i = 0; i < bands.size(); ++i) bands[i].band_lower = upper[i];
  const QPen band_pen(QColor(120, 160, 230), 1.2);
  line(p, cols, e, &EquitySample::band_middle, price, top, price_bottom, QPen(QColor(120, 160, 230), 1.2, Qt::DashLine));
  line(p, cols, e, &EquitySample::band_lower, price, top, price_bottom, band_pen);
  line(p, cols, bands, &EquitySample::band_lower, price, top, price_bottom, band_pen);
  line(p, cols, e, &EquitySample::ema144, price, top, price_bottom, QPen(QColor(220, 60, 160), 1.6));

  // Parked triggers while they wait.
  p.setPen(QPen(QColor(245, 140, 0), 1.5, Qt::DashLine));
  for (const auto& s : result.parked) {
    if (!(s.trigger > 0)) continue;
    const double y = price.y(s.trigger, top, price_bottom);
    p.drawLine(QPointF(axis.x(s.from_ts), y), QPointF(axis.x(s.filled_ts.value_or(axis.t1)), y));
  }
  // Their stops (slTriggerPx) beside them.
  p.setPen(QPen(QColor(200, 20, 20), 1.2, Qt::DashLine));
  for (const auto& s : result.parked) {
    if (!(s.stop > 0)) continue;
    const double y = price.y(s.stop, top, price_bottom);
    p.drawLine(QPointF(axis.x(s.from_ts), y), QPointF(axis.x(s.filled_ts.value_or(axis.t1)), y));
  }
  // One mark per kind in each few pixels when they crowd: the first there stands for the rest.
  std::set<std::pair<long, int>> marked;
  std::set<TradeKind> kinds_drawn;
  for (const auto& t : result.trades) {
    const double mx = axis.x(t.ts);
    if (dense && !marked.emplace(std::lround(mx / kMarkBucket), static_cast<int>(t.kind)).second)
      continue;
    marker(p, t.kind, QPointF(mx, price.y(t.price, top, price_bottom)), dense);
    kinds_drawn.insert(t.kind == TradeKind::sell2 || t.kind == TradeKind::sell3 ? TradeKind::sell1 : t.kind);
  }
  if (dense) {
    p.setPen(QPen(QColor(90, 90, 90), 1));
    p.drawPolyline(close_line);
  }

  // Equity: worst case at the low, and at the close.
  line(p, cols, e, &EquitySample::equity_low, equity, equity_top, equity_bottom, QPen(QColor(230, 120, 120), 1));
  line(p, cols, e, &EquitySample::equity_close, equity, equity_top, equity_bottom, QPen(QColor(20, 120, 60), 1.6));

  // Frames, time axis, titles, legend.
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(120, 120, 120), 1));
  p.drawRect(QRectF(left, top, chart_width - left - right, price_bottom - top));
  p.drawRect(QRectF(left, equity_top, chart_width - left - right, equity_bottom - equity_top));
  time_axis(p, axis.t0, axis.t1, left, chart_width - right, equity_bottom);
  p.setPen(QColor(20, 20, 20));
  QFont bold = font;
  bold.setPixelSize(15);
  bold.setBold(true);
  p.setFont(bold);
  p.drawText(QRectF(left, 8, chart_width - left - right, 22), Qt::AlignLeft | Qt::AlignVCenter,
             QString::fromStdString(title));
  p.setFont(font);
  p.drawText(QRectF(left + 6, equity_top + 4, 400, 16), Qt::AlignLeft,
             "equity USDT (green: at the close, red: at the low)");

  struct Entry {
    const char* text;
    TradeKind kind;
  };
  const Entry legend[] = {{"Buy 1", TradeKind::buy1},         {"Buy 2", TradeKind::buy2},
                          {"Buy 3", TradeKind::buy3},         {"Sell", TradeKind::sell1},
                          {"hand-off", TradeKind::hand_off},  {"parked fill", TradeKind::parked_fill},
                          {"stop", TradeKind::stop},          {"hand-off stop", TradeKind::parked_stop},
                          {"liquidation", TradeKind::liquidation}};
  // Only what the chart shows. The stops' entries would push the row past the edge at the usual
  // spacing: with them each entry takes its text's width.
  const bool stops_shown =
      kinds_drawn.count(TradeKind::stop) || kinds_drawn.count(TradeKind::parked_stop) ||
      std::any_of(result.parked.begin(), result.parked.end(), [](const ParkedSpan& s) { return s.stop > 0; });
  const QFontMetricsF metrics(p.font());
  const auto advance = [&](double usual, double lead, const char* text) {
    return stops_shown ? lead + metrics.horizontalAdvance(QString::fromUtf8(text)) + 14 : usual;
  };
  double x = left + 4;
  const double y = 40;
  for (const auto& item : legend) {
    if (!kinds_drawn.count(item.kind)) continue;
    marker(p, item.kind, QPointF(x + 8, y), false, false);
    p.setPen(QColor(20, 20, 20));
    p.drawText(QRectF(x + 20, y - 8, 100, 16), Qt::AlignLeft | Qt::AlignVCenter, item.text);
    x += advance(110, 20, item.text);
  }
  const auto swatch = [&](const QPen& pen, const char* text) {
    p.setPen(pen);
    p.drawLine(QPointF(x, y), QPointF(x + 24, y));
    p.setPen(QColor(20, 20, 20));
    p.drawText(QRectF(x + 30, y - 8, 150, 16), Qt::AlignLeft | Qt::AlignVCenter, text);
    x += advance(170, 30, text);
  };
  const auto any = [&](double EquitySample::*field) {
    return std::any_of(e.begin(), e.end(), [&](const EquitySample& s) { return std::isfinite(s.*field); });
  };
  swatch(QPen(QColor(90, 90, 90), 1.5), "1m close");
  if (any(&EquitySample::band_lower)) swatch(band_pen, "15m bands (30, 2)");
  if (any(&EquitySample::ema144)) swatch(QPen(QColor(220, 60, 160), 1.6), "15m EMA144");
  if (std::any_of(result.parked.begin(), result.parked.end(), [](const ParkedSpan& s) { return s.trigger > 0; }))
    swatch(QPen(QColor(245, 140, 0), 1.5, Qt::DashLine), "parked trigger");
  if (std::any_of(result.parked.begin(), result.parked.end(), [](const ParkedSpan& s) { return s.stop > 0; }))
    swatch(QPen(QColor(200, 20, 20), 1.2, Qt::DashLine), "its stop");
  p.end();

  if (!image.save(QString::fromStdString(path_utf8(png)), "PNG"))
    throw ReplayError("cannot write " + path_utf8(png));
}

}  // namespace korvane::replay
