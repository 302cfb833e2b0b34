// The credential's way from the launcher to the desk: a real pipe, read back in this process
// as the desk reads it at start.
#include "korvane/credentials/credential_handover.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace korvane {

static void PrintTo(const ApiCredentials& c, std::ostream* os) {
  *os << "{" << c.api_key.size() << ", " << c.secret_key.size() << ", " << c.passphrase.size()
      << " bytes}";
}

namespace testing {
namespace {

bool fd_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

bool variable_set() { return std::getenv(CREDENTIAL_FD_VARIABLE) != nullptr; }

void set_variable(const std::string& value) { ::setenv(CREDENTIAL_FD_VARIABLE, value.c_str(), 1); }

class HandoverTest : public ::testing::Test {
 protected:
  void TearDown() override { ::unsetenv(CREDENTIAL_FD_VARIABLE); }

  // Hands `sent` over as the launcher does and points the variable at a copy of the read end,
  // as the child would see it (the launcher's own descriptor stays the object's to close).
  int hand_over(const ApiCredentials& sent) {
    handover_ = std::make_unique<CredentialHandover>(sent);
    const int desk_fd = ::dup(handover_->child_fd());
    set_variable(std::to_string(desk_fd));
    return desk_fd;
  }

 private:
  std::unique_ptr<CredentialHandover> handover_;
};

struct RoundTripCase {
  const char* name;
  ApiCredentials credentials;
};
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class HandoverRoundTrip : public HandoverTest,
                          public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(HandoverRoundTrip, DeskReadsTheValuesByteForByteThenDropsThePipeAndVariable) {
  const ApiCredentials& sent = GetParam().credentials;
  const int desk_fd = hand_over(sent);

  EXPECT_EQ(take_handed_over_credentials(), sent);
  EXPECT_FALSE(variable_set());
  EXPECT_FALSE(fd_open(desk_fd));
}

INSTANTIATE_TEST_SUITE_P(
    Values, HandoverRoundTrip,
    ::testing::Values(
        RoundTripCase{"Plain", {"key-1234-5678", "secret", "pass phrase"}},
        RoundTripCase{"LeadingByteOrderMark", {"\xEF\xBB\xBFkey", "\xEF\xBB\xBF", "pass"}},
        RoundTripCase{"Empty", {"", "", ""}},
        RoundTripCase{"LooksLikeFraming", {"3:abc", "0:", ":1:"}},
        RoundTripCase{"NulAndLineBreaks", {std::string("a\0b", 3), "\n\r\n", "\t"}},
        RoundTripCase{"NonAscii", {"密钥钥匙ABCD", "秘密\xF0\x9F\x94\x91", "口令 パス"}},
        // Beyond a pipe's default 64 KiB: the pipe is widened before anything is written.
        RoundTripCase{"LongerThanAPipe", {std::string(100000, 'k'), std::string(100000, 's'),
                                          std::string(100000, 'p')}}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(HandoverTest, ReadEndIsClosedOnExecUntilMadeInheritable) {
  CredentialHandover handover({"k", "s", "p"});
  EXPECT_GT(handover.child_fd(), STDERR_FILENO);
  EXPECT_EQ(handover.environment_entry(),
            std::string(CREDENTIAL_FD_VARIABLE) + "=" + std::to_string(handover.child_fd()));
  EXPECT_NE(::fcntl(handover.child_fd(), F_GETFD) & FD_CLOEXEC, 0);
  handover.make_inheritable();
  EXPECT_EQ(::fcntl(handover.child_fd(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST_F(HandoverTest, AStandardStreamNumberIsNeverHandedOut) {
  // With standard input closed a new pipe would take descriptor 0, which the process start
  // replaces by /dev/null in the child.
  const int saved_stdin = ::dup(STDIN_FILENO);
  ::close(STDIN_FILENO);
  int fd = -1;
  {
    CredentialHandover handover({"k", "s", "p"});
    fd = handover.child_fd();
  }
  ::dup2(saved_stdin, STDIN_FILENO);
  ::close(saved_stdin);
  EXPECT_GT(fd, STDERR_FILENO);
}

TEST_F(HandoverTest, NoVariableMeansNothingHandedOver) {
  ::unsetenv(CREDENTIAL_FD_VARIABLE);
  EXPECT_EQ(take_handed_over_credentials(), std::nullopt);
}

struct BadVariableCase {
  const char* name;
  const char* value;
};
void PrintTo(const BadVariableCase& c, std::ostream* os) { *os << c.name; }

class HandoverBadVariable : public HandoverTest,
                            public ::testing::WithParamInterface<BadVariableCase> {};

TEST_P(HandoverBadVariable, FailsAndRemovesTheVariable) {
  set_variable(GetParam().value);
  EXPECT_THROW(take_handed_over_credentials(), std::runtime_error);
  EXPECT_FALSE(variable_set());
}

INSTANTIATE_TEST_SUITE_P(Values, HandoverBadVariable,
                         ::testing::Values(BadVariableCase{"Empty", ""},
                                           BadVariableCase{"NotANumber", "three"},
                                           BadVariableCase{"Negative", "-1"},
                                           BadVariableCase{"TrailingText", "5x"},
                                           BadVariableCase{"ClosedDescriptor", "1000"}),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(HandoverTest, ADescriptorThatIsNotAPipeIsNeitherReadNorClosed) {
  TempDir dir;
  const std::string file = (dir.path() / "not-a-pipe").string();
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "3:abc", 5), 5);
  set_variable(std::to_string(fd));

  EXPECT_THROW(take_handed_over_credentials(), std::runtime_error);
  EXPECT_TRUE(fd_open(fd));
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 5);
  ::close(fd);
}

TEST_F(HandoverTest, AMalformedPipeFailsWithoutShowingWhatItHeld) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const std::string partial = "9:my-secret";  // one value of three, and too long
  ASSERT_EQ(::write(fds[1], partial.data(), partial.size()),
            static_cast<ssize_t>(partial.size()));
  ::close(fds[1]);
  set_variable(std::to_string(fds[0]));

  try {
    take_handed_over_credentials();
    ADD_FAILURE() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(fd_open(fds[0]));
}

struct MalformedCase {
  const char* name;
  std::string text;
};
void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

class HandoverMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(HandoverMalformed, IsRefused) { EXPECT_EQ(decode_handover(GetParam().text), std::nullopt); }

INSTANTIATE_TEST_SUITE_P(
    Values, HandoverMalformed,
    ::testing::Values(MalformedCase{"Empty", ""}, MalformedCase{"TwoValues", "1:a1:b"},
                      MalformedCase{"FourValues", "1:a1:b1:c1:d"},
                      MalformedCase{"TextAfterThird", "1:a1:b1:cx"},
                      MalformedCase{"LengthPastTheEnd", "1:a1:b5:c"},
                      MalformedCase{"NoLength", ":a1:b1:c"},
                      MalformedCase{"NoColon", "1a1:b1:c"},
                      MalformedCase{"LeadingZero", "01:a1:b1:c"},
                      MalformedCase{"Sign", "+1:a1:b1:c"},
                      MalformedCase{"HugeLength", "99999999999:a1:b1:c"}),
    [](const auto& tc) { return std::string(tc.param.name); });

struct ArgumentCase {
  const char* name;
  std::vector<const char*> argv;
  ApiCredentials expected;
};
void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }

class DeskStartArguments : public HandoverTest,
                           public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(DeskStartArguments, TakeThePositionalArgumentsAsTheirBytes) {
  ::unsetenv(CREDENTIAL_FD_VARIABLE);
  const ArgumentCase& c = GetParam();
  EXPECT_EQ(desk_start_credentials(static_cast<int>(c.argv.size()), c.argv.data()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, DeskStartArguments,
    ::testing::Values(
        ArgumentCase{"None", {"korvane"}, {"", "", ""}},
        ArgumentCase{"KeyOnly", {"korvane", "key"}, {"key", "", ""}},
        ArgumentCase{"ExtraIgnored", {"korvane", "k", "s", "p", "more"}, {"k", "s", "p"}},
        ArgumentCase{"EmptyMiddle", {"korvane", "k", "", "p"}, {"k", "", "p"}},
        ArgumentCase{"LeadingByteOrderMark",
                     {"korvane", "\xEF\xBB\xBFk", "\xEF\xBB\xBF", "-platform"},
                     {"\xEF\xBB\xBFk", "\xEF\xBB\xBF", "-platform"}}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(HandoverTest, HandedOverCredentialWinsOverArguments) {
  hand_over({"handed-key", "handed-secret", "handed-pass"});
  const char* argv[] = {"korvane", "arg-key", "arg-secret", "arg-pass"};
  EXPECT_EQ(desk_start_credentials(4, argv),
            (ApiCredentials{"handed-key", "handed-secret", "handed-pass"}));
}

}  // namespace
}  // namespace testing
}  // namespace korvane
