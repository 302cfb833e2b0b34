// The desk window as a user first sees it: start-up state, the credential and its source,
// header images, links, layout and the re-read button.
#include <QApplication>
#include <QCheckBox>
#include <QChildEvent>
#include <QDesktopServices>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "korvane/credentials/credential_file.h"
#include "korvane/credentials/fernet.h"
#include "korvane/credentials/machine_key.h"
#include "desk_test_support.h"

namespace korvane::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char kFileKey[] = "file-api-key-0001";
constexpr char kFileSecret[] = "file-secret";
constexpr char kFilePass[] = "file-pass";

void save_file_credential(const ApiCredentials& credentials = {kFileKey, kFileSecret, kFilePass}) {
  save_api_config(credentials, ENC_API_FILE);
}

TEST_F(DeskTest, StartUpShowsTheWaitingWindow) {
  auto app = make_app();
  EXPECT_EQ(app->windowTitle(), "Korvane");
  EXPECT_EQ(app->width(), 1280);
  EXPECT_GE(app->height(), 600);
  EXPECT_FALSE(app->demo_check->isChecked());
  EXPECT_TRUE(app->demo_check->isEnabled());
  EXPECT_EQ(app->demo_check->text(), "模拟盘 (Demo)");
  EXPECT_EQ(app->title_label->text(), "Korvane Main Panel");
  EXPECT_EQ(app->top_status_label->text(), "系统状态：等待启动");
  EXPECT_EQ(text_colour(app->top_status_label), "#555555");
  EXPECT_EQ(app->pnl_label->text(), "总盈利: 0.00 USDT");
  QCoreApplication::sendPostedEvents();  // the posted profit text
  EXPECT_EQ(app->pnl_label->text(), "总盈利: 0.00 USDT");
  EXPECT_TRUE(app->log_widget->toPlainText().isEmpty());
  EXPECT_TRUE(app->info_widget->toPlainText().isEmpty());
  for (const char* name : {"start_button", "stop_button", "reload_api_button"}) {
    auto* button = app->findChild<QPushButton*>(name);
    ASSERT_NE(button, nullptr) << name;
    EXPECT_TRUE(button->isEnabled()) << name;
  }
  EXPECT_EQ(app->start_button->text(), "启动 Korvane");
  EXPECT_EQ(app->stop_button->text(), "停止 Korvane");
  EXPECT_EQ(app->reload_api_button->text(), "重新读取加密 API");
  for (const char* name : {"api_key_entry", "secret_key_entry", "passphrase_entry"}) {
    auto* entry = app->findChild<QLineEdit*>(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_TRUE(entry->isReadOnly()) << name;
  }
  for (const char* name : {"trade_symbols_entry", "sz_entry", "leverage_entry"}) {
    auto* entry = app->findChild<QLineEdit*>(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_FALSE(entry->isReadOnly()) << name;
  }
  EXPECT_FALSE(app->session->engine());
  EXPECT_FALSE(app->session->engine_thread());
  EXPECT_THAT(boxes_->boxes, IsEmpty());
}

TEST_F(DeskTest, ReadOnlyEntriesRefuseTyping) {
  auto app = make_app(QStringLiteral("ABCDEFGHIJ"), QStringLiteral("s"), QStringLiteral("p"));
  app->show();
  QTest::keyClicks(app->api_key_entry, "xyz");
  EXPECT_EQ(app->api_key_entry->text(), "ABCD****GHIJ");
  app->sz_entry->clear();
  QTest::keyClicks(app->sz_entry, "2.5");
  EXPECT_EQ(app->sz_entry->text(), "2.5");
}

// The source label says "检测中..." until the first refresh, which construction runs.
TEST_F(DeskTest, SourceLabelReadsCheckingBeforeTheFirstRefresh) {
  struct Spy : QObject {
    QString first_text;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::ChildAdded) {
        auto* label = qobject_cast<QLabel*>(static_cast<QChildEvent*>(event)->child());
        if (label && label->objectName() == "api_source_label" && first_text.isEmpty()) {
          first_text = label->text() + " " +
                       label->palette().color(QPalette::WindowText).name();
        }
      }
      return false;
    }
  } spy;
  qApp->installEventFilter(&spy);
  auto app = make_app();
  qApp->removeEventFilter(&spy);
  EXPECT_EQ(spy.first_text, "API来源：检测中... #0000ff");
  EXPECT_EQ(app->api_source_label->text(), "API来源：未读取到 API");
}

struct SourceCase {
  const char* name;
  std::vector<QString> args;  // command-line arguments 1..3
  enum { NoFile, GoodFile, EmptyValuesFile, ForeignFile } file;
  const char* api_key_entry;
  const char* secret_entry;
  const char* pass_entry;
  const char* label;
  const char* colour;
  std::string api_key;  // the key in use
  std::string secret_key;
  bool prints_failure;
};

