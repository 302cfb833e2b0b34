#pragma once

#include <string>

namespace korvane {

// The Fernet key of this machine's credential file: URL-safe Base64 of SHA-256 of the chosen
// hardware address as 12 lowercase hex digits. 44 characters. Read once per process.
std::string get_machine_id();

}  // namespace korvane
