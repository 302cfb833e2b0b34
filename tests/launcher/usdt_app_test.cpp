// The launcher window: what it shows at start, how it checks, trims and saves the credential.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>

#include "korvane/credentials/credential_file.h"
#include "launcher_test_support.h"

namespace korvane::testing {
namespace {

const QString kUnsaved = QStringLiteral("用户 API 状态: 未保存");

QString saved_status(const QString& short_form) {
  return QStringLiteral("用户 API 状态: 已保存 (") + short_form + QStringLiteral(")");
}

using LauncherWindow = LauncherTest;

TEST_F(LauncherWindow, FirstRunWithoutFileShowsEmptyMaskedEntries) {
  open();
  EXPECT_EQ(root->windowTitle(), "Korvane");
  EXPECT_EQ(root->size(), QSize(1280, 700));
  EXPECT_EQ(root->minimumSize(), QSize(1180, 660));
  EXPECT_EQ(app->title_label->text(), "Korvane Start");

  auto* key = root->findChild<QLineEdit*>("api_key_entry");
  auto* secret = root->findChild<QLineEdit*>("secret_key_entry");
  auto* passphrase = root->findChild<QLineEdit*>("passphrase_entry");
  auto* show = root->findChild<QCheckBox*>("show_user_secret_check");
  auto* launch = root->findChild<QPushButton*>("launch_button");
  auto* save = root->findChild<QPushButton*>("save_user_api_button");
  ASSERT_TRUE(key && secret && passphrase && show && launch && save);

  EXPECT_TRUE(key->text().isEmpty());
  EXPECT_TRUE(secret->text().isEmpty());
  EXPECT_TRUE(passphrase->text().isEmpty());
  EXPECT_EQ(key->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(secret->echoMode(), QLineEdit::Password);
  EXPECT_EQ(passphrase->echoMode(), QLineEdit::Password);
  EXPECT_FALSE(show->isChecked());
  EXPECT_EQ(show->text(), "显示 Secret / Passphrase");
  EXPECT_EQ(save->text(), "保存用户 API 配置");
  EXPECT_EQ(launch->text(), "启动 Korvane");
  EXPECT_TRUE(launch->isEnabled());
  EXPECT_EQ(status(), kUnsaved);

  QStringList captions;
  for (auto* frame : root->findChildren<QGroupBox*>()) captions << frame->title();
  EXPECT_EQ(captions, (QStringList{"用户 OKX API 配置", "操作区"}));

  EXPECT_TRUE(boxes->boxes.empty());
  EXPECT_FALSE(std::filesystem::exists(work.path() / ENC_API_FILE));
}

TEST_F(LauncherWindow, StylesUseTheNamedFontsAndColours) {
  open();
  root->show();
  auto* frame = root->findChild<QGroupBox*>("user_api_frame");
  app->title_label->ensurePolished();
  frame->ensurePolished();
  app->launch_button->ensurePolished();

  EXPECT_EQ(app->title_label->font().pointSize(), 18);
  EXPECT_TRUE(app->title_label->font().bold());
  EXPECT_EQ(frame->font().pointSize(), 10);  // the caption's font
  EXPECT_TRUE(frame->font().bold());
  EXPECT_EQ(app->launch_button->font().pointSize(), 10);
  EXPECT_FALSE(app->launch_button->font().bold());
  EXPECT_EQ(app->api_key_entry->font().pointSize(), 10);
  EXPECT_EQ(app->show_user_secret_check->font().pointSize(), 9);
  EXPECT_EQ(app->user_api_status_label->palette().color(QPalette::WindowText), QColor("#333333"));

  // A user sees the window and the frames in their colours.
  const QImage shot = root->grab().toImage();
  EXPECT_EQ(QColor(shot.pixel(3, 3)), QColor("#f4f6f8"));
  const QPoint inside_frame = frame->mapTo(root.get(), QPoint(frame->width() - 4, frame->height() - 4));
  EXPECT_EQ(QColor(shot.pixel(inside_frame)), QColor("#ffffff"));
  auto* check = app->show_user_secret_check;
  const QPoint check_corner = check->mapTo(root.get(), QPoint(check->width() - 1, 0));
  EXPECT_EQ(QColor(shot.pixel(check_corner)), QColor("#ffffff"));
}

TEST_F(LauncherWindow, ButtonsLeaveRoomAroundTheirText) {
  open();
  root->show();
  for (QPushButton* button : {app->save_user_api_button, app->launch_button}) {
    button->ensurePolished();
    const int text_width = button->fontMetrics().horizontalAdvance(button->text());
    EXPECT_GE(button->width() - text_width, 2 * 16) << button->text().toStdString();
    EXPECT_GT(button->height(), button->fontMetrics().height() + 4) << button->text().toStdString();
  }
}

struct SavedKeyCase {
  const char* name;
  const char* api_key;
  const char* short_form;
};
void PrintTo(const SavedKeyCase& c, std::ostream* os) { *os << c.name; }


class LauncherSavedKey : public LauncherTest,
                         public ::testing::WithParamInterface<SavedKeyCase> {};

TEST_P(LauncherSavedKey, StartFillsEntriesAndShowsTheKeysShortForm) {
  const ApiCredentials saved{GetParam().api_key, "the secret", "pass word"};
  save_api_config(saved);
  open();
  EXPECT_EQ(app->api_key_entry->text().toStdString(), saved.api_key);
  EXPECT_EQ(app->secret_key_entry->text(), "the secret");
  EXPECT_EQ(app->passphrase_entry->text(), "pass word");
  EXPECT_EQ(status(), saved_status(launcher::from_utf8(GetParam().short_form)));
}

INSTANTIATE_TEST_SUITE_P(
    KeyLengths, LauncherSavedKey,
    ::testing::Values(SavedKeyCase{"Eight", "abcdefgh", "abcd****efgh"},
                      SavedKeyCase{"Sixteen", "0123456789abcdef", "0123****cdef"},
                      // counted in code points, not bytes: 8 characters, 24 bytes
                      SavedKeyCase{"EightChinese", "密钥密钥钥匙钥匙", "密钥密钥****钥匙钥匙"},
                      SavedKeyCase{"AboveBmp", "k\xF0\x9F\x94\x91" "bcdefgh\xF0\x9F\x94\x91",
                                   "k\xF0\x9F\x94\x91" "bc****fgh\xF0\x9F\x94\x91"},
                      SavedKeyCase{"LeadingByteOrderMark", "\xEF\xBB\xBF" "abcdefgh",
                                   "\xEF\xBB\xBF" "abc****efgh"},
                      SavedKeyCase{"One", "k", "已配置"}, SavedKeyCase{"Seven", "abcdefg", "已配置"},
                      SavedKeyCase{"SevenChinese", "密钥密钥钥匙钥", "已配置"}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(MaskValue, ShortFormsByLength) {
  EXPECT_EQ(USDTApp::mask_value(""), "未保存");
  EXPECT_EQ(USDTApp::mask_value("1234567"), "已配置");
  EXPECT_EQ(USDTApp::mask_value("12345678"), "1234****5678");
  EXPECT_EQ(USDTApp::mask_value("123456789"), "1234****6789");
}

// One entry holds only white space; the others are filled.
struct BlankCase {
  const char* name;
  const char* entry;
  const char* text;
};
void PrintTo(const BlankCase& c, std::ostream* os) { *os << c.name; }


class LauncherBlankEntry : public LauncherTest, public ::testing::WithParamInterface<BlankCase> {
 protected:
  void fill() {
    open();
    type(app->api_key_entry, "key-12345678");
    type(app->secret_key_entry, "secret");
    type(app->passphrase_entry, "passphrase");
    type(root->findChild<QLineEdit*>(GetParam().entry), launcher::from_utf8(GetParam().text));
  }
};

TEST_P(LauncherBlankEntry, CountsAsEmptyForSave) {
  fill();
  app->save_user_api_button->click();
  ASSERT_EQ(boxes->boxes.size(), 1u);
  EXPECT_EQ(boxes->boxes[0].kind, "warning");
  EXPECT_EQ(boxes->boxes[0].title, "提示");
  EXPECT_EQ(boxes->boxes[0].text, "请完整填写用户 API Key / Secret Key / Passphrase");
  EXPECT_EQ(status(), kUnsaved);
  EXPECT_FALSE(std::filesystem::exists(work.path() / ENC_API_FILE));
}

TEST_P(LauncherBlankEntry, CountsAsEmptyForLaunch) {
  fill();
  app->launch_button->click();
  ASSERT_EQ(boxes->boxes.size(), 1u);
  EXPECT_EQ(boxes->boxes[0].kind, "warning");
  EXPECT_EQ(boxes->boxes[0].title, "无法启动");
  EXPECT_EQ(boxes->boxes[0].text, "请先填写并保存用户 API 配置");
  EXPECT_EQ(status(), kUnsaved);
}

INSTANTIATE_TEST_SUITE_P(
    WhiteSpace, LauncherBlankEntry,
    ::testing::Values(
        BlankCase{"EmptyKey", "api_key_entry", ""},
        BlankCase{"SpacesKey", "api_key_entry", "   "},
        BlankCase{"ControlsSecret", "secret_key_entry", "\t\n\v\f\r"},
        BlankCase{"IdeographicPassphrase", "passphrase_entry", "\u3000"},
        BlankCase{"MixedPassphrase", "passphrase_entry", "\u3000 \u3000"},
        BlankCase{"UnicodeSecret", "secret_key_entry", "\u00a0\u0085\u1680\u2000\u200a\u2028\u2029"},
        BlankCase{"SeparatorsKey", "api_key_entry", "\u202f\u205f\x1c\x1d\x1e\x1f"}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(LauncherWindow, CharactersOutsideTheWhiteSpaceSetAreKept) {
  open();
  // zero-width space and the byte-order mark are not white space here
  type(app->api_key_entry, launcher::from_utf8("\u200b"));
  type(app->secret_key_entry, launcher::from_utf8("\ufeffsecret\u200b"));
  type(app->passphrase_entry, "p");
  app->save_user_api_button->click();
  ASSERT_EQ(boxes->boxes.size(), 1u);
  EXPECT_EQ(boxes->boxes[0].title, "成功");
  const ApiCredentials read = load_api_config();
  EXPECT_EQ(read.api_key, "\u200b");
  EXPECT_EQ(read.secret_key, "\ufeffsecret\u200b");
}

TEST_F(LauncherWindow, SavesTrimmedValuesWhileTheEntriesKeepTheirSpaces) {
  open();
  type(app->api_key_entry, "  key-1234-5678 ");
  type(app->secret_key_entry, launcher::from_utf8("\u3000se cret\t"));
  type(app->passphrase_entry, launcher::from_utf8(" pass \u3000phrase\u00a0"));
  app->save_user_api_button->click();

  ASSERT_EQ(boxes->boxes.size(), 1u);
  EXPECT_EQ(boxes->boxes[0].kind, "information");
  EXPECT_EQ(boxes->boxes[0].title, "成功");
  EXPECT_EQ(boxes->boxes[0].text, "用户 API 配置已加密保存");
  EXPECT_EQ(load_api_config(),
            (ApiCredentials{"key-1234-5678", "se cret", "pass \u3000phrase"}));
  EXPECT_EQ(app->api_key_entry->text(), "  key-1234-5678 ");
  EXPECT_EQ(app->secret_key_entry->text(), launcher::from_utf8("\u3000se cret\t"));
  EXPECT_EQ(app->passphrase_entry->text(), launcher::from_utf8(" pass \u3000phrase\u00a0"));
  EXPECT_EQ(status(), saved_status("key-****5678"));
}

TEST_F(LauncherWindow, BlankEntryAfterACompleteLoadLeavesFileAndStatus) {
  save_api_config({"key-1234-5678", "secret", "passphrase"});
  const auto before = file_bytes(work.path() / ENC_API_FILE);
  open();
  const QString loaded_status = status();
  ASSERT_EQ(loaded_status, saved_status("key-****5678"));

  type(app->passphrase_entry, " ");
  app->save_user_api_button->click();
  ASSERT_EQ(boxes->boxes.size(), 1u);
  EXPECT_EQ(boxes->boxes[0].title, "提示");
  EXPECT_EQ(status(), loaded_status);
  EXPECT_EQ(file_bytes(work.path() / ENC_API_FILE), before);
  EXPECT_EQ(load_api_config(), (ApiCredentials{"key-1234-5678", "secret", "passphrase"}));
}

TEST_F(LauncherWindow, CheckBoxShowsAndHidesSecretAndPassphraseTogether) {
  open();
  type(app->api_key_entry, "key");
  type(app->secret_key_entry, "s3cret");
  type(app->passphrase_entry, "pass phrase");
  EXPECT_EQ(app->secret_key_entry->displayText(), "******");
  EXPECT_EQ(app->passphrase_entry->displayText(), "***********");

  app->show_user_secret_check->click();
  EXPECT_TRUE(app->show_user_secret_var);
  EXPECT_EQ(app->secret_key_entry->displayText(), "s3cret");
  EXPECT_EQ(app->passphrase_entry->displayText(), "pass phrase");
  EXPECT_EQ(app->api_key_entry->displayText(), "key");

  app->show_user_secret_check->click();
  EXPECT_FALSE(app->show_user_secret_var);
  EXPECT_EQ(app->secret_key_entry->displayText(), "******");
  EXPECT_EQ(app->passphrase_entry->displayText(), "***********");
  EXPECT_EQ(app->api_key_entry->displayText(), "key");
  EXPECT_EQ(app->secret_key_entry->text(), "s3cret");
  EXPECT_EQ(app->passphrase_entry->text(), "pass phrase");
}

TEST_F(LauncherWindow, SaveFailureShowsAnErrorAndKeepsTheStatusLine) {
  save_api_config({"old-key-12345678", "old secret", "old pass"});
  open();
  const QString loaded_status = status();
  // A folder in the file's place makes every write fail, whoever runs the test.
  std::filesystem::remove(work.path() / ENC_API_FILE);
  std::filesystem::create_directory(work.path() / ENC_API_FILE);

  type(app->api_key_entry, " new-key-87654321 ");
  type(app->secret_key_entry, "new-secret-value");
  type(app->passphrase_entry, "new-pass-value");
  ::testing::internal::CaptureStderr();
  app->save_user_api_button->click();
  const std::string err = ::testing::internal::GetCapturedStderr();

  ASSERT_EQ(boxes->boxes.size(), 1u);
  EXPECT_EQ(boxes->boxes[0].kind, "error");
  EXPECT_EQ(boxes->boxes[0].title, "错误");
  const QString lead = QStringLiteral("无法保存 API 配置文件\n");
  ASSERT_TRUE(boxes->boxes[0].text.startsWith(lead)) << boxes->boxes[0].text.toStdString();
  const std::string detail = boxes->boxes[0].text.sliced(lead.size()).toStdString();
  EXPECT_FALSE(detail.empty());
  EXPECT_NE(err.find(detail), std::string::npos) << err;
  EXPECT_EQ(err.find("new-secret-value"), std::string::npos);
  EXPECT_EQ(err.find("new-pass-value"), std::string::npos);
  EXPECT_EQ(status(), loaded_status);
  EXPECT_EQ(app->okx_api_key, "new-key-87654321");
  EXPECT_EQ(app->okx_secret_key, "new-secret-value");
  EXPECT_EQ(app->okx_passphrase, "new-pass-value");

  // Still usable: once the obstacle is gone the same press saves.
  std::filesystem::remove(work.path() / ENC_API_FILE);
  app->save_user_api_button->click();
  ASSERT_EQ(boxes->boxes.size(), 2u);
  EXPECT_EQ(boxes->boxes[1].title, "成功");
  EXPECT_EQ(status(), saved_status("new-****4321"));
}

}  // namespace
}  // namespace korvane::testing
