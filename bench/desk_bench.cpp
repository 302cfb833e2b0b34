// The desk window under load, on Qt's offscreen platform:
//  - a flood of log lines posted from a second thread: time per line, the window's longest
//    event-loop block, and the process's resident memory afterwards;
//  - a start whose engine construction stalls: the window's longest event-loop block meanwhile;
//  - the ladder tab showing 50 instruments whose rows all change at every post, sorted by a
//    column: the window's longest event-loop block and how many posts it showed.
// A plain program (figures, not timed assertions); see bench/README.md.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QDir>
#include <QTimer>

#include "korvane/desk/app.h"
#include "korvane/desk/ladder_table.h"
#include "korvane/engine/exchange_client.h"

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

// An exchange that answers every request with an empty success: the engine comes up, trades
// nothing and never waits.
class QuietExchange : public korvane::ExchangeClient {
 public:
  using json = nlohmann::json;
  static json empty() { return {{"code", "0"}, {"msg", ""}, {"data", json::array()}}; }
  json set_leverage(const std::string&, int, const std::string&) override { return empty(); }
  json get_max_size(const std::string&, const std::string&, const std::string&) override {
    return empty();
  }
  json get_positions(const std::string&, const std::string&) override { return empty(); }
  json get_candles(const std::string&, const std::string&, int) override { return empty(); }
  json place_order(const korvane::OrderRequest&) override { return empty(); }
  json place_algo_order(const korvane::AlgoOrderRequest&) override { return empty(); }
  json get_balance(const std::string&) override { return empty(); }
  json get_positions_history(const std::string&, const std::string&) override { return empty(); }
  json get_instruments(const std::string&, const std::string&) override { return empty(); }
  json get_order(const std::string&, const std::string&) override { return empty(); }
  json get_algo_order(const std::string&) override { return empty(); }
  json get_history_candles(const std::string&, const std::string&, const std::string&,
                           int) override {
    return empty();
  }
  json get_funding_rate_history(const std::string&, const std::string&, int) override {
    return empty();
  }
};

// `instruments` rows on every rung, some paused, some with a waiting hand-off; `tick` moves every
// last price, so every row changes from one post to the next.
std::vector<korvane::LadderView> ladder_rows(int instruments, int tick) {
  std::vector<korvane::LadderView> rows;
  for (int i = 0; i < instruments; ++i) {
    korvane::LadderViewInput input;
    input.inst_id = "INST" + std::to_string(i) + "-USDT-SWAP";
    const double base = 100.0 + i;
    const int rung = i % 4;
    input.state = {rung, base, rung >= 2 ? base * 0.995 : 0, rung >= 3 ? base * 0.99 : 0};
    input.rules =
        korvane::InstrumentRules{input.inst_id, "0.01", "0.01", "0.01", "0.01", "X", "live"};
    input.sz = 1;
    input.last_price = base * (0.99 + 0.0002 * ((tick + i) % 100));
    if (i % 7 == 0) input.mode = {korvane::LadderMode::paused, ""};
    if (rung == 3 && i % 2 == 0) {
      input.hand_offs = 1;
      input.hand_off_contracts = 13;
    }
    rows.push_back(korvane::make_ladder_view(input));
  }
  return rows;
}

// The ladder tab in front, sorted by a column, while `instruments` rows arrive through the
// engine's sink every `every` (the engine's own pace is korvane::kLadderViewInterval) for
// `duration`.
void ladder_updates(int instruments, std::chrono::milliseconds every,
                    std::chrono::milliseconds duration) {
  korvane::AppOptions options;
  options.message_boxes = std::make_shared<SilentBoxes>();
  std::mutex sink_mutex;
  korvane::LadderViewCallback sink;
  options.engine_factory = [&](korvane::EngineRequest request) {
    {
      std::lock_guard lock(sink_mutex);
      sink = request.options.ladder_view_callback;
    }
    korvane::EngineOptions engine_options = std::move(request.options);
    engine_options.client = std::make_shared<QuietExchange>();
    engine_options.log_dir = QDir::currentPath().toStdString();
    std::vector<std::string> symbols;
    for (int i = 0; i < instruments; ++i)
      symbols.push_back("INST" + std::to_string(i) + "-USDT-SWAP");
    return std::make_shared<korvane::KorvaneEngine>(
        request.credentials.api_key, request.credentials.secret_key,
        request.credentials.passphrase, symbols, request.sz, request.leverage,
        request.log_callback, request.pnl_callback, engine_options);
  };
  korvane::App app(QStringLiteral("bench-key-12345678"), QStringLiteral("s"), QStringLiteral("p"),
                   options);
  app.show();
  app.log_tabs->setCurrentWidget(app.ladder_table);
  app.ladder_table->sortByColumn(static_cast<int>(korvane::LadderColumn::next),
                                 Qt::DescendingOrder);
  app.start_button->click();
  longest_block_ms(
      [&] {
        std::lock_guard lock(sink_mutex);
        return static_cast<bool>(sink) && app.session->state() == korvane::SessionState::running;
      },
      10s);

  korvane::LadderViewCallback feed;
  {
    std::lock_guard lock(sink_mutex);
    feed = sink;
  }
  std::atomic<bool> done{false};
  std::atomic<int> posted{0};
  int shown = 0;
  QObject::connect(app.session, &korvane::TradingSession::ladder_rows, &app,
                   [&](const std::vector<korvane::LadderView>& rows) {
                     if (rows.size() == static_cast<std::size_t>(instruments)) ++shown;
                   });
  std::thread feeder([&] {
    for (int tick = 0; !done.load(); ++tick) {
      feed(ladder_rows(instruments, tick));
      ++posted;
      std::this_thread::sleep_for(every);
    }
  });
  QElapsedTimer clock;
  clock.start();
  const long long block =
      longest_block_ms([&] { return clock.elapsed() >= duration.count(); },
                       std::chrono::duration_cast<std::chrono::seconds>(duration) + 5s);
  done = true;
  feeder.join();
  std::printf("ladder tab: %d rows posted every %lld ms for %lld ms, sorted: %d posts, %d shown, "
              "longest event-loop block %lld ms\n",
              instruments, static_cast<long long>(every.count()),
              static_cast<long long>(duration.count()), posted.load(), shown, block);
  app.session->stop();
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
  // At the engine's own pace, then far faster than it ever posts.
  ladder_updates(50, korvane::kLadderViewInterval, 5000ms);
  ladder_updates(50, 1ms, 5000ms);
  log_flood(lines);
  std::fflush(nullptr);
  std::_Exit(0);  // as the desk does: no static clean-up under a live thread
}
