#include "korvane/launcher/usdt_app.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <exception>
#include <iostream>
#include <optional>

#include "korvane/credentials/credential_file.h"
#include "korvane/credentials/credential_handover.h"
#include "korvane/ui/fonts.h"
#include "korvane/ui/mask.h"
#include "korvane/ui/style.h"
#include "korvane/user_data/folder_lock.h"
#include "child_start.h"

namespace korvane {

namespace launcher {

bool is_credential_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

QString trim_credential(QStringView text) {
  // Every member of the set lies in the BMP, so a surrogate half is never trimmed.
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && is_credential_white_space(text[begin].unicode())) ++begin;
  while (end > begin && is_credential_white_space(text[end - 1].unicode())) --end;
  return text.sliced(begin, end - begin).toString();
}

}  // namespace launcher

namespace {

const char* const kStatusText = "#333333";
const char* const kStatusUnsaved = "用户 API 状态: 未保存";

QFont ui_font(int point_size, bool bold = false) {
  return ui::make_font(ui::ui_font_family(), point_size, bold);
}

QColor colour(const char* name) { return QColor(QString::fromLatin1(name)); }

QFrame* plain_frame(QWidget* parent, const char* name, const char* background) {
  auto* frame = new QFrame(parent);
  frame->setObjectName(QString::fromLatin1(name));
  frame->setFrameShape(QFrame::NoFrame);
  ui::fill_background(frame, colour(background));
  return frame;
}

// The shared style sheet leaves a button only a few pixels around its text; the desk's buttons
// hide that by filling their column, the launcher's keep their natural width, so they get room
// of their own on both sides and the height of the desk's buttons.
QPushButton* padded_button(const QString& text, const char* name, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setStyleSheet(QStringLiteral("QPushButton { padding: 3px 16px; }"));
  return button;
}

// A cell of the credential grid with its own space around the widget.
QVBoxLayout* grid_cell(QWidget* widget, int pad_y, int pad_right) {
  auto* cell = new QVBoxLayout;
  cell->setContentsMargins(0, pad_y, pad_right, pad_y);
  cell->setSpacing(0);
  cell->addWidget(widget);
  return cell;
}

}  // namespace

USDTApp::USDTApp(QWidget* root_window, USDTAppOptions options)
    : root(root_window),
      desk_program_dir_(options.desk_program_dir.isEmpty() ? QCoreApplication::applicationDirPath()
                                                           : options.desk_program_dir),
      message_boxes_(options.message_boxes ? std::move(options.message_boxes)
                                           : std::make_shared<ui::QtMessageBoxes>()) {
  root->setWindowTitle(QStringLiteral("Korvane"));
  root->resize(1280, 700);
  root->setMinimumSize(1180, 660);
  ui::fill_background(root, colour(ui::WINDOW_BACKGROUND));

  okx_api_key.clear();
  okx_secret_key.clear();
  okx_passphrase.clear();
  const ApiCredentials saved = load_api_config();
  okx_api_key = saved.api_key;
  okx_secret_key = saved.secret_key;
  okx_passphrase = saved.passphrase;

  init_styles();
  build_main_layout();
}

void USDTApp::init_styles() { ui::apply_style(); }

void USDTApp::build_main_layout() {
  auto* root_layout = new QVBoxLayout(root);
  root_layout->setContentsMargins(12, 10, 12, 10);
  root_layout->setSpacing(0);

  outer = plain_frame(root, "outer", ui::WINDOW_BACKGROUND);
  root_layout->addWidget(outer, 1);
  auto* outer_layout = new QVBoxLayout(outer);
  outer_layout->setContentsMargins(0, 0, 0, 0);
  outer_layout->setSpacing(0);

  QFrame* header = plain_frame(outer, "header_frame", ui::WINDOW_BACKGROUND);
  auto* header_layout = new QHBoxLayout(header);
  header_layout->setContentsMargins(0, 0, 0, 0);
  title_label = new QLabel(QStringLiteral("Korvane Start"), header);
  title_label->setObjectName(QStringLiteral("title_label"));
  title_label->setProperty("korvaneStyle", QStringLiteral("Header.TLabel"));
  header_layout->addWidget(title_label);
  header_layout->addStretch(1);
  outer_layout->addWidget(header);
  outer_layout->addSpacing(8);

  QFrame* content = plain_frame(outer, "content_frame", ui::WINDOW_BACKGROUND);
  outer_layout->addWidget(content, 1);
  auto* content_layout = new QVBoxLayout(content);
  content_layout->setContentsMargins(6, 0, 0, 0);

  QFrame* column = plain_frame(content, "column_frame", ui::WINDOW_BACKGROUND);
  content_layout->addWidget(column, 1);
  auto* column_layout = new QVBoxLayout(column);
  column_layout->setContentsMargins(0, 0, 0, 0);
  column_layout->setSpacing(0);

  build_user_api_frame(column);
  build_action_frame(column);
  column_layout->addStretch(1);
}

