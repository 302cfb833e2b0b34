#include "korvane/engine/leverage.h"

namespace korvane {

LeverageReading read_leverage_text(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return {};
  for (const char c : text)
    if (c < '0' || c > '9') return {};
  LeverageReading reading;
  reading.whole_number = true;
  // Any run of digits is a whole number; only its size decides the range, so a long one is
  // read no further than the first digits past the maximum.
  long value = 0;
  for (const char c : text) {
    value = value * 10 + (c - '0');
    if (value > kMaxLeverage) return reading;
  }
  if (negative || value < kMinLeverage) return reading;
  reading.value = static_cast<int>(value);
  return reading;
}

}  // namespace korvane
