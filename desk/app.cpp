#include "korvane/desk/app.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QLabel>
#include <QMouseEvent>
#include <QUrl>

#include "window_parts.h"

namespace korvane {

using namespace desk_window;
using ui::set_colours;

App::App(QString api_key_arg, QString secret_key_arg, QString passphrase_arg, AppOptions options)
    : message_boxes_(options.message_boxes ? std::move(options.message_boxes)
                                           : std::make_shared<ui::QtMessageBoxes>()) {
  SessionOptions session_options;
  session_options.engine_factory =
      options.engine_factory ? std::move(options.engine_factory) : EngineFactory(make_live_engine);
  session_options.timers = std::move(options.timers);
  session_options.refresh_period = options.refresh_period;
  session_options.close_grace = options.close_grace;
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
  connect(session, &TradingSession::shut_down_done, this, [this] {
    close_ready_ = true;
    close();
  });

  update_pnl_label(0.0);
  session->schedule_pnl_refresh();
}

App::~App() {
  // The session first, so nothing it reports reaches a window half taken down.
  delete session;
  session = nullptr;
}

void App::on_close() {
  try {
    stop_trading();
  } catch (...) {
    // Closing goes on whatever the stop did.
  }
}

void App::closeEvent(QCloseEvent* event) {
  if (close_ready_) {
    event->accept();
    return;
  }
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
