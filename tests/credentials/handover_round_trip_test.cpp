// The hand-over on every platform, both sides in one process: the launcher's pipe (a descriptor
// on POSIX, an inheritable handle on Windows), named in the variable the desk reads.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>

#include <cstdint>
#else
#include <unistd.h>
#endif

#include <cstdlib>
#include <optional>
#include <string>

#include "korvane/credentials/credential_handover.h"

namespace korvane {
namespace {

// The desk's own copy of the read end, as a child holds it: the desk's side closes what it
// reads, and the launcher's object closes its own.
int desk_copy(int fd) {
#if defined(_WIN32)
  HANDLE copy = nullptr;
  const auto handle = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd));
  if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return -1;
  }
  return static_cast<int>(reinterpret_cast<std::intptr_t>(copy));
#else
  return ::dup(fd);
#endif
}

void set_variable(const std::string& value) {
#if defined(_WIN32)
  _putenv_s(CREDENTIAL_FD_VARIABLE, value.c_str());
#else
  ::setenv(CREDENTIAL_FD_VARIABLE, value.c_str(), 1);
#endif
}

bool variable_set() {
  const char* value = std::getenv(CREDENTIAL_FD_VARIABLE);
  return value != nullptr && *value != '\0';
}

TEST(HandoverRoundTrip, TheDeskReadsWhatTheLauncherHandedOverOnce) {
  const ApiCredentials sent{"key-\xe5\xaf\x86\xe9\x92\xa5", "secret \"quoted\" \\",
                            std::string(70000, 'p')};  // longer than a default pipe buffer
  CredentialHandover handover(sent);
  handover.make_inheritable();
  EXPECT_EQ(handover.environment_entry(),
            std::string(CREDENTIAL_FD_VARIABLE) + "=" + std::to_string(handover.child_fd()));
  const int fd = desk_copy(handover.child_fd());
  ASSERT_GE(fd, 0);
  set_variable(std::to_string(fd));
  const std::optional<ApiCredentials> got = take_handed_over_credentials();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, sent);
  EXPECT_FALSE(variable_set());  // a program the desk starts does not see it
  EXPECT_FALSE(take_handed_over_credentials().has_value());
}

TEST(HandoverRoundTrip, ANumberThatIsNoPipeIsRefusedWithoutAHang) {
  for (const char* value : {"", "x", "-1", "999999"}) {
    set_variable(value);
    if (*value == '\0' && !variable_set()) continue;  // Windows removes an empty variable
    EXPECT_THROW(take_handed_over_credentials(), std::runtime_error) << value;
    EXPECT_FALSE(variable_set()) << value;
  }
}

}  // namespace
}  // namespace korvane