void USDTApp::build_user_api_frame(QWidget* column) {
  auto* frame = new QGroupBox(QStringLiteral("用户 OKX API 配置"), column);
  frame->setObjectName(QStringLiteral("user_api_frame"));
  auto* column_layout = static_cast<QVBoxLayout*>(column->layout());
  column_layout->addSpacing(6);
  column_layout->addWidget(frame);
  column_layout->addSpacing(6);

  auto* grid = new QGridLayout(frame);
  grid->setContentsMargins(12, 12, 12, 12);
  grid->setHorizontalSpacing(0);
  grid->setVerticalSpacing(0);
  grid->setColumnStretch(1, 1);

  auto field_label = [&](const char* text, int row) {
    auto* label = new QLabel(QString::fromUtf8(text), frame);
    label->setFont(ui_font(10));
    ui::fill_background(label, colour(ui::FRAME_BACKGROUND));
    grid->addLayout(grid_cell(label, 6, 8), row, 0, Qt::AlignLeft | Qt::AlignVCenter);
  };
  auto entry = [&](const char* name, const std::string& value, bool masked, int row) {
    auto* line = new QLineEdit(frame);
    line->setObjectName(QString::fromLatin1(name));
    line->setFont(ui_font(10));
    if (masked) line->setEchoMode(QLineEdit::Password);
    grid->addLayout(grid_cell(line, 6, 0), row, 1);
    line->setText(launcher::from_utf8(value));
    return line;
  };

  field_label("API Key", 0);
  api_key_entry = entry("api_key_entry", okx_api_key, false, 0);
  field_label("Secret Key", 1);
  secret_key_entry = entry("secret_key_entry", okx_secret_key, true, 1);
  field_label("Passphrase", 2);
  passphrase_entry = entry("passphrase_entry", okx_passphrase, true, 2);

  show_user_secret_check = new QCheckBox(QStringLiteral("显示 Secret / Passphrase"), frame);
  show_user_secret_check->setObjectName(QStringLiteral("show_user_secret_check"));
  show_user_secret_check->setFont(ui_font(9));
  ui::fill_background(show_user_secret_check, colour(ui::FRAME_BACKGROUND));
  show_user_secret_check->setChecked(show_user_secret_var);
  connect(show_user_secret_check, &QCheckBox::toggled, this, [this](bool checked) {
    show_user_secret_var = checked;
    toggle_user_secret_visibility();
  });
  grid->addLayout(grid_cell(show_user_secret_check, 4, 0), 3, 1, Qt::AlignLeft);

  QFrame* button_row = plain_frame(frame, "user_api_button_row", ui::FRAME_BACKGROUND);
  auto* button_layout = new QHBoxLayout(button_row);
  button_layout->setContentsMargins(0, 0, 0, 0);
  save_user_api_button =
      padded_button(QStringLiteral("保存用户 API 配置"), "save_user_api_button", button_row);
  connect(save_user_api_button, &QPushButton::clicked, this, [this] { save_user_api_from_ui(); });
  button_layout->addWidget(save_user_api_button);
  button_layout->addStretch(1);
  grid->addLayout(grid_cell(button_row, 8, 0), 4, 1);

  user_api_status_label = new QLabel(QString::fromUtf8(kStatusUnsaved), frame);
  user_api_status_label->setObjectName(QStringLiteral("user_api_status_label"));
  user_api_status_label->setFont(ui_font(10));
  ui::set_colours(user_api_status_label, colour(kStatusText), colour(ui::FRAME_BACKGROUND));
  grid->addLayout(grid_cell(user_api_status_label, 4, 0), 5, 1, Qt::AlignLeft);

  update_user_api_status_label();
}

void USDTApp::build_action_frame(QWidget* column) {
  auto* frame = new QGroupBox(QStringLiteral("操作区"), column);
  frame->setObjectName(QStringLiteral("action_frame"));
  auto* column_layout = static_cast<QVBoxLayout*>(column->layout());
  column_layout->addSpacing(6);
  column_layout->addWidget(frame);
  column_layout->addSpacing(6);

  auto* frame_layout = new QVBoxLayout(frame);
  frame_layout->setContentsMargins(12, 12, 12, 12);
  frame_layout->setSpacing(0);

  QFrame* row = plain_frame(frame, "action_row", ui::FRAME_BACKGROUND);
  frame_layout->addSpacing(6);
  frame_layout->addWidget(row);
  frame_layout->addSpacing(6);
  auto* row_layout = new QHBoxLayout(row);
  row_layout->setContentsMargins(0, 0, 0, 0);

  launch_button = padded_button(QStringLiteral("启动 Korvane"), "launch_button", row);
  connect(launch_button, &QPushButton::clicked, this, [this] { try_run_korvane(); });
  row_layout->addWidget(launch_button);
  row_layout->addStretch(1);
}

