// The interface list on POSIX: getifaddrs' link-layer entries.
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>
#if defined(__linux__)
#include <netpacket/packet.h>
#else
#include <net/if_dl.h>
#endif

#include "korvane/credentials/hardware_address.h"

namespace korvane {

namespace {

std::uint64_t address_from_octets(const unsigned char* octets) {
  std::uint64_t address = 0;
  for (int i = 0; i < 6; ++i) address = (address << 8) | octets[i];
  return address;
}

}  // namespace

std::vector<InterfaceCandidate> list_network_interfaces() {
  std::vector<InterfaceCandidate> out;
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
  return out;
}

}  // namespace korvane
