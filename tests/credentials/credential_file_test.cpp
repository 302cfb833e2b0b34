#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "korvane/credentials/credential_file.h"
#include "korvane/credentials/fernet.h"
#include "korvane/credentials/hardware_address.h"
#include "korvane/credentials/machine_key.h"
#include "korvane/credentials/payload.h"
#include "owner_only.h"
#include "temp_dir.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using Status = CredentialFileRead::Status;
using testing::read_bytes;
using testing::write_bytes;
using namespace std::string_literals;

constexpr const char* kLauncherLine = "加载 API 配置失败: ";

// The folder holds only what the test put there: no temporary file left behind.
std::vector<std::string> folder_entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  return names;
}

class CredentialFile : public ::testing::Test {
 protected:
  // A token of `plaintext` under this machine's key, as the only content of the file.
  void write_plaintext(const std::string& plaintext) {
    write_bytes(ENC_API_FILE, fernet_encrypt(get_machine_id(), plaintext));
  }

  // The launcher's reader, with what it printed.
  std::pair<ApiCredentials, std::string> launcher_read() {
    ::testing::internal::CaptureStdout();
    ApiCredentials credentials = load_api_config();
    return {credentials, ::testing::internal::GetCapturedStdout()};
  }

  testing::TempDir dir_;
  testing::ScopedWorkingDir cwd_{dir_.path()};
};

}  // namespace

void PrintTo(const ApiCredentials& c, std::ostream* os) {
  *os << json_ascii_string(c.api_key) << ", " << json_ascii_string(c.secret_key) << ", "
      << json_ascii_string(c.passphrase);
}

namespace {

class CredentialRoundTrip : public CredentialFile,
                            public ::testing::WithParamInterface<ApiCredentials> {};

TEST_P(CredentialRoundTrip, BothReadersGetBackWhatWasSaved) {
  const ApiCredentials saved = GetParam();
  save_api_config(saved);

  const auto [launcher, output] = launcher_read();
  EXPECT_EQ(launcher, saved);
  EXPECT_EQ(output, "");

  const CredentialFileRead desk = read_credential_file(PlaintextForm::Utf8Only);
  EXPECT_EQ(desk.status, Status::Read);
  EXPECT_EQ(desk.credentials, saved);
  EXPECT_EQ(desk.error, "");
}

INSTANTIATE_TEST_SUITE_P(
    Values, CredentialRoundTrip,
    ::testing::Values(
        ApiCredentials{"0a1b2c3d-4e5f-6789-abcd-ef0123456789", "9F8E7D6C5B4A39281706F5E4D3C2B1A0",
                       "My/Pass+word="},
        ApiCredentials{"密钥甲", "秘密", "口令"},
        ApiCredentials{"astral 😀", "𝄞 clef", "🀄"},
        ApiCredentials{"  leading", "trailing  ", "  both  "},
        ApiCredentials{"q\"uo\\te", "ctl\b\f\n\r\t\x01\x7f", std::string("nul\0in", 6)},
        ApiCredentials{"", "", ""}));

TEST_F(CredentialFile, FileIsExactlyOneTokenOfThePayload) {
  const ApiCredentials saved{"key", "秘密", "pass 😀"};
  save_api_config(saved);
  const std::string token = read_bytes(ENC_API_FILE);

  const std::string payload = credential_payload(saved);
  const std::size_t n = payload.size() / 16 + 1;
  EXPECT_EQ(token.size(), 4 * ((57 + 16 * n + 2) / 3));
  EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_="),
            std::string::npos);
  EXPECT_EQ(fernet_decrypt(get_machine_id(), token), payload);
}

TEST_F(CredentialFile, MissingFileIsSilentAndDistinctFromEmptyFields) {
  const auto [launcher, output] = launcher_read();
  EXPECT_EQ(launcher, ApiCredentials{});
  EXPECT_EQ(output, "");
  EXPECT_EQ(read_credential_file(PlaintextForm::Utf8Only).status, Status::Absent);

  save_api_config({});
  EXPECT_EQ(read_credential_file(PlaintextForm::Utf8Only).status, Status::Read);
}

