#pragma once

#include <optional>
#include <string_view>

namespace korvane {

// The leverage OKX accepts for a swap: a whole number from 1 to 125.
inline constexpr int kMinLeverage = 1;
inline constexpr int kMaxLeverage = 125;

// The leverage a user typed (the desk's entry, the replay's --leverage): blanks around it
// allowed, then decimal digits only; nothing outside kMinLeverage..kMaxLeverage. One rule for both
// programs.
std::optional<int> parse_leverage_text(std::string_view text);

}  // namespace korvane
