#include "korvane/credentials/machine_key.h"

#include <openssl/sha.h>

#include <array>

#include "korvane/credentials/base64.h"
#include "korvane/credentials/hardware_address.h"

namespace korvane {

std::string machine_key_for_address(std::uint64_t address) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(12, '0');
  for (int i = 11; i >= 0; --i) {
    text[static_cast<std::size_t>(i)] = kHex[address & 0xF];
    address >>= 4;
  }
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  return base64_urlsafe_encode(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string get_machine_id() {
  static const std::string key = machine_key_for_address(get_hardware_address());
  return key;
}

std::vector<std::string> machine_keys_for_reading(std::uint64_t chosen,
                                                  const std::vector<InterfaceCandidate>& candidates) {
  std::vector<std::string> keys;
  for (const std::uint64_t address : read_hardware_addresses(chosen, candidates)) {
    keys.push_back(machine_key_for_address(address));
  }
  return keys;
}

std::vector<std::string> machine_keys_for_reading() {
  return machine_keys_for_reading(get_hardware_address(), list_network_interfaces());
}

}  // namespace korvane
