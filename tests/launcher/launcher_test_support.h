#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <QString>
#include <QLineEdit>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "korvane/credentials/api_credentials.h"
#include "recording_message_boxes.h"
#include "temp_dir.h"
#include "korvane/launcher/usdt_app.h"

// Readable QString in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace korvane::testing {

QApplication& test_application();

// Sets an environment variable for the scope, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const QByteArray& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  bool had_;
  QByteArray old_;
};

// What one stand-in desk process saw.
struct StandInRun {
  ApiCredentials credentials;   // as the desk takes it at start
  std::string handover_failure;  // empty when none
  std::string cmdline;           // /proc/<pid>/cmdline of the desk
  std::string working_dir;
  std::string handover_pipe;        // "pipe:[inode]" it was handed, or empty
  std::string child_environment;    // /proc/<pid>/environ of a program the desk started
  std::string child_descriptors;    // what that program's descriptors lead to, one a line
  std::vector<std::string> args;
};

// Waits (with a deadline) until `count` stand-in processes have written their record into `dir`.
std::vector<StandInRun> wait_for_runs(const std::filesystem::path& dir, size_t count);
size_t finished_runs(const std::filesystem::path& dir);

std::optional<std::string> file_bytes(const std::filesystem::path& file);

// Folder that holds the stand-in `korvane`.
QString stand_in_dir();

// A launcher window in a fresh working folder, its boxes recorded, its desk program looked for
// first in `desk_dir` (an empty folder unless a test says otherwise).
class LauncherTest : public ::testing::Test {
 protected:
  LauncherTest();

  void open(const QString& desk_dir = {});
  QString status() const;
  void type(QLineEdit* entry, const QString& text);

  TempDir work;
  TempDir empty_dir;
  ScopedWorkingDir cwd{work.path()};
  std::shared_ptr<RecordingBoxes> boxes = std::make_shared<RecordingBoxes>();
  std::unique_ptr<QWidget> root;
  std::unique_ptr<USDTApp> app;
};

}  // namespace korvane::testing
