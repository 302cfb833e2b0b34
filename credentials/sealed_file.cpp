#include "korvane/credentials/sealed_file.h"

#include <cerrno>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "korvane/common/bounded_file.h"
#include "korvane/credentials/fernet.h"

namespace korvane {

namespace fs = std::filesystem;

void write_sealed_file(const fs::path& file, std::string_view plaintext, std::string_view key,
                       std::size_t max_bytes, const std::string& what) {
  const std::string token = fernet_encrypt(key, plaintext);
  // A file the readers would refuse is not written; the old one stays.
  if (token.size() > max_bytes) throw std::runtime_error("the content is too long for " + what);
  replace_owner_only_file(file, token, what);
}

SealedFileRead read_sealed_file(const fs::path& file, std::size_t max_bytes,
                                const std::vector<std::string>& keys, const std::string& what) {
  SealedFileRead result;
  std::error_code ec;
  // symlink_status: a name that exists only as a dangling link still counts as present.
  const fs::file_status status = fs::symlink_status(file, ec);
  if (status.type() == fs::file_type::not_found) return result;  // Absent, silently

  result.status = SealedFileRead::Status::Failed;
  try {
    if (ec) throw fs::filesystem_error("cannot open " + what, file, ec);
    const std::string bytes = read_bounded_file(file, max_bytes, what);
    for (const std::string& key : keys) {
      std::optional<std::string> plaintext = fernet_decrypt(key, bytes);
      if (plaintext) {
        result.plaintext = std::move(*plaintext);
        result.status = SealedFileRead::Status::Read;
        return result;
      }
    }
    // foreign, damaged or altered: no description
  } catch (const std::exception& e) {
    result.error = e.what();
  }
  return result;
}

}  // namespace korvane
