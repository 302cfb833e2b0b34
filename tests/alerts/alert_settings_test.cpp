#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "korvane/alerts/alert_settings.h"
#include "korvane/credentials/credential_file.h"
#include "korvane/credentials/fernet.h"
#include "korvane/credentials/machine_key.h"
#include "owner_only.h"
#include "temp_dir.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using Status = AlertSettingsRead::Status;
using testing::read_bytes;
using testing::write_bytes;
using ::testing::HasSubstr;
using ::testing::Not;

class AlertSettingsFile : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  testing::ScopedWorkingDir cwd_{dir_.path()};
};

AlertSettings telegram_settings() {
  return {false, {WebhookKind::telegram, "", "123456:AAbbCC-secret_token", "-100424242"}};
}

TEST_F(AlertSettingsFile, MissingFileGivesNotificationsOnAndNoWebhook) {
  const AlertSettingsRead read = read_alert_settings();
  EXPECT_EQ(read.status, Status::Absent);
  EXPECT_TRUE(read.settings.desktop_notifications);
  EXPECT_EQ(read.settings.webhook.kind, WebhookKind::none);
}

class AlertSettingsRoundTrip : public AlertSettingsFile,
                               public ::testing::WithParamInterface<AlertSettings> {};

TEST_P(AlertSettingsRoundTrip, ReadsBackWhatWasSavedAndNoSecretShowsInTheFile) {
  save_alert_settings(GetParam());
  const AlertSettingsRead read = read_alert_settings();
  ASSERT_EQ(read.status, Status::Read);
  EXPECT_TRUE(read.settings == GetParam());
  // A token under the machine key, owner-only, nothing else left in the folder.
  const std::string bytes = read_bytes(ALERTS_FILE);
  const auto plaintext = fernet_decrypt(get_machine_id(), bytes);
  ASSERT_TRUE(plaintext);
  for (const std::string& secret :
       {GetParam().webhook.url, GetParam().webhook.bot_token, GetParam().webhook.chat_id}) {
    if (!secret.empty()) {
      EXPECT_THAT(bytes, Not(HasSubstr(secret)));
    }
  }
  korvane::testing::expect_owner_only(ALERTS_FILE);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator{}), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AlertSettingsRoundTrip,
    ::testing::Values(AlertSettings{},
                      telegram_settings(),
                      AlertSettings{true,
                                    {WebhookKind::json,
                                     "https://hooks.example.com/services/T00/B00/XXXXsecret", "",
                                     ""}},
                      AlertSettings{true, {WebhookKind::telegram, "http://bots.local:8081",
                                           "tok 带空格 ", "@频道"}}));

TEST_F(AlertSettingsFile, SavingLeavesTheCredentialFileAlone) {
  save_api_config({"key-1234567890", "secret", "pass"});
  const std::string before = read_bytes(ENC_API_FILE);
  save_alert_settings(telegram_settings());
  EXPECT_EQ(read_bytes(ENC_API_FILE), before);
  const CredentialFileRead credentials = read_credential_file(PlaintextForm::Utf8Only);
  ASSERT_EQ(credentials.status, CredentialFileRead::Status::Read);
  EXPECT_EQ(credentials.credentials.secret_key, "secret");
}

struct BadFileCase {
  const char* name;
  std::string plaintext;  // sealed under this machine's key, unless `foreign`
  bool foreign;
  const char* error;
};

class AlertSettingsBadFile : public AlertSettingsFile,
                             public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(AlertSettingsBadFile, FailsWithTheDefaultsAndNoSecretInTheText) {
  const BadFileCase& c = GetParam();
  const std::string key = c.foreign ? machine_key_for_address(0x0200deadbeefULL) : get_machine_id();
  write_bytes(ALERTS_FILE, fernet_encrypt(key, c.plaintext));
  const AlertSettingsRead read = read_alert_settings();
  EXPECT_EQ(read.status, Status::Failed);
  EXPECT_EQ(read.error, c.error);
  EXPECT_TRUE(read.settings == AlertSettings{});
  EXPECT_THAT(read.error, Not(HasSubstr("tok-secret")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AlertSettingsBadFile,
    ::testing::Values(
        BadFileCase{"another_machine", R"({"bot_token":"tok-secret"})", true, ""},
        BadFileCase{"not_json", R"({"bot_token":"tok-secret")", false,
                    "the alert settings are not valid JSON"},
        BadFileCase{"not_an_object", R"(["tok-secret"])", false,
                    "the alert settings are not a JSON object"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(AlertSettingsFile, AValueThatIsNotUtf8IsRefusedWithoutQuotingItAndTheOldFileStays) {
  save_alert_settings(telegram_settings());
  const std::string before = read_bytes(ALERTS_FILE);
  AlertSettings bad = telegram_settings();
  bad.webhook.bot_token = "tok\xff\xfesecret";
  try {
    save_alert_settings(bad);
    FAIL() << "saved a token that is not UTF-8";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), Not(HasSubstr("secret")));
    EXPECT_THAT(e.what(), Not(HasSubstr("FF")));
    EXPECT_THAT(e.what(), Not(HasSubstr("ff")));
  }
  EXPECT_EQ(read_bytes(ALERTS_FILE), before);
}

TEST_F(AlertSettingsFile, AFolderThatCannotBeWrittenFailsWithoutTheSecret) {
  const fs::path missing = dir_.path() / "no-such-folder" / ALERTS_FILE;
  try {
    save_alert_settings(telegram_settings(), missing);
    FAIL() << "wrote into a missing folder";
  } catch (const fs::filesystem_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("the alert settings file"));
    EXPECT_THAT(e.what(), Not(HasSubstr("secret_token")));
  }
}

}  // namespace
}  // namespace korvane
