#include "korvane/desk/app.h"

#include <iostream>
#include <thread>
#include <utility>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>

#include "korvane/desk/field_parsers.h"
#include "korvane/desk/settings.h"
#include "korvane/user_data/user_data_folder.h"
#include "window_parts.h"

namespace korvane {

using namespace desk_window;
using ui::set_colours;

std::shared_ptr<KorvaneEngine> make_live_engine(EngineRequest request) {
  EngineOptions options;
  options.demo = request.demo;
  options.governor = request.governor;
  options.log_dir = program_log_dir();  // empty from the build tree: logs beside the program
  return std::make_shared<KorvaneEngine>(
      std::move(request.credentials.api_key), std::move(request.credentials.secret_key),
      std::move(request.credentials.passphrase), std::move(request.trade_symbols), request.sz,
      request.leverage, std::move(request.log_callback), std::move(request.pnl_callback),
      std::move(options));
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
  const ApiCredentials credentials{api_key, secret_key, passphrase};
  if (!credentials.complete()) {
    return refuse(QStringLiteral("未读取到 API，请先在启动程序中保存 API 后再启动。"));
  }
  if (symbols.empty()) return refuse(QStringLiteral("请填写交易对"));
  const std::optional<double> sz = parse_size(sz_entry->text());
  if (!sz) return refuse(QStringLiteral("Size 必须是数字"));
  const std::optional<int> leverage = parse_leverage(leverage_entry->text());
  if (!leverage) return refuse(QStringLiteral("Leverage 必须是整数"));

  try {
    save_config();
  } catch (...) {
    // The desk has no console: without the box the press would seem ignored.
    const std::string what = what_of(std::current_exception());
    std::cerr << "korvane: save_config: " << what << std::endl;
    return refuse(ui::failure_text(QStringLiteral("无法保存 config.json"),
                                   QString::fromStdString(what)));
  }

  const ControlState before{start_button->isEnabled(), stop_button->isEnabled(),
                            top_status_label->text(),
                            top_status_label->palette().color(QPalette::WindowText)};
  EngineRequest request;
  request.credentials = credentials;
  request.trade_symbols = symbols;
  request.sz = *sz;
  request.leverage = *leverage;
  request.demo = demo_check->isChecked();
  request.governor = settings_governor(config_data);
  request.log_callback = [post = post_](const std::string& message) {
    post->post_log_line(message);
  };
  request.pnl_callback = [post = post_](double total) {
    post->post([total](App& app) { app.pnl_label->setText(pnl_text(total)); });
  };

  // Construction talks to the exchange, so it runs on a worker and the window stays live. Stop
  // can be pressed meanwhile: it withdraws the build's number and the engine is discarded.
  const std::uint64_t build = ++last_build_;
  pending_build = build;
  start_button->setEnabled(false);
  stop_button->setEnabled(true);
  demo_check->setEnabled(false);
  set_status(QStringLiteral("系统状态：正在连接 OKX..."), kWaitingStatus);
  struct Built {
    std::shared_ptr<KorvaneEngine> engine;
    std::optional<std::string> failure;
  };
  off_window(
      post_,
      [factory = engine_factory_, request = std::move(request)]() mutable {
        std::shared_ptr<KorvaneEngine> engine = factory(std::move(request));
        if (!engine) return Built{nullptr, "no engine was built"};
        return Built{std::move(engine), std::nullopt};
      },
      [](std::string what) { return Built{nullptr, std::move(what)}; },
      // After the window is gone this does nothing and the engine ends, never started.
      [build, before](App& app, Built built) {
        app.on_engine_built(build, std::move(built.engine), std::move(built.failure), before);
      });
}

void App::restore_controls(const ControlState& state) {
  start_button->setEnabled(state.start_enabled);
  stop_button->setEnabled(state.stop_enabled);
  set_status(state.status, state.status_colour);
  demo_check->setEnabled(true);
}

void App::on_engine_built(std::uint64_t build, std::shared_ptr<KorvaneEngine> engine,
                          std::optional<std::string> failure, const ControlState& before) {
  if (build != pending_build) {
    // Stopped while it was being built, or a later start replaced it: it never runs.
    if (engine) engine->stop();
    if (failure) std::cerr << "korvane: start_trading: " << *failure << std::endl;
    return;
  }
  pending_build = 0;
  if (failure) {
    // Nothing runs unless the engine came up: the window goes back to what it showed before
    // the press instead of claiming a run.
    std::cerr << "korvane: start_trading: " << *failure << std::endl;
    restore_controls(before);
    message_boxes_->error(this, QStringLiteral("错误"),
                          ui::failure_text(QStringLiteral("无法启动 Korvane"),
                                           QString::fromStdString(*failure)));
    return;
  }
  run_engine(std::move(engine), before);
}

void App::run_engine(std::shared_ptr<KorvaneEngine> engine, const ControlState& before) {
  std::thread thread;
  try {
    // The thread shares the engine, which lives until both it and the window let go.
    thread = std::thread([engine] {
      try {
        engine->start();
      } catch (...) {
        std::cerr << "korvane: engine loop: " << what_of(std::current_exception()) << std::endl;
      }
    });
  } catch (...) {
    const std::string what = what_of(std::current_exception());
    std::cerr << "korvane: start_trading: " << what << std::endl;
    restore_controls(before);
    message_boxes_->error(this, QStringLiteral("错误"),
                          ui::failure_text(QStringLiteral("无法启动 Korvane"),
                                           QString::fromStdString(what)));
    return;
  }
  trader = std::move(engine);
  trader_thread = thread.get_id();
  thread.detach();
  set_status(demo_check->isChecked() ? QStringLiteral("系统状态：Korvane 模拟盘运行中")
                                     : QStringLiteral("系统状态：Korvane 运行中"),
             QColor("green"));
  schedule_position_refresh();
  append_log("Korvane 主程序已启动");
}

void App::stop_trading() {
  if (trader) trader->stop();
  pending_build = 0;  // an engine still being built is discarded when it arrives
  start_button->setEnabled(true);
  stop_button->setEnabled(false);
  demo_check->setEnabled(true);
  set_status(QStringLiteral("系统状态：已停止"), QColor("red"));
  append_log("正在停止 Korvane...");
}

void App::append_log(const std::string& message) { post_->post_log_line(message); }

void App::write_log_lines(const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  QString text;
  for (const std::string& line : lines) {
    text += QString::fromStdString(line);
    text += QLatin1Char('\n');
  }
  QTextCursor cursor(log_widget->document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(text);
  log_widget->verticalScrollBar()->setValue(log_widget->verticalScrollBar()->maximum());
}

void App::update_pnl_label(double total) {
  post_->post([total](App& app) { app.pnl_label->setText(pnl_text(total)); });
}

}  // namespace korvane
