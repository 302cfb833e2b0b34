#include "korvane/credentials/payload.h"

#include <stdexcept>

#include "korvane/credentials/text_encoding.h"

namespace korvane {

namespace {

void append_unicode_escape(std::string& out, char32_t unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  out += kHex[(unit >> 12) & 0xF];
  out += kHex[(unit >> 8) & 0xF];
  out += kHex[(unit >> 4) & 0xF];
  out += kHex[unit & 0xF];
}

}  // namespace

std::string json_ascii_string(std::string_view utf8) {
  const auto code_points = utf8_to_code_points(utf8);
  // Refuse rather than repair: a silently altered secret would be saved and then fail at the
  // exchange with no hint why.
  if (!code_points) throw std::runtime_error("a credential field is not valid UTF-8 text");
  std::string out = "\"";
  for (const char32_t c : *code_points) {
    switch (c) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\b': out += "\\b"; break;
      case U'\f': out += "\\f"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      default:
        if (c >= 0x20 && c < 0x7F) {
          out += static_cast<char>(c);
        } else if (c > 0xFFFF) {
          const char32_t v = c - 0x10000;
          append_unicode_escape(out, 0xD800 + (v >> 10));
          append_unicode_escape(out, 0xDC00 + (v & 0x3FF));
        } else {
          append_unicode_escape(out, c);
        }
    }
  }
  out += '"';
  return out;
}

std::string credential_payload(const ApiCredentials& credentials) {
  return "{\"api_key\": " + json_ascii_string(credentials.api_key) +
         ", \"secret_key\": " + json_ascii_string(credentials.secret_key) +
         ", \"passphrase\": " + json_ascii_string(credentials.passphrase) + "}";
}

}  // namespace korvane
