#pragma once

#include <string>
#include <string_view>

#include "korvane/credentials/api_credentials.h"

namespace korvane {

// A JSON string literal in pure ASCII: \" \\ \b \f \n \r \t, every other character below U+0020,
// U+007F and everything above it as lowercase \uXXXX (surrogate pairs above U+FFFF); "/" as is.
// Throws std::runtime_error when `utf8` is not valid UTF-8; the text never quotes the value.
std::string json_ascii_string(std::string_view utf8);

// The plaintext of a credential token, byte for byte:
// {"api_key": "...", "secret_key": "...", "passphrase": "..."}
// Throws std::runtime_error when a field is not valid UTF-8.
std::string credential_payload(const ApiCredentials& credentials);

}  // namespace korvane
