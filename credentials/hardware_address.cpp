#include "korvane/credentials/hardware_address.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <random>

#if defined(__linux__) || defined(__APPLE__) || defined(__FreeBSD__) || defined(__OpenBSD__) || \
    defined(__NetBSD__)
#define KORVANE_HAVE_GETIFADDRS 1
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>
#if defined(__linux__)
#include <netpacket/packet.h>
#else
#include <net/if_dl.h>
#endif
#endif

namespace korvane {

namespace {

constexpr std::uint64_t kAddressMask = (std::uint64_t{1} << 48) - 1;
// Bits of the first octet: the least significant marks multicast, the next a locally
// administered address.
constexpr std::uint64_t kMulticastBit = std::uint64_t{1} << 40;
constexpr std::uint64_t kLocalBit = std::uint64_t{1} << 41;

#if defined(KORVANE_HAVE_GETIFADDRS)
std::uint64_t address_from_octets(const unsigned char* octets) {
  std::uint64_t address = 0;
  for (int i = 0; i < 6; ++i) address = (address << 8) | octets[i];
  return address;
}
#endif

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

std::vector<InterfaceCandidate> list_network_interfaces() {
  std::vector<InterfaceCandidate> out;
#if defined(KORVANE_HAVE_GETIFADDRS)
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr) continue;
    const unsigned char* octets = nullptr;
#if defined(__linux__)
    if (entry->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
    if (link->sll_halen != 6) continue;
    octets = link->sll_addr;
#else
    if (entry->ifa_addr->sa_family != AF_LINK) continue;
    const auto* link = reinterpret_cast<const sockaddr_dl*>(entry->ifa_addr);
    if (link->sdl_alen != 6) continue;
    octets = reinterpret_cast<const unsigned char*>(LLADDR(link));
#endif
    InterfaceCandidate candidate;
    candidate.name = entry->ifa_name != nullptr ? entry->ifa_name : "";
    candidate.up = (entry->ifa_flags & IFF_UP) != 0;
    candidate.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
    candidate.address = address_from_octets(octets);
    out.push_back(std::move(candidate));
  }
  freeifaddrs(list);
#endif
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