std::string USDTApp::mask_value(std::string_view value) {
  return ui::mask_value(launcher::from_utf8(value), QStringLiteral("未保存"),
                        QStringLiteral("已配置"))
      .toStdString();
}

void USDTApp::update_user_api_status_label() {
  if (credentials().complete()) {
    user_api_status_label->setText(QString::fromUtf8("用户 API 状态: 已保存 (") +
                                   launcher::from_utf8(mask_value(okx_api_key)) +
                                   QStringLiteral(")"));
  } else {
    user_api_status_label->setText(QString::fromUtf8(kStatusUnsaved));
  }
}

void USDTApp::toggle_user_secret_visibility() {
  const QLineEdit::EchoMode mode = show_user_secret_var ? QLineEdit::Normal : QLineEdit::Password;
  secret_key_entry->setEchoMode(mode);
  passphrase_entry->setEchoMode(mode);
}

void USDTApp::save_user_api_from_ui() {
  copy_entries_to_fields();
  if (!credentials().complete()) {
    message_boxes_->warning(root, QStringLiteral("提示"),
                            QStringLiteral("请完整填写用户 API Key / Secret Key / Passphrase"));
    return;
  }
  try {
    save_api_config(credentials());
  } catch (const std::exception& e) {
    // Without a box the user would take the credential for saved; the status line keeps its
    // old text for the same reason.
    std::cerr << e.what() << std::endl;
    message_boxes_->error(root, QStringLiteral("错误"),
                          ui::failure_text(QStringLiteral("无法保存 API 配置文件"),
                                           QString::fromUtf8(e.what())));
    return;
  }
  update_user_api_status_label();
  message_boxes_->information(root, QStringLiteral("成功"), QStringLiteral("用户 API 配置已加密保存"));
}

void USDTApp::sync_user_api_from_ui() {
  copy_entries_to_fields();
  update_user_api_status_label();
}

void USDTApp::try_run_korvane() {
  sync_user_api_from_ui();
  if (!credentials().complete()) {
    message_boxes_->warning(root, QStringLiteral("无法启动"),
                            QStringLiteral("请先填写并保存用户 API 配置"));
    return;
  }
  run_korvane();
}

QString USDTApp::desk_program() const {
#ifdef Q_OS_WIN
  const QString name = QStringLiteral("korvane.exe");
#else
  const QString name = QStringLiteral("korvane");
#endif
  const QString beside = QDir(desk_program_dir_).absoluteFilePath(name);
  if (QFileInfo(beside).isExecutable() && QFileInfo(beside).isFile()) return beside;
  const QString on_path = QStandardPaths::findExecutable(name);
  if (!on_path.isEmpty()) return on_path;
  // Nothing found: hand over the absolute name beside the launcher, so the start fails with the
  // system's own text. A bare name could be resolved against the working folder.
  return beside;
}

void USDTApp::run_korvane() {
  // The desk holds its folder's lock while it runs; a second one would trade its journal twice.
  if (folder_lock_held(LOCK_FILE)) {
    message_boxes_->warning(root, QStringLiteral("无法启动"),
                            QStringLiteral("Korvane 已在运行：同一文件夹只能运行一个 Korvane。"));
    return;
  }
  const QString no_start = QStringLiteral("无法启动交易脚本: ");
  // The credential goes through an inherited pipe, never on the command line, where every local
  // user could read it.
  std::optional<CredentialHandover> handover;
  try {
    handover.emplace(credentials());
    handover->make_inheritable();
  } catch (const std::exception& e) {
    message_boxes_->error(root, QStringLiteral("错误"), no_start + QString::fromUtf8(e.what()));
    return;
  }
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QString::fromLatin1(CREDENTIAL_FD_VARIABLE),
                     QString::number(handover->child_fd()));

  QProcess process;
  process.setProgram(desk_program());
  process.setArguments({});
  // No working directory set: the child inherits it, so it reads the same api_config.enc.
  process.setProcessEnvironment(environment);
  launcher::inherit_handover(process);
  const bool started = process.startDetached();
  handover.reset();  // the child holds its own copy of the read end
  if (started) {
    message_boxes_->information(root, QStringLiteral("成功"), QStringLiteral("Korvane 已启动"));
  } else {
    message_boxes_->error(root, QStringLiteral("错误"), no_start + process.errorString());
  }
}

int USDTApp::run() {
  root->show();
  return QApplication::exec();
}

ApiCredentials USDTApp::credentials() const {
  return ApiCredentials{okx_api_key, okx_secret_key, okx_passphrase};
}

void USDTApp::copy_entries_to_fields() {
  okx_api_key = launcher::trim_credential(api_key_entry->text()).toStdString();
  okx_secret_key = launcher::trim_credential(secret_key_entry->text()).toStdString();
  okx_passphrase = launcher::trim_credential(passphrase_entry->text()).toStdString();
}

}  // namespace korvane
