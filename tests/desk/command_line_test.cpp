// The desk's command line: --help and --version print and exit; anything else is the credential.
#include "korvane/desk/command_line.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

namespace korvane {
namespace {

struct CommandCase {
  std::vector<const char*> args;  // after the program's name
  DeskCommand expected;
};

class DeskCommandLine : public ::testing::TestWithParam<CommandCase> {};

TEST_P(DeskCommandLine, OnlyTheExactWordsFirstAreOptions) {
  std::vector<const char*> argv{"korvane"};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  argv.push_back(nullptr);
  EXPECT_EQ(desk_command(static_cast<int>(argv.size() - 1), argv.data()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeskCommandLine,
    ::testing::Values(CommandCase{{}, DeskCommand::run},
                      CommandCase{{"--help"}, DeskCommand::help},
                      CommandCase{{"-h"}, DeskCommand::help},
                      CommandCase{{"--version"}, DeskCommand::version},
                      CommandCase{{"--help", "secret", "phrase"}, DeskCommand::help},
                      CommandCase{{"5f0c1e2d-9a7b", "--help", "--version"}, DeskCommand::run},
                      CommandCase{{"--HELP"}, DeskCommand::run},
                      CommandCase{{"--help=x"}, DeskCommand::run},
                      CommandCase{{""}, DeskCommand::run}));

struct ProgramRun {
  int status = -1;
  std::string out;
};

// The real program, with no display: printing must need none.
ProgramRun run_desk(const std::string& flag) {
  const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" +
                              std::string(KORVANE_DESK_PROGRAM) + "' " + flag + " 2>/dev/null";
  ProgramRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  run.status = ::pclose(pipe);
  return run;
}

TEST(DeskProgram, HelpPrintsTheUsageAndExits) {
  const ProgramRun run = run_desk("--help");
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  EXPECT_EQ(run.out, desk_usage_text());
  EXPECT_EQ(run.out.rfind("Usage: korvane", 0), 0u) << run.out;
  for (const char* site : {"https://www.okx.com", "https://eea.okx.com", "KORVANE_OKX_BASE_URL"})
    EXPECT_NE(run.out.find(site), std::string::npos) << site;
}

TEST(DeskProgram, VersionPrintsTheVersionAndExits) {
  const ProgramRun run = run_desk("--version");
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  EXPECT_EQ(run.out, "korvane " KORVANE_VERSION "\n");
}

}  // namespace
}  // namespace korvane
