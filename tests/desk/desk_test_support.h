#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QObject>
#include <QString>
#include <QUrl>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "korvane/desk/app.h"
#include "recording_message_boxes.h"
#include "temp_dir.h"

namespace korvane::testing {

// The QApplication of the test binary, made on first use and kept for the process.
void ensure_qapp();

// Processes events until `done` holds or `timeout` passes; returns whether it held.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

// Processes events for `duration` (a few hundred milliseconds at most).
void pump_events(std::chrono::milliseconds duration);

// Records the URLs that the desk asks the desktop to open.
class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  std::vector<QUrl> urls;
 public slots:
  void open(const QUrl& url) { urls.push_back(url); }
};

// Every test runs in a fresh, empty working folder.
class DeskTest : public ::testing::Test {
 protected:
  DeskTest();
  // Waits for the plain threads the test started (the session's workers and engine threads) to
  // be gone: the derived fixtures have closed the windows and let their workers go by then.
  ~DeskTest() override;

  std::unique_ptr<App> make_app(QString api_key = {}, QString secret_key = {},
                                QString passphrase = {}, AppOptions options = {});
  void write_file(const std::string& name, const std::string& bytes);
  std::string read_file(const std::string& name) const;

  TempDir dir_;
  ScopedWorkingDir cwd_;
  std::size_t threads_before_ = 0;
  std::shared_ptr<RecordingBoxes> boxes_ = std::make_shared<RecordingBoxes>();
};

QString text_colour(const QWidget* widget);

}  // namespace korvane::testing
