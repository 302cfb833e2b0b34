#include "korvane/credentials/hardware_address.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <random>

namespace korvane {

namespace {

constexpr std::uint64_t kAddressMask = (std::uint64_t{1} << 48) - 1;
// Bits of the first octet: the least significant marks multicast, the next a locally
// administered address.
constexpr std::uint64_t kMulticastBit = std::uint64_t{1} << 40;
constexpr std::uint64_t kLocalBit = std::uint64_t{1} << 41;

}  // namespace

std::optional<std::uint64_t> choose_hardware_address(const std::vector<InterfaceCandidate>& candidates) {
  std::optional<std::uint64_t> first;
  for (const auto& candidate : candidates) {
    const std::uint64_t address = candidate.address & kAddressMask;
    if (!candidate.up || candidate.loopback || address == 0) continue;
    if ((address & kLocalBit) == 0) return address;
    if (!first) first = address;
  }
  return first;
}

std::vector<std::uint64_t> read_hardware_addresses(std::uint64_t chosen,
                                                   const std::vector<InterfaceCandidate>& candidates) {
  std::vector<std::uint64_t> out{chosen & kAddressMask};
  auto add_all = [&](bool local) {
    for (const auto& candidate : candidates) {
      const std::uint64_t address = candidate.address & kAddressMask;
      if (candidate.loopback || address == 0 || ((address & kLocalBit) != 0) != local) continue;
      if (out.size() >= kMaxReadAddresses) return;
      if (std::find(out.begin(), out.end(), address) == out.end()) out.push_back(address);
    }
  };
  add_all(false);
  add_all(true);
  return out;
}

std::uint64_t random_hardware_address() {
  static const std::uint64_t address = [] {
    std::array<unsigned char, 6> octets{};
    if (RAND_bytes(octets.data(), static_cast<int>(octets.size())) != 1) {
      std::random_device device;
      for (auto& octet : octets) octet = static_cast<unsigned char>(device() & 0xff);
    }
    std::uint64_t value = 0;
    for (const unsigned char octet : octets) value = (value << 8) | octet;
    return value | kMulticastBit;
  }();
  return address;
}

std::uint64_t get_hardware_address() {
  static const std::uint64_t address = [] {
    const auto chosen = choose_hardware_address(list_network_interfaces());
    return chosen ? *chosen : random_hardware_address();
  }();
  return address;
}

}  // namespace korvane
