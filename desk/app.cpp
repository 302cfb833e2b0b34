#include "app.h"

#include <exception>
#include <iostream>
#include <utility>

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleFactory>
#include <QTextCursor>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "credential_file.h"
#include "field_parsers.h"
#include "image_loader.h"
#include "settings.h"

namespace korvane {

namespace {

const QColor kWindowBackground("#f4f6f8");
const QColor kFrameBackground("#ffffff");
const QColor kHeading("#1d3557");
const QColor kWaitingStatus("#555555");
constexpr int kImageSize = 90;
constexpr int kImageHolderSize = 100;

// The first installed family of the list; the last one is used when none is.
QString first_family(const QStringList& families) {
  for (const QString& family : families) {
    if (QFontDatabase::hasFamily(family)) return family;
  }
  return families.back();
}

QString ui_family() {
  static const QString family =
      first_family({QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
                    QStringLiteral("DejaVu Sans")});
  return family;
}

QString mono_family() {
  static const QString family =
      first_family({QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono"),
                    QStringLiteral("Liberation Mono"), QStringLiteral("Monospace")});
  return family;
}

// Every attribute is set explicitly, so the bold title font of a group box does not leak into
// the widgets inside it.
QFont make_font(const QString& family, int points, bool bold = false, bool underline = false) {
  QFont font(family, points);
  font.setBold(bold);
  font.setItalic(false);
  font.setUnderline(underline);
  return font;
}

void set_colours(QWidget* widget, const QColor& text, const QColor& background) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::Window, background);
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
}

QLabel* make_label(const QString& text, const QString& name, const QFont& font,
                   const QColor& colour, const QColor& background) {
  auto* label = new QLabel(text);
  if (!name.isEmpty()) label->setObjectName(name);
  label->setFont(font);
  set_colours(label, colour, background);
  return label;
}

// A text area whose preferred size is given in characters and lines of its font.
class SizedTextEdit : public QPlainTextEdit {
 public:
  SizedTextEdit(int columns, int lines) : columns_(columns), lines_(lines) {
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  }

  QSize sizeHint() const override {
    const QFontMetrics metrics(font());
    const int margin = 2 * (frameWidth() + static_cast<int>(document()->documentMargin()));
    const int width = columns_ * metrics.horizontalAdvance(QLatin1Char('0')) + margin +
                      verticalScrollBar()->sizeHint().width();
    const int height = lines_ * metrics.lineSpacing() + margin;
    return {width, height};
  }

 private:
  int columns_;
  int lines_;
};

SizedTextEdit* make_text_area(const QString& name, int columns, int lines) {
  auto* area = new SizedTextEdit(columns, lines);
  area->setObjectName(name);
  area->setFont(make_font(mono_family(), 10));
  area->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  return area;
}

QGroupBox* make_group(const QString& title, const QString& name) {
  auto* group = new QGroupBox(title);
  group->setObjectName(name);
  return group;
}

// Runs one handler; nothing it throws reaches the event loop.
template <typename F>
void guarded(const char* what, F&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    std::cerr << "korvane: " << what << ": " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "korvane: " << what << ": unknown failure" << std::endl;
  }
}

