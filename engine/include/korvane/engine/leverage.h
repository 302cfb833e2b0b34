#pragma once

#include <optional>
#include <string_view>

namespace korvane {

// The leverage OKX accepts for a swap: a whole number from 1 to 125.
inline constexpr int kMinLeverage = 1;
inline constexpr int kMaxLeverage = 125;

// What a typed leverage reads as: the value when accepted, else whether the text was a whole
// number at all, so a refusal can say which rule it broke.
struct LeverageReading {
  std::optional<int> value;
  bool whole_number = false;  // a whole number, in range or not
};

// The leverage a user typed (the desk's entry, the replay's --leverage): blanks around it
// allowed, an optional sign, then decimal digits only; nothing outside kMinLeverage..kMaxLeverage.
// One rule for both programs.
LeverageReading read_leverage_text(std::string_view text);

inline std::optional<int> parse_leverage_text(std::string_view text) {
  return read_leverage_text(text).value;
}

}  // namespace korvane
