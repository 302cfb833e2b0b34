#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korvane/credentials/hardware_address.h"
#include "korvane/credentials/machine_key.h"

namespace korvane {
namespace {

constexpr std::uint64_t kUniversalA = 0x001122334455;
constexpr std::uint64_t kUniversalB = 0x00a0c9000002;
constexpr std::uint64_t kLocalA = 0x02fc00000001;
constexpr std::uint64_t kLocalB = 0x0242ac110002;

InterfaceCandidate up(const char* name, std::uint64_t address) { return {name, true, false, address}; }

TEST(HardwareAddressChoice, PrefersUniversalThenKeepsTheListOrder) {
  struct Case {
    const char* name;
    std::vector<InterfaceCandidate> candidates;
    std::optional<std::uint64_t> chosen;
  };
  const Case cases[] = {
      {"nothing listed", {}, std::nullopt},
      {"universal after local", {up("docker0", kLocalA), up("eth0", kUniversalA)}, kUniversalA},
      {"first universal wins", {up("eth0", kUniversalB), up("eth1", kUniversalA)}, kUniversalB},
      {"only local: first one", {up("eth0", kLocalB), up("eth1", kLocalA)}, kLocalB},
      {"down, loopback and zero are skipped",
       {{"eth0", false, false, kUniversalA},
        {"lo", true, true, kUniversalB},
        up("tun0", 0),
        up("eth1", kLocalA)},
       kLocalA},
      {"none qualifies", {{"lo", true, true, 0}, {"eth0", false, false, kLocalA}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_hardware_address(c.candidates), c.chosen) << c.name;
}

TEST(HardwareAddressChoice, ReadTriesTheChosenThenEveryOtherAddressOnce) {
  struct Case {
    const char* name;
    std::uint64_t chosen;
    std::vector<InterfaceCandidate> candidates;
    std::vector<std::uint64_t> tried;
  };
  const Case cases[] = {
      {"chosen alone", kUniversalA, {up("eth0", kUniversalA)}, {kUniversalA}},
      {"down ones too, universal first",
       kLocalA,
       {up("docker0", kLocalA), {"eth1", false, false, kLocalB}, {"eth0", false, false, kUniversalB}},
       {kLocalA, kUniversalB, kLocalB}},
      {"loopback, zero and repeats left out",
       kUniversalA,
       {{"lo", true, true, kUniversalB}, up("tun0", 0), up("eth0", kUniversalA), up("br0", kLocalA),
        up("br1", kLocalA)},
       {kUniversalA, kLocalA}},
      {"random stand-in first", 0x010203040506, {{"eth0", false, false, kUniversalA}},
       {0x010203040506, kUniversalA}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_hardware_addresses(c.chosen, c.candidates), c.tried) << c.name;

  // A host with hundreds of virtual interfaces still costs a bounded number of tries.
  std::vector<InterfaceCandidate> many;
  for (std::uint64_t i = 1; i <= 500; ++i) many.push_back(up("veth", kLocalA + i));
  many.push_back({"eth0", false, false, kUniversalA});
  const auto tried = read_hardware_addresses(kLocalB, many);
  ASSERT_EQ(tried.size(), kMaxReadAddresses);
  EXPECT_EQ(tried[0], kLocalB);
  EXPECT_EQ(tried[1], kUniversalA);
}

TEST(MachineKey, ReadKeysStartWithTheWritingKey) {
  const auto keys = machine_keys_for_reading();
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys.front(), get_machine_id());
  EXPECT_EQ(machine_keys_for_reading(kUniversalA, {up("eth1", kLocalA)}),
            (std::vector<std::string>{machine_key_for_address(kUniversalA), machine_key_for_address(kLocalA)}));
}

TEST(HardwareAddressChoice, RandomStandInIsMulticastAndStable) {
  const std::uint64_t first = random_hardware_address();
  EXPECT_LT(first, std::uint64_t{1} << 48);
  EXPECT_NE(first & (std::uint64_t{1} << 40), 0u);
  EXPECT_EQ(random_hardware_address(), first);
}

TEST(HardwareAddressChoice, ThisMachineGivesTheSameAddressEveryTime) {
  const std::uint64_t address = get_hardware_address();
  EXPECT_LT(address, std::uint64_t{1} << 48);
  EXPECT_EQ(get_hardware_address(), address);
  const auto listed = choose_hardware_address(list_network_interfaces());
  EXPECT_EQ(address, listed ? *listed : random_hardware_address());
}

TEST(MachineKey, DerivesFromTheAddressText) {
  // SHA-256 of "001122334455" etc., URL-safe Base64.
  EXPECT_EQ(machine_key_for_address(0x001122334455), "qbKtb0kZwt3MLgSCUic3LOB5wP45LWNtKT2fBIoseSY=");
  EXPECT_EQ(machine_key_for_address(0x02fc00000001), "p9aBf4DHfCmg1sqEoZnXmrZdx-oMyBaijGpSImhabz0=");
  EXPECT_EQ(machine_key_for_address(0x1), "J9b7vlx9IwqDty5SV1HU4KM0d-63gXpK9IWCWhM-Gx4=");
}

TEST(MachineKey, IsTheKeyOfThisMachinesAddress) {
  const std::string key = get_machine_id();
  EXPECT_EQ(key.size(), 44u);
  EXPECT_EQ(key.back(), '=');
  EXPECT_EQ(key, machine_key_for_address(get_hardware_address()));
  EXPECT_EQ(get_machine_id(), key);
}

}  // namespace
}  // namespace korvane