std::string description_of(std::exception_ptr failure) {
  try {
    std::rethrow_exception(std::move(failure));
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace

std::shared_ptr<KorvaneEngine> make_live_engine(EngineRequest request) {
  return std::make_shared<KorvaneEngine>(
      std::move(request.credentials.api_key), std::move(request.credentials.secret_key),
      std::move(request.credentials.passphrase), std::move(request.trade_symbols), request.sz,
      request.leverage, std::move(request.log_callback), std::move(request.pnl_callback));
}

void WindowPost::post(std::function<void(App&)> task) {
  std::lock_guard lock(mutex_);
  if (app_ == nullptr) return;
  // Queued events to one receiver run in posting order; those still queued when the window is
  // destroyed are dropped with it.
  QMetaObject::invokeMethod(
      app_, [app = app_, task = std::move(task)] { guarded("posted task", [&] { task(*app); }); },
      Qt::QueuedConnection);
}

void WindowPost::detach() {
  std::lock_guard lock(mutex_);
  app_ = nullptr;
}

App::App(QString api_key_arg, QString secret_key_arg, QString passphrase_arg, AppOptions options)
    : message_boxes_(options.message_boxes ? std::move(options.message_boxes)
                                           : std::make_shared<QtMessageBoxes>()),
      engine_factory_(options.engine_factory ? std::move(options.engine_factory)
                                             : EngineFactory(make_live_engine)),
      refresh_period_(options.refresh_period),
      post_(std::make_shared<WindowPost>(this)) {
  setWindowTitle(QStringLiteral("Korvane"));
  resize(1280, 600);
  setMinimumSize(1180, 560);
  set_colours(this, palette().color(QPalette::WindowText), kWindowBackground);

  config_data = load_config();
  auto_api = load_encrypted_api_config();
  const auto choose = [this](const QString& arg, std::string ApiCredentials::*field) {
    if (!arg.isEmpty()) return arg.toStdString();
    return auto_api ? (*auto_api).*field : std::string();
  };
  api_key = choose(api_key_arg, &ApiCredentials::api_key);
  secret_key = choose(secret_key_arg, &ApiCredentials::secret_key);
  passphrase = choose(passphrase_arg, &ApiCredentials::passphrase);

  init_styles();
  build_ui();
  load_images();
  fill_initial_values();
  refresh_api_status();
  update_pnl_label(0.0);
  schedule_pnl_refresh();
}

App::~App() { post_->detach(); }

void App::init_styles() {
  // Fusion stands in for the "clam" theme; without it the default style stays.
  if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
    QApplication::setStyle(fusion);
  }
  const QString ui = ui_family();
  qApp->setStyleSheet(QStringLiteral(
      "QPushButton { font-family: \"%1\"; font-size: 10pt; font-weight: normal; }"
      "QGroupBox { background-color: #ffffff; border: 1px solid #c8cdd3; border-radius: 3px;"
      " margin-top: 9px; font-family: \"%1\"; font-size: 10pt; font-weight: bold; }"
      "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
      " left: 8px; padding: 0 3px; background-color: #ffffff; }"
      "QLineEdit:read-only { background-color: #f1f3f5; }")
                          .arg(ui));
}

void App::build_ui() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(12, 10, 12, 10);
  outer->setSpacing(10);

  // Header: image, title block taking the extra width, image.
  auto* header = new QWidget;
  header->setObjectName(QStringLiteral("header"));
  auto* header_grid = new QGridLayout(header);
  header_grid->setContentsMargins(0, 0, 0, 0);
  header_grid->setHorizontalSpacing(10);
  header_grid->setColumnStretch(0, 0);
  header_grid->setColumnStretch(1, 1);
  header_grid->setColumnStretch(2, 0);

  const auto make_holder = [](QLabel*& label, const QString& name) {
    auto* holder = new QWidget;
    holder->setObjectName(name + QStringLiteral("_holder"));
    holder->setFixedSize(kImageHolderSize, kImageHolderSize);
    auto* box = new QVBoxLayout(holder);
    box->setContentsMargins(0, 0, 0, 0);
    label = new QLabel;
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    label->setContentsMargins(0, 0, 0, 0);
    box->addWidget(label);
    return holder;
  };
  header_grid->addWidget(make_holder(left_image_label, QStringLiteral("left_image_label")), 0, 0,
                         Qt::AlignLeft | Qt::AlignVCenter);

  auto* middle = new QWidget;
  auto* middle_box = new QVBoxLayout(middle);
  middle_box->setContentsMargins(0, 0, 0, 0);
  middle_box->setSpacing(0);
  title_label = make_label(QStringLiteral("Korvane Main Panel"), QStringLiteral("title_label"),
                           make_font(ui_family(), 18, true), kHeading, kWindowBackground);
  pnl_label = make_label(QStringLiteral("总盈利: 0.00 USDT"), QStringLiteral("pnl_label"),
                         make_font(ui_family(), 12, true), kHeading, kWindowBackground);
  top_status_label = make_label(QStringLiteral("系统状态：等待启动"),
                                QStringLiteral("top_status_label"), make_font(ui_family(), 10),
                                kWaitingStatus, kWindowBackground);
  middle_box->addSpacing(8);
  middle_box->addWidget(title_label, 0, Qt::AlignHCenter);
  middle_box->addSpacing(4);
  middle_box->addWidget(pnl_label, 0, Qt::AlignHCenter);
  middle_box->addSpacing(6);
  middle_box->addWidget(top_status_label, 0, Qt::AlignHCenter);
  middle_box->addStretch(1);
  header_grid->addWidget(middle, 0, 1);

  header_grid->addWidget(make_holder(right_image_label, QStringLiteral("right_image_label")), 0,
                         2, Qt::AlignRight | Qt::AlignVCenter);
  outer->addWidget(header);

  // Main row: fixed-width settings, the log taking the extra width, the position pane.
  main_frame_ = new QFrame;
  main_frame_->setObjectName(QStringLiteral("main_frame"));
  auto* main_box = new QHBoxLayout(main_frame_);
  main_box->setContentsMargins(0, 0, 0, 0);
  main_box->setSpacing(0);
  left_panel = new QWidget;
  left_panel->setObjectName(QStringLiteral("left_panel"));
  left_panel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  center_panel = new QWidget;
  center_panel->setObjectName(QStringLiteral("center_panel"));
  center_panel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  right_panel = new QWidget;
  right_panel->setObjectName(QStringLiteral("right_panel"));
  right_panel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  main_box->addWidget(left_panel, 0);
  main_box->addSpacing(12);
  main_box->addWidget(center_panel, 1);
  main_box->addSpacing(12);
  main_box->addWidget(right_panel, 0);
  outer->addWidget(main_frame_, 1);

  build_left_panel();
  build_center_panel();
  build_right_panel();
}

