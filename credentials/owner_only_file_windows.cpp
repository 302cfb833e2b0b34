// The owner-only file on Windows: the temporary file is created with a protected access list
// that grants the current user alone full access (what mode 0600 is on POSIX), written through
// to the disk and moved over the old file in one step.
#include <windows.h>

#include <aclapi.h>

#include <memory>
#include <system_error>
#include <vector>

#include "korvane/credentials/sealed_file.h"

namespace korvane {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throw_system_error(const std::string& what, const fs::path& file, DWORD error) {
  throw fs::filesystem_error(what, file,
                             std::error_code(static_cast<int>(error), std::system_category()));
}

struct LocalFreed {
  void operator()(void* p) const { LocalFree(p); }
};

// A security descriptor whose access list holds one entry, the current user's full access, and
// inherits nothing from the folder.
struct OwnerOnly {
  std::vector<unsigned char> user;
  std::unique_ptr<ACL, LocalFreed> acl;
  SECURITY_DESCRIPTOR descriptor{};
  SECURITY_ATTRIBUTES attributes{};

  explicit OwnerOnly(const fs::path& file, const std::string& what) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
      throw_system_error("cannot read the user of " + what, file, GetLastError());
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user.resize(size);
    const BOOL read = GetTokenInformation(token, TokenUser, user.data(), size, &size);
    const DWORD error = GetLastError();
    CloseHandle(token);
    if (!read) throw_system_error("cannot read the user of " + what, file, error);
    PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;

    EXPLICIT_ACCESSW entry{};
    entry.grfAccessPermissions = GENERIC_ALL;
    entry.grfAccessMode = SET_ACCESS;
    entry.grfInheritance = NO_INHERITANCE;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_USER;
    entry.Trustee.ptstrName = static_cast<LPWSTR>(sid);
    PACL list = nullptr;
    const DWORD rc = SetEntriesInAclW(1, &entry, nullptr, &list);
    if (rc != ERROR_SUCCESS) throw_system_error("cannot protect " + what, file, rc);
    acl.reset(list);
    if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor, TRUE, acl.get(), FALSE) ||
        !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
      throw_system_error("cannot protect " + what, file, GetLastError());
    }
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = &descriptor;
    attributes.bInheritHandle = FALSE;
  }
};

}  // namespace

void replace_owner_only_file(const fs::path& file, std::string_view content,
                             const std::string& what) {
  OwnerOnly security(file, what);
  fs::path temp = file;
  temp += L".tmp-" + std::to_wstring(GetCurrentProcessId());
  const HANDLE out = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, &security.attributes,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE)
    throw_system_error("cannot create a temporary file for " + what, file, GetLastError());
  auto fail = [&](const std::string& action, DWORD error) {
    CloseHandle(out);
    DeleteFileW(temp.c_str());
    throw_system_error(action, file, error);
  };
  std::size_t written = 0;
  while (written < content.size()) {
    DWORD n = 0;
    if (!WriteFile(out, content.data() + written, static_cast<DWORD>(content.size() - written), &n,
                   nullptr) || n == 0) {
      fail("cannot write " + what, GetLastError());
    }
    written += n;
  }
  if (!FlushFileBuffers(out)) fail("cannot write " + what, GetLastError());
  CloseHandle(out);
  if (!MoveFileExW(temp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = GetLastError();
    DeleteFileW(temp.c_str());
    throw_system_error("cannot replace " + what, file, error);
  }
}

}  // namespace korvane
