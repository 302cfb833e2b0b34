#include "korvane/desk/app.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QUrl>

#include "korvane/engine/okx_site.h"
#include "window_parts.h"

namespace korvane {

using namespace desk_window;
using ui::set_colours;

App::App(QString api_key_arg, QString secret_key_arg, QString passphrase_arg, AppOptions options)
    : message_boxes_(options.message_boxes ? std::move(options.message_boxes)
                                           : std::make_shared<ui::QtMessageBoxes>()),
      journal_path_(options.journal_path) {
  SessionOptions session_options;
  session_options.engine_factory =
      options.engine_factory ? std::move(options.engine_factory) : EngineFactory(make_live_engine);
  session_options.timers = std::move(options.timers);
  session_options.refresh_period = options.refresh_period;
  session_options.close_grace = options.close_grace;
  session_options.journal_path = options.journal_path;
  session_options.log_backlog = static_cast<std::size_t>(LOG_PANE_LINES);
  session = new TradingSession(std::move(session_options), this);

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
  session->set_credentials({choose(api_key_arg, &ApiCredentials::api_key),
                            choose(secret_key_arg, &ApiCredentials::secret_key),
                            choose(passphrase_arg, &ApiCredentials::passphrase)});

  init_styles();
  build_ui();
  load_images();
  fill_initial_values();
  refresh_api_status();
  // Before the height is fitted: its button joins the "操作区" frame.
  alerts = new AlertDesk(this, session, message_boxes_, std::move(options.alerts));
  fit_height();

  connect(session, &TradingSession::log_lines, this,
          [this](const QStringList& lines) { write_log_lines(lines); });
  connect(session, &TradingSession::profit, this, [this](double total) { update_pnl_label(total); });
  connect(session, &TradingSession::status_changed, this,
          [this] { guarded("status", [&] { show_status(); }); });
  connect(session, &TradingSession::position, this,
          [this](const PositionSnapshot& snapshot) { write_position_pane(snapshot); });
  connect(session, &TradingSession::start_failed, this,
          [this](const QString& description) { show_start_failure(description); });
  connect_ladder_table();
  connect(session, &TradingSession::shut_down_done, this, [this] {
    close_ready_ = true;
    close();
  });

  // A developer's test exchange: said at once, whether it is taken or refused.
  if (const auto override_value = okx_base_url_override())
    session->append_log(okx_endpoint(default_okx_site(), override_value).line);

  update_pnl_label(0.0);
  session->schedule_pnl_refresh();
}

App::~App() {
  // The alerts before the session, whose log their threads write to; the session next, so
  // nothing it reports reaches a window half taken down.
  delete alerts;
  alerts = nullptr;
  delete session;
  session = nullptr;
}

bool App::on_close() {
  if (session->shutting_down()) return false;  // already on its way out
  if (session->trading() &&
      !message_boxes_->question(this, QStringLiteral("提示"),
                                QStringLiteral("Korvane 正在运行，确定要退出吗？"))) {
    return false;
  }
  if (session->shut_down()) return true;
  // The window stays live until the session says the loops have ended (their closing lines are
  // in the log file) or the grace has passed; then shut_down_done closes it.
  start_button->setEnabled(false);
  stop_button->setEnabled(false);
  return false;
}

void App::closeEvent(QCloseEvent* event) {
  bool close_now = true;  // a close that fails on its way still closes
  if (!close_ready_) guarded("on_close", [&] { close_now = on_close(); });
  if (close_now) {
    event->accept();
  } else {
    event->ignore();
  }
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
