// The interface list on Windows: GetAdaptersAddresses, in the order the system gives. Without
// it every process would draw its own random address and no file sealed by one program would
// open in another.
#include <winsock2.h>
#include <iphlpapi.h>
#include <windows.h>

#include <vector>

#include "korvane/credentials/hardware_address.h"

namespace korvane {

namespace {

std::string utf8_of(const wchar_t* text) {
  if (text == nullptr || *text == L'\0') return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(n) - 1);
  return out;
}

}  // namespace

std::vector<InterfaceCandidate> list_network_interfaces() {
  std::vector<InterfaceCandidate> out;
  constexpr ULONG kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                           GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_INCLUDE_ALL_INTERFACES;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  // The list can grow between the two calls; a few tries settle it.
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    rc = GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr,
                              reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (rc != NO_ERROR) return out;
  for (auto* entry = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()); entry != nullptr;
       entry = entry->Next) {
    if (entry->PhysicalAddressLength != 6) continue;
    InterfaceCandidate candidate;
    candidate.name = utf8_of(entry->FriendlyName);
    candidate.up = entry->OperStatus == IfOperStatusUp;
    candidate.loopback = entry->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
    std::uint64_t address = 0;
    for (int i = 0; i < 6; ++i) address = (address << 8) | entry->PhysicalAddress[i];
    candidate.address = address;
    out.push_back(std::move(candidate));
  }
  return out;
}

}  // namespace korvane
