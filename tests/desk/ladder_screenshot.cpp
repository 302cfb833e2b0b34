// Draws the desk with the ladder tab in front and ten instruments on different rungs, and saves
// the window as a PNG (the README's picture). Not a test: a program for a display (Xvfb) or the
// offscreen platform.
//   desk_ladder_screenshot OUT.png
// The engine runs on the scripted exchange, trading nothing; the rows are made from ladder
// states by the engine's own make_ladder_view and handed to the engine's sink.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>

#include "fake_exchange.h"
#include "korvane/desk/app.h"
#include "korvane/desk/ladder_table.h"
#include "korvane/engine/ladder.h"
#include "korvane/engine/ladder_view.h"

namespace {

using korvane::LadderMode;
using korvane::LadderState;

class NoBoxes : public korvane::ui::MessageBoxes {
 public:
  void information(QWidget*, const QString&, const QString&) override {}
  void warning(QWidget*, const QString&, const QString&) override {}
  void error(QWidget*, const QString&, const QString& text) override {
    std::fprintf(stderr, "error box: %s\n", text.toStdString().c_str());
  }
  bool question(QWidget*, const QString&, const QString&) override { return false; }
};

struct Instrument {
  const char* id;
  const char* tick;
  const char* lot;
  const char* ct_val;
  double entry;  // the price of Buy 1
  int rung;
  double last;  // the last price as a multiple of the cycle's cost (of the entry in state 0)
  LadderMode mode = LadderMode::normal;
  int hand_offs = 0;
};

// Ten instruments: waiting, on each rung, two close to their next buy, one paused by the engine,
// one that only sells, one whose hand-off waits.
const Instrument kInstruments[] = {
    {"BTC-USDT-SWAP", "0.1", "0.01", "0.01", 97250.0, 2, 0.9968},
    {"ETH-USDT-SWAP", "0.01", "0.01", "0.1", 3412.5, 1, 1.0021},
    {"SOL-USDT-SWAP", "0.01", "0.01", "1", 189.62, 3, 0.997},
    {"XRP-USDT-SWAP", "0.0001", "0.01", "100", 2.3144, 0, 1.0},
    {"DOGE-USDT-SWAP", "0.00001", "0.01", "1000", 0.32185, 1, 0.9985},
    {"BNB-USDT-SWAP", "0.01", "0.01", "0.01", 702.4, 2, 0.998, LadderMode::take_profit_only},
    {"ADA-USDT-SWAP", "0.0001", "0.01", "100", 0.9731, 1, 0.999, LadderMode::paused},
    {"LINK-USDT-SWAP", "0.001", "0.01", "1", 23.418, 0, 1.0012},
    {"AVAX-USDT-SWAP", "0.001", "0.01", "1", 38.952, 0, 0.9991, LadderMode::normal, 1},
    {"TRX-USDT-SWAP", "0.00001", "0.01", "1000", 0.25412, 3, 1.002},
};

std::vector<korvane::LadderView> rows() {
  std::vector<korvane::LadderView> out;
  for (const Instrument& i : kInstruments) {
    korvane::LadderViewInput input;
    input.inst_id = i.id;
    input.mode = {i.mode, i.mode == LadderMode::paused ? "重启未对账" : ""};
    // Each buy where the ladder makes it: 0.4 % and 0.5 % under the cost so far.
    const double p0 = i.entry;
    const double p1 = p0 * 0.996;
    const double p2 = (3 * p1 + p0) / 4 * 0.995;
    input.state = LadderState{i.rung, p0, i.rung >= 2 ? p1 : 0, i.rung >= 3 ? p2 : 0};
    input.rules = korvane::InstrumentRules{i.id, i.lot, i.lot, i.tick, i.ct_val, "X", "live"};
    input.sz = 1;
    const double cost = i.rung > 0 ? korvane::cost_price(input.state) : p0;
    input.last_price = korvane::round_to_tick(cost * i.last, i.tick);
    input.hand_offs = i.hand_offs;
    input.hand_off_contracts = i.hand_offs * 13.0;
    out.push_back(korvane::make_ladder_view(input));
  }
  return out;
}

void pump(std::chrono::milliseconds duration) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < duration.count()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT.png\n", argv[0]);
    return 2;
  }
  const QString out = QDir::current().absoluteFilePath(QString::fromLocal8Bit(argv[1]));
  QTemporaryDir work;
  if (!work.isValid()) return 1;
  for (const char* image : {"q2.png", "q3.jpg"}) {
    std::filesystem::copy_file(std::filesystem::path(KORVANE_SOURCE_DIR) / "assets" / image,
                               std::filesystem::path(work.path().toStdString()) / image);
  }
  if (!QDir::setCurrent(work.path())) return 1;
  int qt_argc = 1;
  QApplication application(qt_argc, argv);

  std::mutex sink_mutex;
  korvane::LadderViewCallback sink;
  korvane::AppOptions options;
  options.message_boxes = std::make_shared<NoBoxes>();
  options.engine_factory = [&](korvane::EngineRequest request) {
    korvane::EngineOptions engine = request.options;
    {
      std::lock_guard lock(sink_mutex);
      sink = engine.ladder_view_callback;
    }
    engine.ladder_view_callback = nullptr;  // its own rows (all waiting) would replace ours
    engine.client = std::make_shared<korvane::testing::FakeExchange>();
    engine.log_dir = work.path().toStdString();
    return std::make_shared<korvane::KorvaneEngine>(
        request.credentials.api_key, request.credentials.secret_key,
        request.credentials.passphrase, request.trade_symbols, request.sz, request.leverage,
        request.log_callback, request.pnl_callback, engine);
  };
  korvane::App app(QStringLiteral("demo-key-12345678"), QStringLiteral("s"), QStringLiteral("p"),
                   options);
  QStringList ids;
  for (const Instrument& i : kInstruments) ids << QString::fromLatin1(i.id);
  app.trade_symbols_entry->setText(ids.join(QLatin1Char(',')));
  app.max_ladders_entry->setText(QStringLiteral("6"));
  app.max_deep_ladders_entry->setText(QStringLiteral("2"));
  app.min_margin_ratio_entry->setText(QStringLiteral("3"));
  app.max_buys_per_hour_entry->setText(QStringLiteral("12"));
  // Wide enough for every column of the table; extra width goes to the log group.
  app.resize(1600, app.height());
  app.show();
  app.start_button->click();
  QElapsedTimer clock;
  clock.start();
  while (app.session->state() != korvane::SessionState::running && clock.elapsed() < 10000)
    pump(std::chrono::milliseconds(20));
  if (app.session->state() != korvane::SessionState::running) return 1;
  {
    std::lock_guard lock(sink_mutex);
    if (!sink) return 1;
    sink(rows());
  }
  app.log_tabs->setCurrentWidget(app.ladder_table);
  pump(std::chrono::milliseconds(800));
  // The settings and the log group: the header and the empty position pane would only add bytes.
  const QPoint top_left = app.left_panel->mapTo(&app, QPoint(0, 0)) - QPoint(8, 4);
  const QPoint bottom_right = app.center_panel->mapTo(
      &app, QPoint(app.center_panel->width(), app.center_panel->height())) + QPoint(8, 4);
  const bool saved =
      app.grab(QRect(top_left, bottom_right)).save(out, "PNG", 0);  // 0: the smallest file
  std::printf("%s %s\n", saved ? "wrote" : "could not write", out.toStdString().c_str());
  app.session->stop();
  std::fflush(nullptr);
  std::_Exit(saved ? 0 : 1);  // as the desk does: no static clean-up under a live thread
}