QPushButton* App::make_button(const QString& text, const char* name, const char* handler_name,
                              void (App::*handler)()) {
  auto* button = new QPushButton(text);
  button->setObjectName(QString::fromLatin1(name));
  connect(button, &QPushButton::clicked, this,
          [this, handler, handler_name] { guarded(handler_name, [&] { (this->*handler)(); }); });
  return button;
}

void App::build_left_panel() {
  auto* panel_box = new QVBoxLayout(left_panel);
  panel_box->setContentsMargins(0, 6, 0, 6);
  panel_box->setSpacing(12);

  // "账户与参数": captions and entries.
  auto* account = make_group(QStringLiteral("账户与参数"), QStringLiteral("account_frame"));
  auto* grid = new QGridLayout(account);
  grid->setContentsMargins(12, 12 + 6, 12, 12 + 6);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(12);
  grid->setColumnStretch(1, 1);

  const QFont entry_font = make_font(ui_family(), 10);
  const auto add_row = [&](int row, const QString& caption, QLineEdit*& entry,
                           const QString& name, bool read_only) {
    grid->addWidget(make_label(caption, {}, entry_font, Qt::black, kFrameBackground), row, 0,
                    Qt::AlignLeft | Qt::AlignVCenter);
    entry = new QLineEdit;
    entry->setObjectName(name);
    entry->setFont(entry_font);
    entry->setReadOnly(read_only);
    grid->addWidget(entry, row, 1);
  };
  add_row(0, QStringLiteral("API Key"), api_key_entry, QStringLiteral("api_key_entry"), true);
  add_row(1, QStringLiteral("Secret Key"), secret_key_entry, QStringLiteral("secret_key_entry"),
          true);
  add_row(2, QStringLiteral("Passphrase"), passphrase_entry, QStringLiteral("passphrase_entry"),
          true);
  api_source_label = make_label(QStringLiteral("API来源：检测中..."),
                                QStringLiteral("api_source_label"),
                                make_font(ui_family(), 10, true), QColor("blue"), kFrameBackground);
  grid->addWidget(api_source_label, 3, 0, 1, 2, Qt::AlignLeft | Qt::AlignVCenter);
  auto* separator = new QFrame;
  separator->setFrameShape(QFrame::HLine);
  separator->setFrameShadow(QFrame::Sunken);
  grid->addWidget(separator, 4, 0, 1, 2);
  add_row(5, QStringLiteral("Trade Symbol"), trade_symbols_entry,
          QStringLiteral("trade_symbols_entry"), false);
  add_row(6, QStringLiteral("Size(张数)"), sz_entry, QStringLiteral("sz_entry"), false);
  add_row(7, QStringLiteral("Leverage(杠杆)"), leverage_entry, QStringLiteral("leverage_entry"),
          false);
  panel_box->addWidget(account);

  // "操作区": buttons and links.
  auto* actions = make_group(QStringLiteral("操作区"), QStringLiteral("actions_frame"));
  auto* box = new QVBoxLayout(actions);
  box->setContentsMargins(12, 12, 12, 12);
  box->setSpacing(0);
  start_button = make_button(QStringLiteral("启动 Korvane"), "start_button", "start_trading",
                             &App::start_trading);
  stop_button = make_button(QStringLiteral("停止 Korvane"), "stop_button", "stop_trading",
                            &App::stop_trading);
  reload_api_button = make_button(QStringLiteral("重新读取加密 API"), "reload_api_button",
                                  "reload_encrypted_api", &App::reload_encrypted_api);
  const QFont link_font = make_font(ui_family(), 10, false, true);
  link_label = make_label(QStringLiteral("点击这里加入OKX"), QStringLiteral("link_label"),
                          link_font, QColor("blue"), kFrameBackground);
  tg_link_label = make_label(QStringLiteral("加入Korvane的TG群"), QStringLiteral("tg_link_label"),
                             link_font, QColor("blue"), kFrameBackground);
  for (QLabel* link : {link_label, tg_link_label}) {
    link->setCursor(Qt::PointingHandCursor);
    link->installEventFilter(this);
  }
  box->addSpacing(4);
  box->addWidget(start_button);
  box->addSpacing(8);
  box->addWidget(stop_button);
  box->addSpacing(8);
  box->addWidget(reload_api_button);
  box->addSpacing(4 + 10);
  box->addWidget(link_label, 0, Qt::AlignLeft);
  box->addSpacing(4 + 4);
  box->addWidget(tg_link_label, 0, Qt::AlignLeft);
  box->addSpacing(4);
  panel_box->addWidget(actions);
  panel_box->addStretch(1);
}

