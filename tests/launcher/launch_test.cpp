// Launching the desk program: against a stand-in `korvane` that records what it received.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "korvane/credentials/credential_file.h"
#include "korvane/credentials/credential_handover.h"
#include "korvane/user_data/folder_lock.h"
#include "launcher_test_support.h"

namespace korvane::testing {
namespace {

class LauncherLaunch : public LauncherTest {
 protected:
  TempDir out_dir;
  ScopedEnv out_env{"KORVANE_STAND_IN_OUT", QByteArray::fromStdString(out_dir.path().string())};

  void fill(const QString& key, const QString& secret, const QString& passphrase) {
    type(app->api_key_entry, key);
    type(app->secret_key_entry, secret);
    type(app->passphrase_entry, passphrase);
  }
  std::string working_dir() const { return std::filesystem::canonical(work.path()).string(); }
};

struct ArgumentCase {
  const char* name;
  const char* api_key;
  const char* secret_key;
  const char* passphrase;
};
void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }


class LauncherArguments : public LauncherLaunch,
                          public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(LauncherArguments, DeskReceivesExactlyTheThreeValuesUnchanged) {
  open(stand_in_dir());
  const ArgumentCase& c = GetParam();
  fill(launcher::from_utf8(c.api_key), launcher::from_utf8(c.secret_key), launcher::from_utf8(c.passphrase));
  app->launch_button->click();

  ASSERT_EQ(boxes->boxes.size(), 1u);
  EXPECT_EQ(boxes->boxes[0].kind, "information");
  EXPECT_EQ(boxes->boxes[0].title, "成功");
  EXPECT_EQ(boxes->boxes[0].text, "Korvane 已启动");
  const auto runs = wait_for_runs(out_dir.path(), 1);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].handover_failure, "");
  EXPECT_EQ(runs[0].credentials, (ApiCredentials{c.api_key, c.secret_key, c.passphrase}));
  EXPECT_EQ(runs[0].args, std::vector<std::string>{});
  EXPECT_EQ(runs[0].working_dir, working_dir());
}

INSTANTIATE_TEST_SUITE_P(
    Values, LauncherArguments,
    ::testing::Values(
        ArgumentCase{"Plain", "key-1234-5678", "secret", "passphrase"},
        ArgumentCase{"Spaces", "a key", "se  cret", "pass phrase with spaces"},
        ArgumentCase{"Quotes", "\"key\"", "it's", "say \"hi\" 'there'"},
        ArgumentCase{"Backslashes", "C:\\dir\\", "\\\"", "back\\\\slash\\"},
        ArgumentCase{"ShellCharacters", "$HOME", "*;|&>", "`id` $(id) %PATH%"},
        ArgumentCase{"NonAscii", "密钥钥匙ABCD", "秘密\xF0\x9F\x94\x91", "口令 パス"},
        ArgumentCase{"LeadingByteOrderMark", "\xEF\xBB\xBFkey", "\xEF\xBB\xBF", "pass"}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(LauncherLaunch, NoValueOnTheDesksCommandLineNorInWhatTheDeskStarts) {
  const ApiCredentials sent{"3f1c9a7e-key-d41d8cd98f00", "C0FFEE5ECRET0B1E", "pass-phrase-8e2b"};
  open(stand_in_dir());
  fill(QString::fromStdString(sent.api_key), QString::fromStdString(sent.secret_key),
       QString::fromStdString(sent.passphrase));
  app->launch_button->click();

  const auto runs = wait_for_runs(out_dir.path(), 1);
  ASSERT_EQ(runs.size(), 1u);
  const StandInRun& run = runs[0];
  ASSERT_EQ(run.credentials, sent) << run.handover_failure;
  ASSERT_FALSE(run.child_environment.empty());
  ASSERT_NE(run.handover_pipe, "");
  for (const std::string& value : {sent.api_key, sent.secret_key, sent.passphrase}) {
    EXPECT_EQ(run.cmdline.find(value), std::string::npos) << value;
    EXPECT_EQ(run.child_environment.find(value), std::string::npos) << value;
  }
  EXPECT_EQ(run.child_environment.find(CREDENTIAL_FD_VARIABLE), std::string::npos);
  EXPECT_EQ(run.child_descriptors.find(run.handover_pipe), std::string::npos)
      << run.child_descriptors;
}

TEST_F(LauncherLaunch, LaunchPassesTrimmedUnsavedValuesAndLeavesTheFile) {
  save_api_config({"saved-key-1234", "saved secret", "saved pass"});
  const auto before = file_bytes(work.path() / ENC_API_FILE);
  open(stand_in_dir());
  fill(" typed-key-9876 ", launcher::from_utf8("\u3000typed secret"), "typed pass\t");
  app->launch_button->click();

  const auto runs = wait_for_runs(out_dir.path(), 1);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].credentials, (ApiCredentials{"typed-key-9876", "typed secret", "typed pass"}));
  EXPECT_EQ(file_bytes(work.path() / ENC_API_FILE), before);
  EXPECT_EQ(status(), QStringLiteral("用户 API 状态: 已保存 (type****9876)"));
  EXPECT_EQ(app->api_key_entry->text(), " typed-key-9876 ");
}

