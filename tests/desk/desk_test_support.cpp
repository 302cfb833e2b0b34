#include "desk_test_support.h"

#include <fstream>
#include <iterator>
#include <thread>

#include <QApplication>
#include <QElapsedTimer>
#include <QPalette>
#include <QWidget>
#include <gtest/gtest.h>

#include "thread_count.h"

namespace korvane::testing {

void ensure_qapp() {
  static int argc = 1;
  static char name[] = "desk_tests";
  static char* argv[] = {name, nullptr};
  // Never destroyed: engine threads of a test may outlive it.
  static QApplication* app = new QApplication(argc, argv);
  (void)app;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeout.count()) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void pump_events(std::chrono::milliseconds duration) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < duration.count()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

DeskTest::DeskTest() : cwd_(dir_.path()) {
  ensure_qapp();
  threads_before_ = plain_thread_baseline();
}

DeskTest::~DeskTest() { EXPECT_TRUE(wait_for_plain_threads(threads_before_)); }

std::unique_ptr<App> DeskTest::make_app(QString api_key, QString secret_key, QString passphrase,
                                        AppOptions options) {
  if (!options.message_boxes) options.message_boxes = boxes_;
  // Alerts are sent only where a test asks for them: no line of theirs in other tests' panes.
  if (!options.alerts.send) options.alerts.send = false;
  if (!options.engine_factory) {
    // The live client is never built in tests.
    options.engine_factory = [](EngineRequest) -> std::shared_ptr<KorvaneEngine> {
      throw std::logic_error("this test builds no engine");
    };
  }
  return std::make_unique<App>(std::move(api_key), std::move(secret_key), std::move(passphrase),
                               std::move(options));
}

void DeskTest::write_file(const std::string& name, const std::string& bytes) {
  std::ofstream out(dir_.path() / name, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string DeskTest::read_file(const std::string& name) const {
  std::ifstream in(dir_.path() / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

QString text_colour(const QWidget* widget) {
  return widget->palette().color(QPalette::WindowText).name();
}

}  // namespace korvane::testing