namespace {

// A labelled frame filling `panel` and holding one text area, as the log and position panes do.
SizedTextEdit* add_text_pane(QWidget* panel, const QString& title, const QString& frame_name,
                             const QString& area_name, int columns, int lines) {
  auto* panel_box = new QVBoxLayout(panel);
  panel_box->setContentsMargins(0, 6, 0, 6);
  auto* frame = make_group(title, frame_name);
  auto* box = new QVBoxLayout(frame);
  box->setContentsMargins(10, 10, 10, 10);
  auto* area = make_text_area(area_name, columns, lines);
  box->addWidget(area);
  panel_box->addWidget(frame);
  return area;
}

}  // namespace

void App::build_center_panel() {
  log_widget = add_text_pane(center_panel, QStringLiteral("日志输出"), QStringLiteral("log_frame"),
                             QStringLiteral("log_widget"), 72, 26);
}

void App::build_right_panel() {
  info_widget = add_text_pane(right_panel, QStringLiteral("持仓信息"),
                              QStringLiteral("position_frame"), QStringLiteral("info_widget"), 34,
                              18);
}

void App::load_image(QLabel* label, const QString& file, QImage& field) {
  field = load_header_image(file, kImageSize);
  set_colours(label, palette().color(QPalette::WindowText), kWindowBackground);
  if (field.isNull()) {
    label->setPixmap({});
    label->setFont(make_font(ui_family(), 10));
    label->setText(file);
    label->setMinimumWidth(
        qMin(kImageHolderSize, 10 * QFontMetrics(label->font()).horizontalAdvance(QLatin1Char('0'))));
    return;
  }
  label->setPixmap(QPixmap::fromImage(field));
}

