#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// A file that holds one Fernet token under the machine key, as the credential file does; the
// alert settings use it for their secrets.

// Replaces `file` with `content` in one step: it goes to an owner-only temporary file beside it,
// reaches the disk and is renamed over the old file, so a reader never meets half a file and a
// failed write keeps the old one. `what` names the file in the failure texts ("the credential
// file"); throws std::filesystem::filesystem_error.
void replace_owner_only_file(const std::filesystem::path& file, std::string_view content,
                             const std::string& what);

// Replaces `file` with a token of `plaintext` under `key` through replace_owner_only_file.
// Throws std::filesystem::filesystem_error when
// the file cannot be written and std::runtime_error when the token would be larger than
// `max_bytes`. No failure text holds the plaintext.
void write_sealed_file(const std::filesystem::path& file, std::string_view plaintext,
                       std::string_view key, std::size_t max_bytes, const std::string& what);

struct SealedFileRead {
  enum class Status { Absent, Read, Failed };
  Status status = Status::Absent;
  std::string plaintext;  // set when Read
  std::string error;      // set when Failed; empty when the token failed its check
};

// Reads a regular file of at most `max_bytes` and opens its token under the first of `keys`
// whose HMAC matches. A missing name is Absent; anything else that goes wrong is Failed.
SealedFileRead read_sealed_file(const std::filesystem::path& file, std::size_t max_bytes,
                                const std::vector<std::string>& keys, const std::string& what);

}  // namespace korvane
