// The credential file's readers. The first byte picks the layer: even, the rest is the file as it
// lies on disk (Base64, version, HMAC); odd, the rest is a plaintext, sealed under the machine key
// so that the payload reader behind the HMAC is reached. A plaintext that reads back is saved and
// read again, and must give the same record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "korvane/credentials/base64.h"
#include "korvane/credentials/credential_file.h"
#include "korvane/credentials/fernet.h"
#include "fuzz_support.h"
#include "korvane/credentials/machine_key.h"
#include "korvane/credentials/payload.h"
#include "korvane/credentials/text_encoding.h"

namespace {

using namespace korvane;

constexpr std::uint64_t kAddress = 0x001122334455;
const FernetIv kIv{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

const std::vector<std::string>& keys() {
  static const std::vector<std::string> k{machine_key_for_address(kAddress ^ 1),
                                          machine_key_for_address(kAddress)};
  return k;
}

CredentialFileRead read_as(PlaintextForm form, const std::filesystem::path& file) {
  return read_credential_file(form, file, keys());
}

void check_read(const CredentialFileRead& read) {
  if (read.status == CredentialFileRead::Status::Absent) fuzz::broken("a written file read as absent");
  if (read.status != CredentialFileRead::Status::Read && read.credentials != ApiCredentials{}) {
    fuzz::broken("a failed read kept credential text");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input = fuzz::as_text(data + 1, size - 1);
  static const std::filesystem::path file = fuzz::scratch_dir() / ENC_API_FILE;

  if ((data[0] & 1) == 0) {
    // Base64 both ways: what is written decodes to itself.
    const auto decoded = base64_decode_lenient(input);
    if (decoded && base64_decode_lenient(base64_urlsafe_encode(*decoded)) != decoded) {
      fuzz::broken("Base64 round trip differs");
    }
    fuzz::write_file(file, input);
    for (const auto form : {PlaintextForm::Utf8Only, PlaintextForm::AnyUnicode}) check_read(read_as(form, file));
    return 0;
  }

  fuzz::write_file(file, fernet_encrypt(keys().back(), input, 1700000000, kIv));
  const CredentialFileRead launcher = read_as(PlaintextForm::AnyUnicode, file);
  const CredentialFileRead desk = read_as(PlaintextForm::Utf8Only, file);
  check_read(launcher);
  check_read(desk);
  if (desk.status == CredentialFileRead::Status::Read &&
      (launcher.status != CredentialFileRead::Status::Read || launcher.credentials != desk.credentials)) {
    fuzz::broken("the launcher's reader disagrees with the desk's on a UTF-8 plaintext");
  }
  if (launcher.status != CredentialFileRead::Status::Read) return 0;

  // What was read is what a save would write back; it must read as the same record.
  const std::string payload = credential_payload(launcher.credentials);
  const std::string token = fernet_encrypt(keys().front(), payload, 1700000000, kIv);
  if (token.size() > kMaxCredentialFileBytes) return 0;  // save_api_config refuses it
  fuzz::write_file(file, token);
  const CredentialFileRead again = read_as(PlaintextForm::Utf8Only, file);
  if (again.status != CredentialFileRead::Status::Read || again.credentials != launcher.credentials) {
    fuzz::broken("a saved record reads back different");
  }
  return 0;
}
