// A credential file opens wherever the machine reports the same hardware address: the same
// choice from the interface lists Linux (getifaddrs) and Windows (GetAdaptersAddresses, also
// under wine) give for one machine, and a file sealed by the other build on this machine.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "korvane/credentials/credential_file.h"
#include "korvane/credentials/hardware_address.h"
#include "korvane/credentials/machine_key.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using Status = CredentialFileRead::Status;

// The credential in tests/data/fernet/sealed_02fc00000001.enc, sealed under 02:fc:00:00:00:01.
const ApiCredentials kFixture{"fixture-key-\xe5\xaf\x86\xe9\x92\xa5", "fixture-secret",
                              "pass phrase \"q\""};
constexpr std::uint64_t kFixtureAddress = 0x02fc00000001;

fs::path utf8_name(const char* text) { return fs::path(reinterpret_cast<const char8_t*>(text)); }

struct Listing {
  const char* name;
  std::vector<InterfaceCandidate> interfaces;
};

class OneMachineTwoListings : public ::testing::TestWithParam<Listing> {};

TEST_P(OneMachineTwoListings, ChooseTheSameAddressAndOpenTheSameFile) {
  const auto& interfaces = GetParam().interfaces;
  const auto chosen = choose_hardware_address(interfaces);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, kFixtureAddress);
  const CredentialFileRead read = read_credential_file(
      PlaintextForm::Utf8Only, fs::path(KORVANE_TEST_DATA_DIR) / "fernet/sealed_02fc00000001.enc",
      machine_keys_for_reading(*chosen, interfaces));
  ASSERT_EQ(read.status, Status::Read) << read.error;
  EXPECT_EQ(read.credentials.api_key, kFixture.api_key);
  EXPECT_EQ(read.credentials.secret_key, kFixture.secret_key);
  EXPECT_EQ(read.credentials.passphrase, kFixture.passphrase);
}

INSTANTIATE_TEST_SUITE_P(
    HardwareAddress, OneMachineTwoListings,
    ::testing::Values(
        // getifaddrs: the loopback without an address is not listed, two ifb devices down.
        Listing{"Linux",
                {{"eth0", true, false, 0x02fc00000001},
                 {"ifb0", false, false, 0x5a1b2c3d4e01},
                 {"ifb1", false, false, 0x5a1b2c3d4e02}}},
        // GetAdaptersAddresses: friendly names, the software loopback with a zero address, and
        // the same devices in the same order.
        Listing{"Windows",
                {{"Loopback Pseudo-Interface 1", true, true, 0},
                 {"eth0", true, false, 0x02fc00000001},
                 {"ifb0", false, false, 0x5a1b2c3d4e01},
                 {"ifb1", false, false, 0x5a1b2c3d4e02}}}),
    [](const auto& tc) { return std::string(tc.param.name); });

// Run by scripts/windows.sh across the two builds on one machine: KORVANE_SEAL_HERE names a
// file to seal the fixture's credential into, KORVANE_SEALED_ELSEWHERE one the other build
// sealed, which must open here. Without either there is nothing to do.
TEST(SealedElsewhere, OpensUnderThisMachinesKey) {
  const char* seal_here = std::getenv("KORVANE_SEAL_HERE");
  const char* sealed_elsewhere = std::getenv("KORVANE_SEALED_ELSEWHERE");
  if ((seal_here == nullptr || *seal_here == '\0') &&
      (sealed_elsewhere == nullptr || *sealed_elsewhere == '\0')) {
    GTEST_SKIP() << "no file named by KORVANE_SEAL_HERE or KORVANE_SEALED_ELSEWHERE";
  }
  if (sealed_elsewhere != nullptr && *sealed_elsewhere != '\0') {
    const CredentialFileRead read =
        read_credential_file(PlaintextForm::Utf8Only, utf8_name(sealed_elsewhere));
    ASSERT_EQ(read.status, Status::Read) << read.error;
    EXPECT_EQ(read.credentials.api_key, kFixture.api_key);
    EXPECT_EQ(read.credentials.secret_key, kFixture.secret_key);
    EXPECT_EQ(read.credentials.passphrase, kFixture.passphrase);
  }
  if (seal_here != nullptr && *seal_here != '\0') save_api_config(kFixture, utf8_name(seal_here));
}

}  // namespace
}  // namespace korvane