// The case name alone, so CTest names stay short and stable.
void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }

class CredentialSource : public DeskTest, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(CredentialSource, ChoosesFieldByFieldAndNamesTheSource) {
  const SourceCase& c = GetParam();
  switch (c.file) {
    case SourceCase::NoFile:
      break;
    case SourceCase::GoodFile:
      save_file_credential();
      break;
    case SourceCase::EmptyValuesFile:
      save_file_credential({"", "", ""});
      break;
    case SourceCase::ForeignFile:
      // A good token under some other machine's key.
      write_file(ENC_API_FILE,
                 fernet_encrypt(machine_key_for_address(0x02deadbeef01),
                                R"({"api_key": "a", "secret_key": "b", "passphrase": "c"})"));
      break;
  }
  std::vector<QString> args = c.args;
  args.resize(3);
  ::testing::internal::CaptureStdout();
  auto app = make_app(args[0], args[1], args[2]);
  const std::string out = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(app->api_key_entry->text(), c.api_key_entry);
  EXPECT_EQ(app->secret_key_entry->text(), c.secret_entry);
  EXPECT_EQ(app->passphrase_entry->text(), c.pass_entry);
  EXPECT_EQ(app->api_source_label->text(), c.label);
  EXPECT_EQ(text_colour(app->api_source_label), QColor(c.colour).name());
  EXPECT_EQ(app->session->credentials().api_key, c.api_key);
  EXPECT_EQ(app->session->credentials().secret_key, c.secret_key);
  if (c.prints_failure) {
    EXPECT_EQ(out.rfind("读取加密 API 配置失败: ", 0), 0u) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  } else {
    EXPECT_EQ(out, "");
  }
  // Neither secret reaches the window.
  for (QLineEdit* entry : {app->secret_key_entry, app->passphrase_entry}) {
    EXPECT_FALSE(entry->text().contains("secret") || entry->text().contains("pass"));
  }
}

const QString kArgKey = QStringLiteral("arg-key-12345");
const QString kArgSecret = QStringLiteral("arg-secret");
const QString kArgPass = QStringLiteral("arg-pass");

INSTANTIATE_TEST_SUITE_P(
    Cases, CredentialSource,
    ::testing::Values(
        SourceCase{"NoArgsNoFile", {}, SourceCase::NoFile, "未读取", "未读取", "未读取",
                   "API来源：未读取到 API", "red", "", "", false},
        SourceCase{"NoArgsFromFile", {}, SourceCase::GoodFile, "file****0001", "已读取", "已读取",
                   "API来源：已从启动程序自动读取", "green", kFileKey, kFileSecret, false},
        SourceCase{"AllArgsNoFile", {kArgKey, kArgSecret, kArgPass}, SourceCase::NoFile,
                   "arg-****2345", "已读取", "已读取", "API来源：启动参数传入", "green",
                   "arg-key-12345", "arg-secret", false},
        SourceCase{"AllArgsWithFileNamesTheFile", {kArgKey, kArgSecret, kArgPass},
                   SourceCase::GoodFile, "arg-****2345", "已读取", "已读取",
                   "API来源：已从启动程序自动读取", "green", "arg-key-12345", "arg-secret", false},
        SourceCase{"AllArgsFileOfEmptyStrings", {kArgKey, kArgSecret, kArgPass},
                   SourceCase::EmptyValuesFile, "arg-****2345", "已读取", "已读取",
                   "API来源：已从启动程序自动读取", "green", "arg-key-12345", "arg-secret", false},
        SourceCase{"AllArgsForeignFile", {kArgKey, kArgSecret, kArgPass},
                   SourceCase::ForeignFile, "arg-****2345", "已读取", "已读取",
                   "API来源：启动参数传入", "green", "arg-key-12345", "arg-secret", true},
        SourceCase{"OnlyFirstArg", {kArgKey}, SourceCase::GoodFile, "arg-****2345", "已读取",
                   "已读取", "API来源：已从启动程序自动读取", "green", "arg-key-12345",
                   kFileSecret, false},
        SourceCase{"EmptyArgIsMissing", {QString(""), kArgSecret, QString("")},
                   SourceCase::GoodFile, "file****0001", "已读取", "已读取",
                   "API来源：已从启动程序自动读取", "green", kFileKey, "arg-secret", false},
        SourceCase{"OnlyFirstArgNoFile", {kArgKey}, SourceCase::NoFile, "arg-****2345",
                   "未读取", "未读取", "API来源：未读取到 API", "red", "arg-key-12345", "",
                   false}),
    [](const auto& tc) { return std::string(tc.param.name); });

struct MaskCase {
  const char* name;
  QString key;
  QString shown;
};

// The case name alone, so CTest names stay short and stable.
void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

