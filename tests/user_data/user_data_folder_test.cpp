// Where installed programs keep their files, on a fake install prefix in a temporary folder.
#include "korvane/user_data/user_data_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "recording_message_boxes.h"
#include "temp_dir.h"

namespace korvane::testing {
namespace {

namespace fs = std::filesystem;

struct DataDirCase {
  const char* name;
  const char* xdg_data_home;
  const char* home;
  const char* expected;
};
void PrintTo(const DataDirCase& c, std::ostream* os) { *os << c.name; }

class UserDataDir : public ::testing::TestWithParam<DataDirCase> {};

TEST_P(UserDataDir, FollowsTheXdgRule) {
  const DataDirCase& c = GetParam();
  EXPECT_EQ(user_data_dir(c.xdg_data_home, c.home), fs::path(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Values, UserDataDir,
    ::testing::Values(
        DataDirCase{"XdgSet", "/data/alice", "/home/alice", "/data/alice/korvane"},
        DataDirCase{"XdgUnset", nullptr, "/home/alice", "/home/alice/.local/share/korvane"},
        DataDirCase{"XdgEmpty", "", "/home/alice", "/home/alice/.local/share/korvane"},
        // A relative value is invalid by the XDG rule and is ignored.
        DataDirCase{"XdgRelative", "data", "/home/alice", "/home/alice/.local/share/korvane"}),
    [](const auto& tc) { return std::string(tc.param.name); });

// A prefix laid out as the install rules lay it out, and a build tree beside it.
class EnterUserDataDir : public ::testing::Test {
 protected:
  EnterUserDataDir() {
    fs::create_directories(prefix_bin);
    fs::create_directories(shared);
    write_bytes(shared / "q2.png", "png bytes");
    write_bytes(shared / "q3.jpg", "jpg bytes");
    fs::create_directories(build_bin);
  }

  TempDir root;
  fs::path prefix_bin = root.path() / "usr" / "bin";
  fs::path shared = root.path() / "usr" / "share" / "korvane";
  fs::path build_bin = root.path() / "build" / "bin";
  fs::path data = root.path() / "home" / ".local" / "share" / "korvane";
  ScopedWorkingDir cwd{root.path()};
};

TEST_F(EnterUserDataDir, InstalledProgramMakesTheFolderWithTheImagesAndWorksThere) {
  EXPECT_EQ(installed_data_dir(prefix_bin), shared);
  EXPECT_EQ(enter_user_data_dir(prefix_bin, data), data);

  EXPECT_EQ(fs::current_path(), fs::canonical(data));
  EXPECT_EQ(read_bytes(data / "q2.png"), "png bytes");
  EXPECT_EQ(read_bytes(data / "q3.jpg"), "jpg bytes");
  EXPECT_EQ(fs::status(data).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(EnterUserDataDir, LaterStartsKeepTheUsersFiles) {
  fs::create_directories(data);
  write_bytes(data / "q2.png", "the user's own picture");
  write_bytes(data / "config.json", "{}");

  ASSERT_EQ(enter_user_data_dir(prefix_bin, data), data);
  EXPECT_EQ(read_bytes(data / "q2.png"), "the user's own picture");
  EXPECT_EQ(read_bytes(data / "q3.jpg"), "jpg bytes");  // a missing one comes back
  EXPECT_EQ(read_bytes(data / "config.json"), "{}");
}

TEST_F(EnterUserDataDir, FromTheBuildTreeNothingChanges) {
  EXPECT_EQ(installed_data_dir(build_bin), std::nullopt);
  EXPECT_EQ(enter_user_data_dir(build_bin, data), std::nullopt);
  EXPECT_EQ(fs::current_path(), fs::canonical(root.path()));
  EXPECT_FALSE(fs::exists(data));
}

TEST_F(EnterUserDataDir, AFileInTheFoldersPlaceFails) {
  fs::create_directories(data.parent_path());
  write_bytes(data, "not a folder");
  EXPECT_THROW(enter_user_data_dir(prefix_bin, data), fs::filesystem_error);
  EXPECT_EQ(fs::current_path(), fs::canonical(root.path()));
}

TEST(UserDataFromTheBuildTree, RunningTestsAreNotInstalled) {
  // This binary runs from the build tree, as the programs do during development.
  EXPECT_EQ(installed_data_dir(running_program_dir()), std::nullopt);
  EXPECT_EQ(program_log_dir(), fs::path());
  RecordingBoxes boxes;
  TempDir dir;
  ScopedWorkingDir cwd(dir.path());
  EXPECT_TRUE(enter_user_data_dir(boxes));
  EXPECT_EQ(fs::current_path(), fs::canonical(dir.path()));
  EXPECT_TRUE(boxes.boxes.empty());
}

}  // namespace
}  // namespace korvane::testing