void App::load_images() {
  // Each on its own: a failure of the first leaves the second alone.
  load_image(left_image_label, QStringLiteral("q2.png"), photo1);
  load_image(right_image_label, QStringLiteral("q3.jpg"), photo2);
}

nlohmann::json App::load_config() { return read_settings_file(CONFIG_FILE); }

void App::save_config() {
  write_settings_file(trade_symbols_entry->text(), sz_entry->text(), leverage_entry->text(),
                      CONFIG_FILE);
}

std::optional<ApiCredentials> App::load_encrypted_api_config() {
  const CredentialFileRead read = read_credential_file(PlaintextForm::Utf8Only, ENC_API_FILE);
  switch (read.status) {
    case CredentialFileRead::Status::Read:
      return read.credentials;
    case CredentialFileRead::Status::Failed:
      std::cout << "读取加密 API 配置失败: " << read.error << std::endl;
      return std::nullopt;
    case CredentialFileRead::Status::Absent:
      break;
  }
  return std::nullopt;
}

void App::fill_initial_values() {
  const QString read = QStringLiteral("已读取");
  const QString not_read = QStringLiteral("未读取");
  _set_entry_value(api_key_entry, mask_value(QString::fromStdString(api_key)));
  _set_entry_value(secret_key_entry, secret_key.empty() ? not_read : read);
  _set_entry_value(passphrase_entry, passphrase.empty() ? not_read : read);
  trade_symbols_entry->setText(
      settings_value(config_data, "trade_symbols", QStringLiteral("BTC-USDT-SWAP")));
  sz_entry->setText(settings_value(config_data, "sz", QStringLiteral("1")));
  leverage_entry->setText(settings_value(config_data, "leverage", QStringLiteral("20")));
}

void App::_set_entry_value(QLineEdit* entry, const QString& text) {
  entry->setReadOnly(false);
  entry->clear();
  entry->insert(text);
  entry->setReadOnly(true);
}

QString App::mask_value(const QString& value) const {
  // Counted in characters (code points), not UTF-16 units or bytes.
  const QList<uint> chars = value.toUcs4();
  if (chars.isEmpty()) return QStringLiteral("未读取");
  if (chars.size() < 8) return QStringLiteral("已读取");
  const auto part = [&](qsizetype from) {
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.constData() + from), 4);
  };
  return part(0) + QStringLiteral("****") + part(chars.size() - 4);
}

void App::refresh_api_status() {
  const bool complete = !api_key.empty() && !secret_key.empty() && !passphrase.empty();
  QString text;
  QColor colour;
  if (!complete) {
    text = QStringLiteral("API来源：未读取到 API");
    colour = QColor("red");
  } else if (auto_api) {
    text = QStringLiteral("API来源：已从启动程序自动读取");
    colour = QColor("green");
  } else {
    text = QStringLiteral("API来源：启动参数传入");
    colour = QColor("green");
  }
  api_source_label->setText(text);
  set_colours(api_source_label, colour, kFrameBackground);
}

