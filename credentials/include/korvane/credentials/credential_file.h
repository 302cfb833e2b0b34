#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "korvane/credentials/api_credentials.h"

namespace korvane {

inline constexpr const char* ENC_API_FILE = "api_config.enc";

// A token of three fields is a few hundred bytes; anything much larger is not one.
inline constexpr std::size_t kMaxCredentialFileBytes = 64 * 1024;

// Writes the credential, encrypted under the machine key, to `file` (default: ENC_API_FILE in
// the working directory), replacing it in one step; on POSIX the file is readable by its owner
// only. Throws std::filesystem::filesystem_error when the file cannot be written and
// std::runtime_error when a field is not valid UTF-8 or the token would be larger than
// kMaxCredentialFileBytes; the old file is then left as it was.
// No exception text holds a secret.
void save_api_config(const ApiCredentials& credentials,
                     const std::filesystem::path& file = ENC_API_FILE);

// The launcher's reader: never fails. A missing file gives three empty strings silently; any
// other failure prints "加载 API 配置失败: " + its text on standard output.
ApiCredentials load_api_config(const std::filesystem::path& file = ENC_API_FILE);

// The reader core both programs share.
enum class PlaintextForm {
  Utf8Only,     // the desk: UTF-8 only
  AnyUnicode,   // the launcher: also UTF-16 / UTF-32 / UTF-8 with a byte-order mark
};

struct CredentialFileRead {
  enum class Status { Absent, Read, Failed };
  Status status = Status::Absent;
  ApiCredentials credentials;  // set when Read; a missing member is an empty string
  std::string error;           // set when Failed; empty when the token failed its check
};

// Only a regular file of at most kMaxCredentialFileBytes is read (anything else fails with its
// reason, and a FIFO or device never blocks the reader). The token is tried under each key of
// machine_keys_for_reading in turn; the first whose HMAC matches opens it.
CredentialFileRead read_credential_file(PlaintextForm form,
                                        const std::filesystem::path& file = ENC_API_FILE);

// The same under the keys given, in order.
CredentialFileRead read_credential_file(PlaintextForm form, const std::filesystem::path& file,
                                        const std::vector<std::string>& keys);

}  // namespace korvane
