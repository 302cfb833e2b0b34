// The log pane under a flood of lines, and the start-up failure that comes before the window.
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <QPlainTextEdit>
#include <QTextDocument>

#include "desk_test_support.h"
#include "korvane/desk/startup.h"

namespace korvane::testing {
namespace {

TEST_F(DeskTest, LogPaneKeepsTheNewestLinesInOrder) {
  auto app = make_app();
  const int total = LOG_PANE_LINES + 5000;
  std::thread writer([&] {
    for (int i = 0; i < total; ++i) app->append_log("line " + std::to_string(i));
  });
  writer.join();
  const std::string last = "line " + std::to_string(total - 1) + "\n";
  ASSERT_TRUE(wait_until([&] { return app->log_widget->toPlainText().endsWith(last.c_str()); }));
  const QStringList lines = app->log_widget->toPlainText().split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), LOG_PANE_LINES);
  EXPECT_EQ(lines.front(), QStringLiteral("line %1").arg(total - LOG_PANE_LINES));
  for (int i = 0; i < lines.size(); ++i) {
    if (lines[i] != QStringLiteral("line %1").arg(total - LOG_PANE_LINES + i)) {
      FAIL() << "out of order at " << i << ": " << lines[i].toStdString();
    }
  }
}

TEST_F(DeskTest, PanesKeepNoUndoHistory) {
  auto app = make_app();
  app->append_log("written by the program");
  ASSERT_TRUE(wait_until([&] { return !app->log_widget->toPlainText().isEmpty(); }));
  for (QPlainTextEdit* pane : {app->log_widget, app->info_widget}) {
    pane->insertPlainText(QStringLiteral("typed"));
    EXPECT_FALSE(pane->document()->isUndoAvailable()) << pane->objectName().toStdString();
    pane->undo();
  }
  EXPECT_TRUE(app->log_widget->toPlainText().startsWith("written by the program\n"));
}

TEST(LogFolder, FailureShowsABoxNamingItAndTheSystemDetail) {
  ensure_qapp();
  TempDir dir;
  std::ofstream(dir.path() / "taken") << "a file where the folder's parent should be";
  RecordingBoxes boxes;
  ::testing::internal::CaptureStderr();
  const bool ready = prepare_log_folder(boxes, dir.path() / "taken" / "logs");
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(ready);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].kind, "error");
  EXPECT_EQ(boxes.boxes[0].title, "错误");
  EXPECT_TRUE(boxes.boxes[0].text.startsWith("无法创建日志文件夹\nfilesystem error: cannot create"))
      << boxes.boxes[0].text.toStdString();

  RecordingBoxes quiet;
  EXPECT_TRUE(prepare_log_folder(quiet, dir.path() / "logs"));
  EXPECT_TRUE(quiet.boxes.empty());
}

}  // namespace
}  // namespace korvane::testing
