#pragma once

#include <optional>
#include <string_view>

namespace korvane {

// Three readers of decimal text, one per kind of input; each keeps its own rule on purpose.
// All use from_chars, never strtod: the desk's Qt sets the C locale from the environment, and a
// locale with a decimal comma would make strtod stop at the point.

// Account reply fields ("maxBuy", "pos", "realizedPnl", ...), like Python's float(): blanks around
// the text and one sign allowed; "nan" and "inf" read as such.
std::optional<double> parse_reply_decimal(std::string_view text);

// Candle cells: decimal text as the exchange writes it ("24341.4", "-1.5e-3"), one sign allowed.
// Anything else, blanks, "nan" and "inf" included, is not a price.
std::optional<double> parse_candle_decimal(std::string_view text);

// The desk's size entry, already trimmed: [sign] (digits [. [digits]] | . digits)
// [(e|E) [sign] digits], nothing else (no inf, nan or hex forms a user should not type).
std::optional<double> parse_size_entry(std::string_view text);

}  // namespace korvane
