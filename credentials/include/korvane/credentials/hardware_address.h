#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane {

// One network interface as the operating system lists it.
struct InterfaceCandidate {
  std::string name;
  bool up = false;
  bool loopback = false;
  std::uint64_t address = 0;  // 48-bit hardware address, first octet most significant; 0 = none
};

// The address that keys this machine: among the interfaces that are up, not loopback and have
// a non-zero address, the first universally administered one, else the first one. The list
// order is kept, so every process on the machine makes the same choice. Nothing when no
// interface qualifies.
std::optional<std::uint64_t> choose_hardware_address(const std::vector<InterfaceCandidate>& candidates);

// The most addresses whose keys one read of the credential file tries.
inline constexpr std::size_t kMaxReadAddresses = 64;

// The addresses whose keys a reader tries, in order and each once: `chosen` first, then the
// other interfaces' addresses, up or down (loopback and zero ones left out), universally
// administered before locally administered, list order otherwise; at most kMaxReadAddresses.
// An interface switched off changes the choice, and its address must still open the file
// saved while it was up.
std::vector<std::uint64_t> read_hardware_addresses(std::uint64_t chosen,
                                                   const std::vector<InterfaceCandidate>& candidates);

// The interfaces with a 48-bit hardware address, in the system's order (empty where the
// platform offers no way to list them).
std::vector<InterfaceCandidate> list_network_interfaces();

// A random 48-bit number with the multicast bit set, so it cannot be a real address. Drawn on
// the first call and returned unchanged for the rest of the process.
std::uint64_t random_hardware_address();

// choose_hardware_address over list_network_interfaces, else random_hardware_address. Read on
// the first call and reused for the rest of the process.
std::uint64_t get_hardware_address();

}  // namespace korvane
