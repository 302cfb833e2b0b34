#include "korvane/desk/app.h"

#include <algorithm>
#include <iterator>

#include <QCloseEvent>
#include <QDesktopServices>
#include <QLabel>
#include <QMouseEvent>
#include <QUrl>

#include "window_parts.h"

namespace korvane {

using namespace desk_window;
using ui::set_colours;

namespace {

// Lines one drain writes at most.
constexpr std::size_t kLogBatch = 2000;

}  // namespace

void WindowPost::post(std::function<void(App&)> task) {
  std::lock_guard lock(mutex_);
  if (app_ == nullptr) return;
  // Queued events to one receiver run in posting order; those still queued when the window is
  // destroyed are dropped with it.
  QMetaObject::invokeMethod(
      app_, [app = app_, task = std::move(task)] { guarded("posted task", [&] { task(*app); }); },
      Qt::QueuedConnection);
}

void WindowPost::post_log_line(std::string line) {
  std::lock_guard lock(mutex_);
  if (app_ == nullptr) return;
  log_lines_.push_back(std::move(line));
  if (log_lines_.size() == 1) post_log_drain();  // otherwise a drain is already on its way
}

void WindowPost::post_log_drain() {
  // Lines keep their order among themselves; each drain writes at most one batch, so a flood
  // never keeps the window from its other events for long.
  QMetaObject::invokeMethod(
      app_,
      [this, app = app_] {
        std::vector<std::string> lines;
        {
          std::lock_guard drain_lock(mutex_);
          // Lines older than the pane keeps would only be trimmed again.
          const std::size_t keep = static_cast<std::size_t>(LOG_PANE_LINES);
          if (log_lines_.size() > keep) {
            log_lines_.erase(log_lines_.begin(),
                             log_lines_.end() - static_cast<std::ptrdiff_t>(keep));
          }
          const std::size_t n = std::min(kLogBatch, log_lines_.size());
          lines.assign(std::make_move_iterator(log_lines_.begin()),
                       std::make_move_iterator(log_lines_.begin() + static_cast<std::ptrdiff_t>(n)));
          log_lines_.erase(log_lines_.begin(), log_lines_.begin() + static_cast<std::ptrdiff_t>(n));
          if (!log_lines_.empty() && app_ != nullptr) post_log_drain();
        }
        guarded("log lines", [&] { app->write_log_lines(lines); });
      },
      Qt::QueuedConnection);
}

void WindowPost::detach() {
  std::lock_guard lock(mutex_);
  app_ = nullptr;
}

App::App(QString api_key_arg, QString secret_key_arg, QString passphrase_arg, AppOptions options)
    : message_boxes_(options.message_boxes ? std::move(options.message_boxes)
                                           : std::make_shared<ui::QtMessageBoxes>()),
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
  fit_height();
  update_pnl_label(0.0);
  schedule_pnl_refresh();
}

App::~App() { post_->detach(); }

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
