#include "korvane/engine/secret_mask.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace korvane {

void percent_encode(std::string& out, std::string_view text, const char* hex, bool plus) {
  for (const unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else if (plus && c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0x0F];
    }
  }
}

SecretMask::SecretMask(const std::vector<std::string>& secrets) {
  auto add = [this](std::string form) {
    if (!form.empty() && std::find(forms_.begin(), forms_.end(), form) == forms_.end())
      forms_.push_back(std::move(form));
  };
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    add(secret);
    for (const bool ascii : {false, true}) {
      std::string escaped =
          nlohmann::json(secret).dump(-1, ' ', ascii, nlohmann::json::error_handler_t::replace);
      escaped = escaped.substr(1, escaped.size() - 2);
      add(escaped);
      std::string slashes;
      for (const char c : escaped) slashes += c == '/' ? std::string("\\/") : std::string(1, c);
      add(std::move(slashes));
    }
    for (const char* hex : {"0123456789ABCDEF", "0123456789abcdef"})
      for (const bool plus : {false, true}) {
        std::string encoded;
        percent_encode(encoded, secret, hex, plus);
        add(std::move(encoded));
      }
  }
  std::stable_sort(forms_.begin(), forms_.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::string SecretMask::apply(std::string text) const {
  for (const std::string& form : forms_)
    for (std::size_t at = text.find(form); at != std::string::npos; at = text.find(form, at + 3))
      text.replace(at, form.size(), "***");
  return text;
}

}  // namespace korvane
