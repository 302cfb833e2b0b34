#pragma once

#include <cstdint>
#include <string>

namespace korvane {

// The Fernet key of this machine's credential file: URL-safe Base64 of SHA-256 of the chosen
// hardware address as 12 lowercase hex digits. 44 characters. Read once per process.
std::string get_machine_id();

// The same derivation for a given 48-bit address.
std::string machine_key_for_address(std::uint64_t address);

}  // namespace korvane
