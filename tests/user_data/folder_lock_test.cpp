// One desk per working folder: the lock file that the desk holds and the launcher looks at.
#include "korvane/user_data/folder_lock.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>

#include "recording_message_boxes.h"
#include "temp_dir.h"

namespace korvane::testing {
namespace {

namespace fs = std::filesystem;

// What a second program finds when it tries the lock of `file`: true when it could take it.
#if defined(_WIN32)
// LockFileEx's locks belong to a handle: a second handle of this process meets a hold just as
// another program's would.
bool another_process_can_take(const fs::path& file) {
  return FolderLock::try_take(file).has_value();
}
#else
bool another_process_can_take(const fs::path& file) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT, 0600);
    ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
#endif

enum class Before { nothing, file_left_by_a_crash, held, held_then_let_go };

struct LockCase {
  const char* name;
  Before before;
  bool taken;
};
void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

class FolderLockCases : public ::testing::TestWithParam<LockCase> {};

TEST_P(FolderLockCases, ADeskTakesTheLockUnlessAnotherHoldsIt) {
  const LockCase& c = GetParam();
  TempDir dir;
  const fs::path file = dir.path() / LOCK_FILE;
  std::optional<FolderLock> first;
  switch (c.before) {
    case Before::nothing:
      break;
    case Before::file_left_by_a_crash:
      std::ofstream(file) << "4242\n";  // a file alone keeps nobody out
      break;
    case Before::held:
      first = FolderLock::try_take(file);
      ASSERT_TRUE(first);
      break;
    case Before::held_then_let_go:
      FolderLock::try_take(file);
      break;
  }
  EXPECT_EQ(folder_lock_held(file), !c.taken);
  EXPECT_EQ(another_process_can_take(file), c.taken);
  const std::optional<FolderLock> second = FolderLock::try_take(file);
  EXPECT_EQ(second.has_value(), c.taken);
  if (second) {
    // Once taken, a look says so, and no other program gets it.
    EXPECT_TRUE(folder_lock_held(file));
    EXPECT_FALSE(another_process_can_take(file));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FolderLockCases,
    ::testing::Values(LockCase{"FreeFolder", Before::nothing, true},
                      LockCase{"FileLeftByACrash", Before::file_left_by_a_crash, true},
                      LockCase{"HeldByAnotherDesk", Before::held, false},
                      LockCase{"AfterTheOtherDeskEnded", Before::held_then_let_go, true}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(FolderLock, ALookLeavesTheFolderAsItWas) {
  TempDir dir;
  const fs::path file = dir.path() / LOCK_FILE;
  EXPECT_FALSE(folder_lock_held(file));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(FolderLock::try_take(file));
}

TEST(FolderLock, SecondDeskSaysSoInABox) {
  TempDir dir;
  const fs::path file = dir.path() / LOCK_FILE;
  RecordingBoxes boxes;
  const std::optional<FolderLock> first = take_folder_lock(boxes, file);
  ASSERT_TRUE(first);
  EXPECT_TRUE(boxes.boxes.empty());

  EXPECT_FALSE(take_folder_lock(boxes, file));
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].kind, "warning");
  EXPECT_EQ(boxes.boxes[0].title, "无法启动");
  EXPECT_EQ(boxes.boxes[0].text,
            QStringLiteral("Korvane 已在运行：同一文件夹只能运行一个 Korvane。\n") +
                QString::fromStdString(dir.path().lexically_normal().string()));
}

TEST(FolderLock, AFileThatCannotBeOpenedIsAnErrorNotAPass) {
  TempDir dir;
  const fs::path file = dir.path() / LOCK_FILE;
  fs::create_directory(file);  // a folder where the file should be
  RecordingBoxes boxes;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(take_folder_lock(boxes, file));
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].kind, "error");
  EXPECT_EQ(boxes.boxes[0].title, "错误");
  EXPECT_TRUE(boxes.boxes[0].text.startsWith(QStringLiteral("无法锁定工作文件夹 ")))
      << boxes.boxes[0].text.toStdString();
  EXPECT_THROW(FolderLock::try_take(file), std::system_error);
}

}  // namespace
}  // namespace korvane::testing
