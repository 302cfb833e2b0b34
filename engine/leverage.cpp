#include "korvane/engine/leverage.h"

#include <charconv>

namespace korvane {

std::optional<int> parse_leverage_text(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  if (text.empty() || text.size() > 3) return std::nullopt;
  for (const char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  int value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value < kMinLeverage || value > kMaxLeverage) return std::nullopt;
  return value;
}

}  // namespace korvane