class ApiKeyMask : public DeskTest, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(ApiKeyMask, ShowsOnlyTheEndsOfLongKeys) {
  auto app = make_app(GetParam().key, QStringLiteral("s"), QStringLiteral("p"));
  EXPECT_EQ(app->api_key_entry->text(), GetParam().shown);
  EXPECT_EQ(app->mask_value(GetParam().key), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ApiKeyMask,
    ::testing::Values(MaskCase{"Seven", QStringLiteral("1234567"), QStringLiteral("已读取")},
                      MaskCase{"Eight", QStringLiteral("12345678"), QStringLiteral("1234****5678")},
                      MaskCase{"One", QStringLiteral("x"), QStringLiteral("已读取")},
                      MaskCase{"ChineseEight", QStringLiteral("密钥一二三四五六"),
                               QStringLiteral("密钥一二****三四五六")},
                      // Seven characters outside the BMP are fourteen UTF-16 units.
                      MaskCase{"AstralSeven", QStringLiteral("😀😁😂🤣😃😄😅"),
                               QStringLiteral("已读取")},
                      // A leading U+FEFF is part of the key and is shown as such.
                      MaskCase{"LeadingByteOrderMark", QChar(0xFEFF) + QStringLiteral("1234567"),
                               QChar(0xFEFF) + QStringLiteral("123****4567")},
                      MaskCase{"AstralEight", QStringLiteral("😀😁😂🤣😃😄😅😆"),
                               QStringLiteral("😀😁😂🤣****😃😄😅😆")}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(DeskTest, EmptyKeyShowsNotRead) {
  auto app = make_app();
  EXPECT_EQ(app->mask_value(QString()), "未读取");
}

TEST_F(DeskTest, ReReadWithFileShowsItAndConfirms) {
  auto app = make_app(kArgKey, kArgSecret, kArgPass);
  EXPECT_EQ(app->api_source_label->text(), "API来源：启动参数传入");
  save_file_credential();
  app->reload_api_button->click();
  EXPECT_EQ(app->api_key_entry->text(), "file****0001");
  EXPECT_EQ(app->session->credentials().api_key, kFileKey);
  EXPECT_EQ(app->session->credentials().passphrase, kFilePass);
  EXPECT_EQ(app->api_source_label->text(), "API来源：已从启动程序自动读取");
  EXPECT_THAT(boxes_->boxes,
              ElementsAre(RecordedBox{"information", "成功", "已重新从启动程序读取 API 配置"}));
}

TEST_F(DeskTest, ReReadWithoutFileClearsEvenTheArguments) {
  auto app = make_app(kArgKey, kArgSecret, kArgPass);
  app->reload_api_button->click();
  EXPECT_EQ(app->api_key_entry->text(), "未读取");
  EXPECT_EQ(app->secret_key_entry->text(), "未读取");
  EXPECT_EQ(app->passphrase_entry->text(), "未读取");
  EXPECT_EQ(app->session->credentials().api_key, "");
  EXPECT_EQ(app->api_source_label->text(), "API来源：未读取到 API");
  EXPECT_EQ(text_colour(app->api_source_label), "#ff0000");
  EXPECT_THAT(boxes_->boxes,
              ElementsAre(RecordedBox{
                  "warning", "提示",
                  "未读取到加密 API，请确认 api_config.enc 是否存在且与本机绑定"}));
}

// A start since launch may have saved newer settings: the reload shows the file as it is now.
TEST_F(DeskTest, ReReadPutsBackTheSettingsTheFileHoldsNow) {
  write_file("config.json", R"({"trade_symbols": "ETH-USDT-SWAP", "sz": "3", "leverage": "5"})");
  save_file_credential({"k", "", "p"});  // read, but incomplete
  auto app = make_app();
  app->sz_entry->setText("99");
  app->trade_symbols_entry->setText("X");
  write_file("config.json", R"({"trade_symbols": "LATER", "sz": "7", "leverage": "1"})");
  app->reload_api_button->click();
  EXPECT_EQ(app->trade_symbols_entry->text(), "LATER");
  EXPECT_EQ(app->sz_entry->text(), "7");
  EXPECT_EQ(app->leverage_entry->text(), "1");
  EXPECT_EQ(app->secret_key_entry->text(), "未读取");
  ASSERT_EQ(boxes_->boxes.size(), 1u);
  EXPECT_EQ(boxes_->boxes[0].kind, "warning");
}

// The boxes and the limits say what the next start does: a reload must not turn a demo desk live,
// whatever the file says.
TEST_F(DeskTest, ReReadLeavesTheDemoBoxTheFreshStartAndTheLimitsAsSet) {
  write_file("config.json", R"({"sz": "2", "demo": false, "max_ladders": 4})");
  save_file_credential();
  auto app = make_app();
  app->demo_check->setChecked(true);
  app->start_fresh_check->setChecked(true);
  app->max_ladders_entry->setText("2");
  app->max_buys_per_hour_entry->setText("6");
  app->reload_api_button->click();
  EXPECT_TRUE(app->demo_check->isChecked());
  EXPECT_EQ(app->windowTitle(), "Korvane [模拟盘]");
  EXPECT_TRUE(app->start_fresh_check->isChecked());
  EXPECT_EQ(app->max_ladders_entry->text(), "2");
  EXPECT_EQ(app->max_buys_per_hour_entry->text(), "6");
  EXPECT_EQ(app->sz_entry->text(), "2");
  ASSERT_EQ(boxes_->boxes.size(), 1u);
  EXPECT_EQ(boxes_->boxes[0].kind, "information");
}

TEST_F(DeskTest, MissingImagesShowTheirFileNames) {
  auto app = make_app();
  EXPECT_EQ(app->left_image_label->text(), "q2.png");
  EXPECT_EQ(app->right_image_label->text(), "q3.jpg");
  EXPECT_TRUE(app->photo1.isNull());
  EXPECT_TRUE(app->photo2.isNull());
  EXPECT_EQ(app->left_image_label->parentWidget()->size(), QSize(100, 100));
  EXPECT_EQ(app->right_image_label->parentWidget()->size(), QSize(100, 100));
}

TEST_F(DeskTest, ShippedImagesShowAt90By90AndAnUnreadableOneFallsBack) {
  std::filesystem::copy_file(std::filesystem::path(KORVANE_SOURCE_DIR) / "assets" / "q2.png",
                             dir_.path() / "q2.png");
  write_file("q3.jpg", "not a jpeg at all");
  auto app = make_app();
  EXPECT_EQ(app->photo1.size(), QSize(90, 90));
  EXPECT_EQ(app->left_image_label->pixmap().size(), QSize(90, 90));
  EXPECT_TRUE(app->left_image_label->text().isEmpty());
  EXPECT_TRUE(app->photo2.isNull());
  EXPECT_EQ(app->right_image_label->text(), "q3.jpg");
  EXPECT_EQ(app->left_image_label->parentWidget()->size(), QSize(100, 100));
}

TEST_F(DeskTest, WindowKeepsItsMinimumAndGivesExtraWidthToTheLog) {
  auto app = make_app();
  app->show();
  // At least what the layout needs with the fonts in use, never less than the usual sizes.
  const int needed = app->layout()->minimumSize().height();
  EXPECT_EQ(app->minimumSize(), QSize(1180, std::max(560, needed)));
  EXPECT_EQ(app->size(), QSize(1280, std::max(600, needed)));
  app->resize(900, 400);
  QApplication::processEvents();
  EXPECT_EQ(app->size(), app->minimumSize());
  // Even at the minimum no entry is shorter than its text needs.
  for (QLineEdit* entry : app->findChildren<QLineEdit*>()) {
    EXPECT_GE(entry->height(), entry->minimumSizeHint().height()) << entry->objectName().toStdString();
  }

  app->resize(1280, app->minimumHeight());
  QApplication::processEvents();
  const int left = app->left_panel->width();
  const int log = app->log_widget->width();
  const int info = app->info_widget->width();
  app->resize(1600, app->minimumHeight());
  QApplication::processEvents();
  EXPECT_EQ(app->left_panel->width(), left);
  EXPECT_EQ(app->info_widget->width(), info);
  EXPECT_EQ(app->log_widget->width(), log + 320);
  // The log sits between the settings and the position pane.
  EXPECT_LT(app->left_panel->geometry().right(), app->center_panel->geometry().left());
  EXPECT_LT(app->center_panel->geometry().right(), app->right_panel->geometry().left());
}

TEST_F(DeskTest, LinksOpenTheirUrlsOnALeftPress) {
  UrlRecorder recorder;
  QDesktopServices::setUrlHandler("https", &recorder, "open");
  auto app = make_app();
  app->show();
  EXPECT_EQ(app->link_label->text(), "点击这里加入OKX");
  EXPECT_EQ(app->tg_link_label->text(), "加入Korvane的TG群");
  EXPECT_EQ(app->link_label->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_TRUE(app->tg_link_label->font().underline());
  QTest::mouseClick(app->link_label, Qt::RightButton);
  EXPECT_THAT(recorder.urls, IsEmpty());
  QTest::mouseClick(app->link_label, Qt::LeftButton);
  QTest::mouseClick(app->tg_link_label, Qt::LeftButton);
  QDesktopServices::unsetUrlHandler("https");
  EXPECT_THAT(recorder.urls, ElementsAre(QUrl(OKX_SIGNUP_URL), QUrl(TG_GROUP_URL)));
}

}  // namespace
}  // namespace korvane::testing
