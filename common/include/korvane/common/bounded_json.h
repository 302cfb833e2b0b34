#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace korvane {

// Deeper than any text the programs read honestly (replies, config.json, the credential payload)
// and shallow enough that recursive code (dump, destruction, comparisons) can never exhaust the
// stack on it.
inline constexpr std::size_t kMaxJsonDepth = 64;

class JsonTooDeep : public std::runtime_error {
 public:
  JsonTooDeep() : std::runtime_error("JSON nested deeper than 64 levels") {}
};

// Scans without recursion; brackets inside strings do not count.
inline std::size_t json_depth_exceeds(std::string_view text, std::size_t max_depth = kMaxJsonDepth) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return i + 1;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return 0;
}

// nlohmann::json::parse behind the depth check: throws JsonTooDeep before any nesting deeper than
// kMaxJsonDepth is built, otherwise nlohmann's own parse_error for text that is not JSON.
template <typename Json = nlohmann::json>
Json parse_bounded_json(std::string_view text) {
  if (json_depth_exceeds(text) != 0) throw JsonTooDeep();
  return Json::parse(text.begin(), text.end());
}

}  // namespace korvane