TEST_F(CredentialFile, TokenUnderAnotherKeyFailsWithAnEmptyText) {
  const std::string foreign_key = machine_key_for_address(get_hardware_address() ^ 0x010000000000);
  write_bytes(ENC_API_FILE, fernet_encrypt(foreign_key, credential_payload({"k", "s", "p"})));

  const CredentialFileRead desk = read_credential_file(PlaintextForm::Utf8Only);
  EXPECT_EQ(desk.status, Status::Failed);
  EXPECT_EQ(desk.error, "");
  EXPECT_EQ(desk.credentials, ApiCredentials{});

  const auto [launcher, output] = launcher_read();
  EXPECT_EQ(launcher, ApiCredentials{});
  EXPECT_EQ(output, kLauncherLine + "\n"s);
}

TEST_F(CredentialFile, DamagedFilesFailWithAnEmptyText) {
  save_api_config({"k", "s", "p"});
  const std::string token = read_bytes(ENC_API_FILE);
  std::string flipped = token;
  flipped[40] = flipped[40] == 'A' ? 'B' : 'A';
  for (const std::string& damaged : {token.substr(0, token.size() / 2), flipped, ""s, "junk"s}) {
    write_bytes(ENC_API_FILE, damaged);
    const auto [launcher, output] = launcher_read();
    EXPECT_EQ(launcher, ApiCredentials{});
    EXPECT_EQ(output, kLauncherLine + "\n"s);
  }
}

TEST_F(CredentialFile, LineBreakAfterTheTokenReadsNormally) {
  const ApiCredentials saved{"k", "s", "p"};
  save_api_config(saved);
  write_bytes(ENC_API_FILE, read_bytes(ENC_API_FILE) + "\r\n");
  EXPECT_EQ(launcher_read(), std::make_pair(saved, ""s));
  EXPECT_EQ(read_credential_file(PlaintextForm::Utf8Only).credentials, saved);
}

TEST_F(CredentialFile, MembersAreTakenByNameWithMissingOrNonStringOnesEmpty) {
  struct Case {
    const char* plaintext;
    ApiCredentials expected;
  };
  const Case cases[] = {
      {R"({"api_key": "k", "passphrase": "p"})", {"k", "", "p"}},
      {R"({"passphrase": "p", "extra": [1, 2], "api_key": "k", "secret_key": "s", "x": {}})",
       {"k", "s", "p"}},
      {R"({"api_key": 5, "secret_key": null, "passphrase": ["p"]})", {"", "", ""}},
      {R"({})", {"", "", ""}},
      {"{\"api_key\":\"\xe5\xaf\x86\"}", {"密", "", ""}},  // raw UTF-8 is fine too
  };
  for (const auto& c : cases) {
    write_plaintext(c.plaintext);
    EXPECT_EQ(launcher_read(), std::make_pair(c.expected, ""s)) << c.plaintext;
    const CredentialFileRead desk = read_credential_file(PlaintextForm::Utf8Only);
    EXPECT_EQ(desk.status, Status::Read) << c.plaintext;
    EXPECT_EQ(desk.credentials, c.expected) << c.plaintext;
  }
}

