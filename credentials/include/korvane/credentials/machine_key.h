#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "korvane/credentials/hardware_address.h"

namespace korvane {

// The Fernet key of this machine's credential file: URL-safe Base64 of SHA-256 of the chosen
// hardware address as 12 lowercase hex digits. 44 characters. Read once per process.
std::string get_machine_id();

// The same derivation for a given 48-bit address.
std::string machine_key_for_address(std::uint64_t address);

// The keys a read of the credential file tries, in order: the key of `chosen`, then those of
// read_hardware_addresses. Writing uses only the first.
std::vector<std::string> machine_keys_for_reading(std::uint64_t chosen,
                                                  const std::vector<InterfaceCandidate>& candidates);

// The same for this machine: get_machine_id first, then the keys of the interfaces listed now.
std::vector<std::string> machine_keys_for_reading();

}  // namespace korvane
