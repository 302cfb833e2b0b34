#include "korvane/desk/app.h"

#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "korvane/desk/image_loader.h"
#include "korvane/desk/ladder_table.h"
#include "korvane/engine/okx_site.h"
#include "window_parts.h"

namespace korvane {

using namespace desk_window;
using ui::make_font;
using ui::set_colours;

namespace {

constexpr int kImageSize = 90;
constexpr int kImageHolderSize = 100;

}  // namespace

namespace desk_window {

QLabel* make_label(const QString& text, const QString& name, const QFont& font,
                   const QColor& colour, const QColor& background) {
  auto* label = new QLabel(text);
  if (!name.isEmpty()) label->setObjectName(name);
  label->setFont(font);
  set_colours(label, colour, background);
  return label;
}

}  // namespace desk_window

namespace {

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
  // The program writes these panes; Ctrl+Z must not take its lines back, and no undo history
  // grows with them.
  area->setUndoRedoEnabled(false);
  area->setFont(make_font(mono_family(), 10));
  area->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  return area;
}

QGroupBox* make_group(const QString& title, const QString& name) {
  auto* group = new QGroupBox(title);
  group->setObjectName(name);
  return group;
}

}  // namespace

void App::init_styles() { ui::apply_style(); }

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
  // The API key works only on its region's host; a host cannot be typed, so the signed credential
  // goes to none of the user's making.
  grid->addWidget(make_label(QStringLiteral("OKX 站点"), {}, entry_font, Qt::black, kFrameBackground),
                  8, 0, Qt::AlignLeft | Qt::AlignVCenter);
  okx_site_combo = new QComboBox;
  okx_site_combo->setObjectName(QStringLiteral("okx_site_combo"));
  okx_site_combo->setFont(entry_font);
  for (const OkxSite& site : okx_sites()) {
    okx_site_combo->addItem(QString::fromUtf8(site.label.data(), static_cast<int>(site.label.size())),
                            QString::fromLatin1(site.name.data(), static_cast<int>(site.name.size())));
  }
  grid->addWidget(okx_site_combo, 8, 1);
  demo_check = new QCheckBox(QStringLiteral("模拟盘 (Demo)"));
  demo_check->setObjectName(QStringLiteral("demo_check"));
  demo_check->setFont(entry_font);
  ui::fill_background(demo_check, kFrameBackground);
  connect(demo_check, &QCheckBox::toggled, this,
          [this] { guarded("update_window_title", [&] { update_window_title(); }); });
  grid->addWidget(demo_check, 9, 0, 1, 2, Qt::AlignLeft | Qt::AlignVCenter);
  // Under the demo box: the next start ignores what the journal holds of earlier ladders.
  start_fresh_check = new QCheckBox(QStringLiteral("忽略上次的梯子 (从头开始)"));
  start_fresh_check->setObjectName(QStringLiteral("start_fresh_check"));
  start_fresh_check->setFont(entry_font);
  ui::fill_background(start_fresh_check, kFrameBackground);
  grid->addWidget(start_fresh_check, 10, 0, 1, 2, Qt::AlignLeft | Qt::AlignVCenter);
  build_governor_rows(grid, entry_font);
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
  // "日志输出" holds two tabs: the log pane, shown first, and the ladder table.
  auto* panel_box = new QVBoxLayout(center_panel);
  panel_box->setContentsMargins(0, 6, 0, 6);
  auto* frame = make_group(QStringLiteral("日志输出"), QStringLiteral("log_frame"));
  auto* box = new QVBoxLayout(frame);
  box->setContentsMargins(10, 10, 10, 10);
  log_tabs = new QTabWidget;
  log_tabs->setObjectName(QStringLiteral("log_tabs"));
  log_widget = make_text_area(QStringLiteral("log_widget"), 72, 26);
  // Every line ends with a line break, so the last block is the empty one after it.
  log_widget->setMaximumBlockCount(LOG_PANE_LINES + 1);
  log_tabs->addTab(log_widget, QStringLiteral("日志"));
  ladder_table = new LadderTable;
  ladder_table->setObjectName(QStringLiteral("ladder_table"));
  ladder_table->setFont(make_font(ui_family(), 10));
  log_tabs->addTab(ladder_table, QStringLiteral("梯子"));
  box->addWidget(log_tabs);
  panel_box->addWidget(frame);
}

void App::build_right_panel() {
  info_widget = add_text_pane(right_panel, QStringLiteral("持仓信息"),
                              QStringLiteral("position_frame"), QStringLiteral("info_widget"), 34,
                              18);
}

void App::fit_height() {
  // The start and minimum heights grow to what the layout needs with the fonts in use, so no
  // entry is squeezed below its text; the widths stay.
  const int needed = layout()->minimumSize().height();
  setMinimumSize(minimumWidth(), qMax(560, needed));
  resize(width(), qMax(600, needed));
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

}  // namespace korvane
