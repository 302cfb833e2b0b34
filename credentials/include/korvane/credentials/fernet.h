#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

using FernetIv = std::array<std::uint8_t, 16>;

// A Fernet token (URL-safe Base64 text) of `plaintext` under `key` (44-character key text),
// stamped `unix_seconds` and encrypted with `iv`. Throws std::runtime_error on a malformed key
// or a failure inside OpenSSL.
std::string fernet_encrypt(std::string_view key, std::string_view plaintext,
                           std::uint64_t unix_seconds, const FernetIv& iv);

// The same, stamped now and with a fresh IV from the secure random source.
std::string fernet_encrypt(std::string_view key, std::string_view plaintext);

// The plaintext of `token`, or nothing when the token fails any check. Lenient on the text
// (see base64_decode_lenient); strict on the content: version 0x80, room for every field, the
// HMAC (constant-time), whole cipher blocks and PKCS#7 padding. The timestamp is not examined.
// Throws std::runtime_error only on a malformed key.
std::optional<std::string> fernet_decrypt(std::string_view key, std::string_view token);

}  // namespace korvane