TEST_F(CredentialFile, PlaintextThatIsNotAnObjectFailsWithoutQuotingIt) {
  const std::string cases[] = {
      R"(["k", "s", "p"])", R"("SECRETVALUE")", R"({"api_key": "SECRETVALUE)",
      "{\"api_key\": \"SECRETVALUE\xff\"}", "",
      // Too deep to parse safely: refused before any recursion.
      R"({"api_key": "SECRETVALUE", "x": )" + std::string(100000, '['), R"({"a":)" + std::string(65, '[')};
  for (const std::string& plaintext : cases) {
    write_plaintext(plaintext);
    const CredentialFileRead desk = read_credential_file(PlaintextForm::Utf8Only);
    EXPECT_EQ(desk.status, Status::Failed) << plaintext.substr(0, 40);
    EXPECT_NE(desk.error, "") << plaintext.substr(0, 40);
    EXPECT_EQ(desk.error.find("SECRET"), std::string::npos) << desk.error;

    const auto [launcher, output] = launcher_read();
    EXPECT_EQ(launcher, ApiCredentials{});
    EXPECT_EQ(output.rfind(kLauncherLine, 0), 0u) << output;
    EXPECT_GT(output.size(), std::string(kLauncherLine).size() + 1) << output;
    EXPECT_EQ(output.back(), '\n');
    EXPECT_EQ(output.find("SECRET"), std::string::npos) << output;
  }
}

TEST_F(CredentialFile, LauncherAlsoReadsUtf16AndMarkedPlaintextsTheDeskDoesNot) {
  const std::u16string text16 = u"{\"api_key\": \"k\u00e9\", \"secret_key\": \"s\", \"passphrase\": \"p\"}";
  auto utf16 = [&](bool big) {
    std::string out;
    for (const char16_t u : text16) {
      const char hi = static_cast<char>(u >> 8);
      const char lo = static_cast<char>(u & 0xff);
      out += big ? std::string{hi, lo} : std::string{lo, hi};
    }
    return out;
  };
  auto utf32le = [&] {
    std::string out;
    for (const char16_t u : text16) out += std::string{static_cast<char>(u & 0xff), static_cast<char>(u >> 8), '\0', '\0'};
    return out;
  };
  const std::string plaintexts[] = {
      "\xef\xbb\xbf" + credential_payload({"k\u00e9", "s", "p"}),
      "\xff\xfe"s + utf16(false),
      "\xfe\xff"s + utf16(true),
      utf16(false),
      utf16(true),
      "\xff\xfe\x00\x00"s + utf32le(),
      utf32le(),
  };
  const ApiCredentials expected{"k\u00e9", "s", "p"};
  for (const auto& plaintext : plaintexts) {
    write_plaintext(plaintext);
    EXPECT_EQ(launcher_read(), std::make_pair(expected, ""s));
    const CredentialFileRead desk = read_credential_file(PlaintextForm::Utf8Only);
    EXPECT_EQ(desk.status, Status::Failed);
    EXPECT_NE(desk.error, "");
  }

  // One mark belongs to the encoding; a second is not JSON.
  write_plaintext("\xff\xfe"s + utf16(false).insert(0, "\xff\xfe"s));
  EXPECT_EQ(launcher_read().first, ApiCredentials{});
}

// FIFOs, devices and links (which Windows gives only to administrators) are POSIX cases.
#if !defined(_WIN32)
// What stands under the file's name instead of a small regular file.
struct NotACredentialFile {
  const char* name;
  void (*make)(const fs::path& file);
  const char* reason;  // part of the failure text
};

void PrintTo(const NotACredentialFile& c, std::ostream* os) { *os << c.name; }

class UnreadableCredentialFile : public CredentialFile,
                                 public ::testing::WithParamInterface<NotACredentialFile> {};

