#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// Strict UTF-8 to code points: no overlong forms, no surrogates, nothing above U+10FFFF.
std::optional<std::u32string> utf8_to_code_points(std::string_view bytes);

void append_utf8(std::string& out, char32_t code_point);

// The text of a JSON document given as bytes in any Unicode encoding, as UTF-8. The encoding is
// told by the first bytes the way JSON readers do it: a byte-order mark of UTF-32, UTF-16 or
// UTF-8, else the pattern of zero bytes among the first four, else UTF-8. A byte-order mark is
// removed. Fails on bytes that are not valid in the encoding, and on lone surrogates, which
// UTF-8 cannot carry.
std::optional<std::string> json_text_to_utf8(std::string_view bytes);

}  // namespace korvane