TEST_F(LauncherLaunch, LaunchWithoutAFileWritesNone) {
  open(stand_in_dir());
  fill("k", "s", "p");
  app->launch_button->click();
  ASSERT_EQ(wait_for_runs(out_dir.path(), 1).size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(work.path() / ENC_API_FILE));
  EXPECT_EQ(status(), QStringLiteral("用户 API 状态: 已保存 (已配置)"));
}

TEST_F(LauncherLaunch, TwoPressesStartTwoDeskProcesses) {
  open(stand_in_dir());
  fill("key", "secret", "pass");
  app->launch_button->click();
  app->launch_button->click();

  const auto runs = wait_for_runs(out_dir.path(), 2);
  ASSERT_EQ(runs.size(), 2u);
  for (const auto& run : runs) {
    EXPECT_EQ(run.credentials, (ApiCredentials{"key", "secret", "pass"}));
  }
  ASSERT_EQ(boxes->boxes.size(), 2u);
  EXPECT_EQ(boxes->boxes[1].text, "Korvane 已启动");
}

TEST_F(LauncherLaunch, NoSecondDeskWhileOneRunsFromItsFolder) {
  open(stand_in_dir());
  fill("key", "secret", "pass");
  {
    // What a running desk holds.
    const auto desk = FolderLock::try_take(work.path() / LOCK_FILE);
    ASSERT_TRUE(desk);
    app->launch_button->click();
    EXPECT_THAT(boxes->boxes,
                ::testing::ElementsAre(RecordedBox{
                    "warning", "无法启动", "Korvane 已在运行：同一文件夹只能运行一个 Korvane。"}));
    EXPECT_EQ(finished_runs(out_dir.path()), 0u);
  }
  // Once that desk has ended, the button starts one.
  app->launch_button->click();
  ASSERT_EQ(wait_for_runs(out_dir.path(), 1).size(), 1u);
  ASSERT_EQ(boxes->boxes.size(), 2u);
  EXPECT_EQ(boxes->boxes[1].text, "Korvane 已启动");
}

TEST_F(LauncherLaunch, FindsTheDeskOnTheSearchPathWhenNotBesideTheLauncher) {
  ScopedEnv path("PATH", stand_in_dir().toLocal8Bit());
  open();  // nothing in the folder looked at first
  fill("key", "secret", "pass");
  app->launch_button->click();
  ASSERT_EQ(wait_for_runs(out_dir.path(), 1).size(), 1u);
  EXPECT_EQ(boxes->boxes.at(0).title, "成功");
}

TEST_F(LauncherLaunch, NoDeskProgramFoundShowsTheSystemsErrorAndStaysUsable) {
  TempDir empty_path;
  auto path = std::make_unique<ScopedEnv>("PATH", QByteArray::fromStdString(empty_path.path().string()));
  // A `korvane` in the working folder is not the desk: it must not be started by accident.
  std::filesystem::copy_file(std::filesystem::path(stand_in_dir().toStdString()) / "korvane",
                             work.path() / "korvane");
  open();
  fill("key", "secret", "pass");
  app->launch_button->click();

  ASSERT_EQ(boxes->boxes.size(), 1u);
  EXPECT_EQ(boxes->boxes[0].kind, "error");
  EXPECT_EQ(boxes->boxes[0].title, "错误");
  const QString prefix = QStringLiteral("无法启动交易脚本: ");
  EXPECT_TRUE(boxes->boxes[0].text.startsWith(prefix)) << boxes->boxes[0].text.toStdString();
  EXPECT_TRUE(boxes->boxes[0].text.contains(QString::fromLocal8Bit(std::strerror(ENOENT))))
      << boxes->boxes[0].text.toStdString();
  EXPECT_EQ(finished_runs(out_dir.path()), 0u);

  // The window goes on working: with the desk on the search path the next press starts it.
  path.reset();
  path = std::make_unique<ScopedEnv>("PATH", stand_in_dir().toLocal8Bit());
  app->launch_button->click();
  ASSERT_EQ(wait_for_runs(out_dir.path(), 1).size(), 1u);
  ASSERT_EQ(boxes->boxes.size(), 2u);
  EXPECT_EQ(boxes->boxes[1].title, "成功");
}

TEST_F(LauncherLaunch, LooksBesideItsOwnProgramFileByDefault) {
  TempDir empty_path;
  ScopedEnv path("PATH", QByteArray::fromStdString(empty_path.path().string()));
  root = std::make_unique<QWidget>();
  USDTApp default_app(root.get(), USDTAppOptions{{}, boxes});
  EXPECT_EQ(default_app.desk_program(),
            QCoreApplication::applicationDirPath() + QStringLiteral("/korvane"));
}

}  // namespace
}  // namespace korvane::testing