// The read on its own thread, so that a reader that blocks fails the test instead of hanging it:
// after the wait a writer opens the FIFO, which releases a reader stuck in open or read.
CredentialFileRead read_without_blocking(PlaintextForm form, const fs::path& file) {
  auto read = std::async(std::launch::async, [=] { return read_credential_file(form, file); });
  if (read.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "the read blocked";
    const int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  return read.get();
}

TEST_P(UnreadableCredentialFile, FailsAtOnceWithItsReason) {
  GetParam().make(ENC_API_FILE);
  const CredentialFileRead desk = read_without_blocking(PlaintextForm::Utf8Only, ENC_API_FILE);
  EXPECT_EQ(desk.status, Status::Failed);
  EXPECT_NE(desk.error.find(GetParam().reason), std::string::npos) << desk.error;
  EXPECT_EQ(desk.credentials, ApiCredentials{});

  ::testing::internal::CaptureStdout();
  const ApiCredentials launcher =
      read_without_blocking(PlaintextForm::AnyUnicode, ENC_API_FILE).credentials;
  EXPECT_EQ(launcher, ApiCredentials{});
  load_api_config();
  const std::string output = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(output, kLauncherLine + desk.error + "\n");
}

// A valid token padded with spaces, which the reader skips, to `size` bytes.
void write_padded_token(const fs::path& file, std::size_t size) {
  std::string token = fernet_encrypt(get_machine_id(), credential_payload({"k", "s", "p"}));
  token.resize(size, ' ');
  write_bytes(file, token);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, UnreadableCredentialFile,
    ::testing::Values(
        NotACredentialFile{"Fifo", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
                           "not a regular file"},
        NotACredentialFile{"LinkToDevZero",
                           [](const fs::path& f) { fs::create_symlink("/dev/zero", f); },
                           "not a regular file"},
        NotACredentialFile{"Folder", [](const fs::path& f) { fs::create_directory(f); },
                           "not a regular file"},
        NotACredentialFile{"OneByteOver64KiB",
                           [](const fs::path& f) { write_padded_token(f, kMaxCredentialFileBytes + 1); },
                           "larger than 64 KiB"},
        NotACredentialFile{"DanglingLink",
                           [](const fs::path& f) { fs::create_symlink("missing-target", f); },
                           "cannot open the credential file"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(CredentialFile, FileOfExactlyTheLimitAndALinkToAFileReadNormally) {
  write_padded_token("padded.enc", kMaxCredentialFileBytes);
  fs::create_symlink("padded.enc", ENC_API_FILE);
  EXPECT_EQ(launcher_read(), std::make_pair(ApiCredentials{"k", "s", "p"}, ""s));
  EXPECT_EQ(read_credential_file(PlaintextForm::Utf8Only).status, Status::Read);
}
#endif

// Files saved while one interface keyed the machine, read after the interfaces changed. The
// interface list goes in through the reader's keys, as the live reader builds them.
constexpr std::uint64_t kSavedUnder = 0x001122334455;
constexpr std::uint64_t kOther = 0x02fc00000001;

struct InterfaceChange {
  const char* name;
  std::vector<InterfaceCandidate> now;
  Status expected;
};

void PrintTo(const InterfaceChange& c, std::ostream* os) { *os << c.name; }

class InterfaceChangeRead : public CredentialFile,
                            public ::testing::WithParamInterface<InterfaceChange> {};

TEST_P(InterfaceChangeRead, ReadsWhileTheSavingAddressIsStillListed) {
  const ApiCredentials saved{"k", "s", "p"};
  write_bytes(ENC_API_FILE, fernet_encrypt(machine_key_for_address(kSavedUnder), credential_payload(saved)));

  const auto& now = GetParam().now;
  const std::uint64_t chosen = choose_hardware_address(now).value_or(random_hardware_address());
  const auto keys = machine_keys_for_reading(chosen, now);
  const CredentialFileRead read = read_credential_file(PlaintextForm::Utf8Only, ENC_API_FILE, keys);
  EXPECT_EQ(read.status, GetParam().expected);
  EXPECT_EQ(read.error, "");
  if (GetParam().expected == Status::Read) {
    EXPECT_EQ(read.credentials, saved);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InterfaceChangeRead,
    ::testing::Values(
        InterfaceChange{"StillUp", {{"eth0", true, false, kSavedUnder}}, Status::Read},
        InterfaceChange{"DownAnotherUp",
                        {{"eth0", false, false, kSavedUnder}, {"wlan0", true, false, kOther}},
                        Status::Read},
        InterfaceChange{"DownNoneUp", {{"eth0", false, false, kSavedUnder}}, Status::Read},
        InterfaceChange{"Gone", {{"wlan0", true, false, kOther}}, Status::Failed}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(CredentialFile, TwoSavesDifferAndBothReadBack) {
  const ApiCredentials saved{"k", "s", "p"};
  save_api_config(saved);
  const std::string first = read_bytes(ENC_API_FILE);
  save_api_config(saved);
  const std::string second = read_bytes(ENC_API_FILE);
  EXPECT_NE(first, second);
  EXPECT_EQ(read_credential_file(PlaintextForm::Utf8Only).credentials, saved);
  write_bytes(ENC_API_FILE, first);
  EXPECT_EQ(read_credential_file(PlaintextForm::Utf8Only).credentials, saved);
}


TEST_F(CredentialFile, FileIsOwnerOnlyAndReplacedWhole) {
  write_bytes(ENC_API_FILE, "an older, much longer file content than any token would be ... " +
                                std::string(400, 'x'));
#if !defined(_WIN32)
  ::chmod(ENC_API_FILE, 0644);
#endif
  save_api_config({"k", "s", "p"});

  korvane::testing::expect_owner_only(ENC_API_FILE);
  EXPECT_EQ(fernet_decrypt(get_machine_id(), read_bytes(ENC_API_FILE)),
            credential_payload({"k", "s", "p"}));
  EXPECT_EQ(folder_entries(dir_.path()), std::vector<std::string>{ENC_API_FILE});

  fs::remove(ENC_API_FILE);
  save_api_config({"k", "s", "p"}, dir_.path() / "other.enc");
  korvane::testing::expect_owner_only(dir_.path() / "other.enc");
}

#if !defined(_WIN32)
// RLIMIT_FSIZE makes the write itself fail, even for root.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limited = old_;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

TEST_F(CredentialFile, FailedWriteKeepsTheOldFile) {
  const ApiCredentials old_credentials{"old-key", "old-secret", "old-pass"};
  save_api_config(old_credentials);
  const std::string old_bytes = read_bytes(ENC_API_FILE);

  const ApiCredentials next{"NEWKEY", "NEWSECRET", "NEWPASS"};
  try {
    FileSizeLimit limit(16);
    save_api_config(next);
    ADD_FAILURE() << "the write did not fail";
  } catch (const fs::filesystem_error& e) {
    EXPECT_EQ(std::string(e.what()).find("NEW"), std::string::npos) << e.what();
    EXPECT_EQ(e.code(), std::errc::file_too_large);
  }
  EXPECT_EQ(read_bytes(ENC_API_FILE), old_bytes);
  EXPECT_EQ(folder_entries(dir_.path()), std::vector<std::string>{ENC_API_FILE});
  EXPECT_EQ(load_api_config(), old_credentials);

  // A field that cannot be written as UTF-8, or a token the readers would refuse as too large,
  // is refused before the file is touched.
  EXPECT_THROW(save_api_config({"k", "NEWSECRET\xff", "p"}), std::runtime_error);
  EXPECT_THROW(save_api_config({"k", std::string(kMaxCredentialFileBytes / 2, '\x01'), "p"}),
               std::runtime_error);
  EXPECT_EQ(read_bytes(ENC_API_FILE), old_bytes);
}
#endif

TEST_F(CredentialFile, WriteFailuresReachTheCaller) {
  // The name is taken by a folder: the rename fails and the folder keeps what it held.
  fs::create_directory(ENC_API_FILE);
  write_bytes(fs::path(ENC_API_FILE) / "inside", "kept");
  EXPECT_THROW(save_api_config({"k", "s", "p"}), fs::filesystem_error);
  EXPECT_EQ(read_bytes(fs::path(ENC_API_FILE) / "inside"), "kept");
  EXPECT_EQ(folder_entries(dir_.path()), std::vector<std::string>{ENC_API_FILE});

  // No folder to create the temporary file in.
  EXPECT_THROW(save_api_config({"k", "s", "p"}, dir_.path() / "missing" / ENC_API_FILE),
               fs::filesystem_error);
}

}  // namespace
}  // namespace korvane
