#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// Base64 with the URL-safe alphabet ("-", "_") and "=" padding.
std::string base64_urlsafe_encode(std::string_view bytes);

// Lenient Base64 decoding, as established Fernet readers do it: both alphabets are accepted,
// every other character is skipped, and decoding stops at the "=" padding that closes a group
// (whatever follows does not count). Fails only on an unfinished last group.
std::optional<std::string> base64_decode_lenient(std::string_view text);

}  // namespace korvane
