#include "korvane/credentials/credential_file.h"

#include <iostream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>

#include "korvane/common/bounded_json.h"
#include "korvane/credentials/fernet.h"
#include "korvane/credentials/machine_key.h"
#include "korvane/credentials/payload.h"
#include "korvane/credentials/sealed_file.h"
#include "korvane/credentials/text_encoding.h"

namespace korvane {

namespace fs = std::filesystem;

namespace {

// Member texts; the plaintext itself never goes into one, since it holds the secrets.
constexpr const char* kNotText = "the decrypted credential is not valid text";
constexpr const char* kByteOrderMark = "the decrypted credential begins with a byte-order mark";
constexpr const char* kNotJson = "the decrypted credential is not valid JSON";
constexpr const char* kNotObject = "the decrypted credential is not a JSON object";
constexpr const char* kTooDeep = "the decrypted credential is JSON nested deeper than 64 levels";

std::string member_text(const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  // A value that is not a string (never written by save_api_config) counts as absent.
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

bool starts_with_utf8_bom(std::string_view text) { return text.substr(0, 3) == "\xEF\xBB\xBF"; }

// The JSON text of the plaintext as UTF-8, or the failure's description.
std::string plaintext_to_json_text(PlaintextForm form, const std::string& plaintext) {
  if (form == PlaintextForm::Utf8Only) {
    if (!utf8_to_code_points(plaintext)) throw std::runtime_error(kNotText);
    if (starts_with_utf8_bom(plaintext)) throw std::runtime_error(kByteOrderMark);
    return plaintext;
  }
  auto text = json_text_to_utf8(plaintext);
  if (!text) throw std::runtime_error(kNotText);
  // One mark is part of the encoding; a second one is text, and JSON does not allow it there.
  if (starts_with_utf8_bom(*text)) throw std::runtime_error(kNotJson);
  return std::move(*text);
}

// The parser's own messages quote the input, which holds the secrets: they never get out.
nlohmann::json parse_payload(const std::string& text) {
  try {
    return parse_bounded_json(text);
  } catch (const JsonTooDeep&) {
    throw std::runtime_error(kTooDeep);
  } catch (const nlohmann::json::exception&) {
    throw std::runtime_error(kNotJson);
  }
}

}  // namespace

void save_api_config(const ApiCredentials& credentials, const fs::path& file) {
  const std::string payload = credential_payload(credentials);
  const std::string token = fernet_encrypt(get_machine_id(), payload);
  // A file the readers would refuse is not written; the old one stays.
  if (token.size() > kMaxCredentialFileBytes) {
    throw std::runtime_error("the credential is too long for the credential file");
  }
  replace_owner_only_file(file, token, "the credential file");
}

CredentialFileRead read_credential_file(PlaintextForm form, const fs::path& file) {
  return read_credential_file(form, file, machine_keys_for_reading());
}

CredentialFileRead read_credential_file(PlaintextForm form, const fs::path& file,
                                        const std::vector<std::string>& keys) {
  CredentialFileRead result;
  const SealedFileRead sealed =
      read_sealed_file(file, kMaxCredentialFileBytes, keys, "the credential file");
  if (sealed.status == SealedFileRead::Status::Absent) return result;  // Absent, silently

  result.status = CredentialFileRead::Status::Failed;
  if (sealed.status == SealedFileRead::Status::Failed) {
    result.error = sealed.error;  // empty for a token foreign, damaged or altered
    return result;
  }
  try {
    const std::string text = plaintext_to_json_text(form, sealed.plaintext);
    const nlohmann::json document = parse_payload(text);
    if (!document.is_object()) throw std::runtime_error(kNotObject);
    result.credentials.api_key = member_text(document, "api_key");
    result.credentials.secret_key = member_text(document, "secret_key");
    result.credentials.passphrase = member_text(document, "passphrase");
    result.status = CredentialFileRead::Status::Read;
  } catch (const std::exception& e) {
    result.credentials = {};
    result.error = e.what();
  }
  return result;
}

ApiCredentials load_api_config(const fs::path& file) {
  const CredentialFileRead read = read_credential_file(PlaintextForm::AnyUnicode, file);
  if (read.status == CredentialFileRead::Status::Failed) {
    std::cout << "加载 API 配置失败: " << read.error << std::endl;
    return {};
  }
  return read.credentials;
}

}  // namespace korvane
