// The desk window under load, on Qt's offscreen platform:
//  - a flood of log lines posted from a second thread: time per line, the window's longest
//    event-loop block, and the process's resident memory afterwards;
//  - a start whose engine construction stalls: the window's longest event-loop block meanwhile.
// A plain program (figures, not timed assertions); see bench/README.md.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QDir>
#include <QTimer>

#include "korvane/desk/app.h"

namespace {

using namespace std::chrono_literals;

class SilentBoxes : public korvane::ui::MessageBoxes {
 public:
  void information(QWidget*, const QString&, const QString&) override {}
  void warning(QWidget*, const QString&, const QString&) override {}
  void error(QWidget*, const QString&, const QString&) override { ++errors; }
  bool question(QWidget*, const QString&, const QString&) override { return true; }
  int errors = 0;
};

long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
    status.ignore(4096, '\n');
  }
  return -1;
}

// Longest gap between ticks of a 1 ms timer while `done` is false: how long the event loop was
// kept from running.
long long longest_block_ms(const std::function<bool()>& done, std::chrono::seconds limit) {
  QElapsedTimer clock;
  clock.start();
  long long last = 0;
  long long worst = 0;
  QTimer tick;
  tick.setInterval(1);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const long long now = clock.elapsed();
    worst = std::max(worst, now - last);
    last = now;
  });
  tick.start();
  while (!done() && clock.elapsed() < std::chrono::milliseconds(limit).count()) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  }
  worst = std::max(worst, clock.elapsed() - last);
  return worst;
}

void log_flood(int lines) {
  korvane::AppOptions options;
  options.message_boxes = std::make_shared<SilentBoxes>();
  korvane::App app({}, {}, {}, options);
  app.show();
  QCoreApplication::processEvents();
  const long before = rss_kib();

  const std::string last = "line " + std::to_string(lines - 1) + " of the flood";
  QElapsedTimer clock;
  clock.start();
  std::thread writer([&] {
    for (int i = 0; i < lines; ++i) app.append_log("line " + std::to_string(i) + " of the flood");
  });
  bool shown = false;
  const long long block = longest_block_ms(
      [&] {
        if (!shown) {
          shown = app.log_widget->document()->lastBlock().previous().text() ==
                  QString::fromStdString(last);
        }
        return shown;
      },
      600s);
  writer.join();
  const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
  std::printf("log flood: %d lines in %.2f s (%.2f us a line), longest event-loop block %lld ms, "
              "pane %d lines, RSS %.1f MB before, %.1f MB after\n",
              lines, seconds, seconds * 1e6 / lines, block,
              app.log_widget->document()->blockCount() - 1, static_cast<double>(before) / 1024,
              static_cast<double>(rss_kib()) / 1024);
}

void stalled_construction(std::chrono::milliseconds stall) {
  auto boxes = std::make_shared<SilentBoxes>();
  korvane::AppOptions options;
  options.message_boxes = boxes;
  // What an unreachable exchange does to construction: it waits out its time-outs, then fails.
  options.engine_factory = [stall](korvane::EngineRequest) -> std::shared_ptr<korvane::KorvaneEngine> {
    std::this_thread::sleep_for(stall);
    throw std::runtime_error("Timeout was reached");
  };
  korvane::App app(QStringLiteral("bench-key-12345678"), QStringLiteral("s"), QStringLiteral("p"),
                   options);
  app.show();
  QCoreApplication::processEvents();
  QElapsedTimer clock;
  clock.start();
  app.start_button->click();
  const long long block = longest_block_ms([&] { return boxes->errors > 0; }, 60s);
  std::printf("stalled construction: %lld ms until the failure box, longest event-loop block "
              "%lld ms\n",
              static_cast<long long>(clock.elapsed()), block);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const int lines = argc > 1 ? std::atoi(argv[1]) : 1000000;
  // The settings and credential files are read from the working folder: use an empty one.
  QTemporaryDir work;
  if (!work.isValid() || !QDir::setCurrent(work.path())) return 1;
  int qt_argc = 1;
  QApplication application(qt_argc, argv);
  stalled_construction(2000ms);
  log_flood(lines);
  std::fflush(nullptr);
  std::_Exit(0);  // as the desk does: no static clean-up under a live thread
}