void App::reload_encrypted_api() {
  auto_api = load_encrypted_api_config();
  // The command line no longer counts: what the file lacks stays empty.
  api_key = auto_api ? auto_api->api_key : std::string();
  secret_key = auto_api ? auto_api->secret_key : std::string();
  passphrase = auto_api ? auto_api->passphrase : std::string();
  fill_initial_values();
  refresh_api_status();
  if (!api_key.empty() && !secret_key.empty() && !passphrase.empty()) {
    message_boxes_->information(this, QStringLiteral("成功"),
                                QStringLiteral("已重新从启动程序读取 API 配置"));
  } else {
    message_boxes_->warning(
        this, QStringLiteral("提示"),
        QStringLiteral("未读取到加密 API，请确认 api_config.enc 是否存在且与本机绑定"));
  }
}

void App::set_status(const QString& text, const QColor& colour) {
  top_status_label->setText(text);
  set_colours(top_status_label, colour, kWindowBackground);
}

void App::start_trading() {
  const std::vector<std::string> symbols = parse_trade_symbols(trade_symbols_entry->text());
  const auto refuse = [this](const QString& text) {
    message_boxes_->error(this, QStringLiteral("错误"), text);
  };
  if (api_key.empty() || secret_key.empty() || passphrase.empty()) {
    return refuse(QStringLiteral("未读取到 API，请先在启动程序中保存 API 后再启动。"));
  }
  if (symbols.empty()) return refuse(QStringLiteral("请填写交易对"));
  const std::optional<double> sz = parse_size(sz_entry->text());
  if (!sz) return refuse(QStringLiteral("Size 必须是数字"));
  const std::optional<int> leverage = parse_leverage(leverage_entry->text());
  if (!leverage) return refuse(QStringLiteral("Leverage 必须是整数"));

  try {
    save_config();
  } catch (const std::exception& e) {
    // The desk has no console: without the box the press would seem ignored.
    std::cerr << "korvane: save_config: " << e.what() << std::endl;
    return refuse(QString::fromStdString(e.what()));
  }

  const bool start_was_enabled = start_button->isEnabled();
  const bool stop_was_enabled = stop_button->isEnabled();
  const QString status_was = top_status_label->text();
  const QColor status_colour_was = top_status_label->palette().color(QPalette::WindowText);
  start_button->setEnabled(false);
  stop_button->setEnabled(true);
  set_status(QStringLiteral("系统状态：Korvane 运行中"), QColor("green"));

  // Nothing runs unless both the engine and its thread came up: otherwise the window goes back
  // to what it showed before the press instead of claiming a run.
  const auto fail = [&](const std::string& what) {
    std::cerr << "korvane: start_trading: " << what << std::endl;
    start_button->setEnabled(start_was_enabled);
    stop_button->setEnabled(stop_was_enabled);
    set_status(status_was, status_colour_was);
    refuse(QString::fromStdString(what));
  };

  std::shared_ptr<KorvaneEngine> engine;
  std::optional<std::string> failure;
  // Construction talks to the exchange on this thread; the window is frozen meanwhile.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  try {
    EngineRequest request;
    request.credentials = {api_key, secret_key, passphrase};
    request.trade_symbols = symbols;
    request.sz = *sz;
    request.leverage = *leverage;
    request.log_callback = [post = post_](const std::string& message) {
      post->post(
          [text = QString::fromStdString(message)](App& app) { app.write_log_line(text); });
    };
    request.pnl_callback = [post = post_](double total) {
      post->post([total](App& app) { app.pnl_label->setText(pnl_text(total)); });
    };
    engine = engine_factory_(std::move(request));
    if (!engine) failure = "no engine was built";
  } catch (...) {
    failure = description_of(std::current_exception());
  }
  QApplication::restoreOverrideCursor();
  if (failure) return fail(*failure);

  std::thread thread;
  try {
    // The thread shares the engine, which lives until both it and the window let go.
    thread = std::thread([engine] {
      try {
        engine->start();
      } catch (const std::exception& e) {
        std::cerr << "korvane: engine loop: " << e.what() << std::endl;
      } catch (...) {
        std::cerr << "korvane: engine loop: unknown failure" << std::endl;
      }
    });
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  trader = engine;
  trader_thread = thread.get_id();
  thread.detach();

  schedule_position_refresh();
  append_log("Korvane 主程序已启动");
}

