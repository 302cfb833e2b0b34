#include "korvane/credentials/credential_handover.h"

#include <charconv>

namespace korvane {

namespace {

std::optional<std::string> take_value(std::string_view& rest) {
  const size_t colon = rest.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > 10) return std::nullopt;
  const std::string_view digits = rest.substr(0, colon);
  if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
  size_t length = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  rest.remove_prefix(colon + 1);
  if (length > rest.size()) return std::nullopt;
  std::string value(rest.substr(0, length));
  rest.remove_prefix(length);
  return value;
}

}  // namespace

std::string encode_handover(const ApiCredentials& credentials) {
  std::string out;
  for (const std::string* value :
       {&credentials.api_key, &credentials.secret_key, &credentials.passphrase}) {
    out += std::to_string(value->size());
    out += ':';
    out += *value;
  }
  return out;
}

std::optional<ApiCredentials> decode_handover(std::string_view text) {
  ApiCredentials credentials;
  for (std::string* field :
       {&credentials.api_key, &credentials.secret_key, &credentials.passphrase}) {
    std::optional<std::string> value = take_value(text);
    if (!value) return std::nullopt;
    *field = std::move(*value);
  }
  if (!text.empty()) return std::nullopt;
  return credentials;
}

ApiCredentials desk_start_credentials(int argc, const char* const* argv) {
  if (std::optional<ApiCredentials> handed = take_handed_over_credentials()) return *handed;
  ApiCredentials credentials;
  std::string* fields[] = {&credentials.api_key, &credentials.secret_key,
                           &credentials.passphrase};
  for (int i = 1; i <= 3 && i < argc; ++i) {
    if (argv[i] != nullptr) *fields[i - 1] = argv[i];
  }
  return credentials;
}

}  // namespace korvane
