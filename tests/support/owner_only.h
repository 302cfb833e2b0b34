#pragma once

// The check that a file of secrets is readable by its owner alone: mode 0600 on POSIX, and on
// Windows the access list the programs give such files.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>

#include <aclapi.h>

#include <vector>
#else
#include <sys/stat.h>
#endif

#include <filesystem>

namespace korvane::testing {

#if defined(_WIN32)
// Owner only on Windows: a protected access list (nothing inherited from the folder) whose one
// entry grants the current user full access.
inline void expect_owner_only(const std::filesystem::path& file) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, &dacl, nullptr, &descriptor),
            ERROR_SUCCESS);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
  EXPECT_NE(control & SE_DACL_PROTECTED, 0);
  ASSERT_NE(dacl, nullptr);
  EXPECT_EQ(dacl->AceCount, 1);
  void* ace = nullptr;
  ASSERT_TRUE(GetAce(dacl, 0, &ace));
  const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  std::vector<unsigned char> user(256);
  DWORD size = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size()),
                                  &size));
  CloseHandle(token);
  EXPECT_TRUE(EqualSid(const_cast<DWORD*>(&allowed->SidStart),
                       reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid));
  LocalFree(descriptor);
}
#else
inline void expect_owner_only(const std::filesystem::path& file) {
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}
#endif

}  // namespace korvane::testing