void App::stop_trading() {
  if (trader) trader->stop();
  start_button->setEnabled(true);
  stop_button->setEnabled(false);
  set_status(QStringLiteral("系统状态：已停止"), QColor("red"));
  append_log("正在停止 Korvane...");
}

void App::append_log(const std::string& message) {
  post_->post([text = QString::fromStdString(message)](App& app) { app.write_log_line(text); });
}

void App::write_log_line(const QString& message) {
  QTextCursor cursor(log_widget->document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(message + QLatin1Char('\n'));
  log_widget->verticalScrollBar()->setValue(log_widget->verticalScrollBar()->maximum());
}

void App::update_pnl_label(double total) {
  post_->post([total](App& app) { app.pnl_label->setText(pnl_text(total)); });
}

namespace {

// Cancels the recorded timer and records a new single-shot one.
void rearm(App* app, QPointer<QTimer>& job, std::chrono::milliseconds period,
           void (App::*work)(), const char* name) {
  if (job) {
    job->stop();
    job->deleteLater();
  }
  job = new QTimer(app);
  job->setSingleShot(true);
  QObject::connect(job, &QTimer::timeout, app, [app, work, name] {
    guarded(name, [&] { (app->*work)(); });
  });
  job->start(period);
}


}  // namespace

void App::schedule_position_refresh() {
  rearm(this, position_job, refresh_period_, &App::refresh_position, "position refresh");
}

void App::schedule_pnl_refresh() {
  rearm(this, pnl_job, refresh_period_, &App::refresh_pnl, "profit refresh");
}

void App::refresh_position() {
  // Lapses once it finds the engine stopped; the next start arms it again.
  const std::shared_ptr<KorvaneEngine> engine = trader;
  if (!engine || !engine->running()) return;
  try {
    write_position_pane(engine->get_position_data());
  } catch (...) {
    append_log("update_position_info error: " + description_of(std::current_exception()));
  }
  schedule_position_refresh();
}

void App::refresh_pnl() {
  const std::shared_ptr<KorvaneEngine> engine = trader;
  if (engine && engine->running()) {
    try {
      engine->get_pnl();
    } catch (...) {
      append_log("update_pnl error: " + description_of(std::current_exception()));
    }
  }
  schedule_pnl_refresh();
}

void App::write_position_pane(const std::optional<PositionSnapshot>& snapshot) {
  info_widget->clear();
  if (!snapshot) return;
  QTextCursor cursor(info_widget->document());
  cursor.movePosition(QTextCursor::End);
  for (const PositionEntry& entry : *snapshot) {
    cursor.insertText(QString::fromStdString(entry.label) + QStringLiteral(": ") +
                      QString::fromStdString(entry.value) + QLatin1Char('\n'));
  }
}

void App::on_close() {
  try {
    stop_trading();
  } catch (...) {
    // Closing goes on whatever the stop did.
  }
}

void App::closeEvent(QCloseEvent* event) {
  guarded("on_close", [&] { on_close(); });
  event->accept();
}

bool App::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (watched == link_label) {
      guarded("open_okx_link", [&] { open_okx_link(mouse); });
      return true;
    }
    if (watched == tg_link_label) {
      guarded("open_tg_link", [&] { open_tg_link(mouse); });
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void App::open_okx_link(QMouseEvent*) { QDesktopServices::openUrl(QUrl(QString::fromLatin1(OKX_SIGNUP_URL))); }

void App::open_tg_link(QMouseEvent*) { QDesktopServices::openUrl(QUrl(QString::fromLatin1(TG_GROUP_URL))); }

}  // namespace korvane
