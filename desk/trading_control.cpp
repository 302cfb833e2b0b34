#include "korvane/desk/app.h"

#include <exception>
#include <iostream>
#include <utility>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>

#include "korvane/desk/field_parsers.h"
#include "korvane/desk/settings.h"
#include "korvane/engine/journal_summary.h"
#include "korvane/engine/leverage.h"
#include "korvane/user_data/user_data_folder.h"
#include "window_parts.h"

namespace korvane {

using namespace desk_window;
using ui::set_colours;

std::shared_ptr<KorvaneEngine> make_live_engine(EngineRequest request) {
  EngineOptions options = std::move(request.options);
  options.log_dir = program_log_dir();  // empty from the build tree: logs beside the program
  return std::make_shared<KorvaneEngine>(
      std::move(request.credentials.api_key), std::move(request.credentials.secret_key),
      std::move(request.credentials.passphrase), std::move(request.trade_symbols), request.sz,
      request.leverage, std::move(request.log_callback), std::move(request.pnl_callback),
      std::move(options));
}

void App::show_status() {
  const StatusTone tone = session->status_tone();
  QColor colour = kWaitingStatus;
  if (tone == StatusTone::running) colour = QColor("green");
  if (tone == StatusTone::warning) colour = kWarningStatus;
  if (tone == StatusTone::stopped) colour = QColor("red");
  top_status_label->setText(session->status_text());
  set_colours(top_status_label, colour, kWindowBackground);
  // Before the first start both buttons are enabled, as construction left them.
  const SessionState state = session->state();
  if (state != SessionState::waiting) {
    start_button->setEnabled(state == SessionState::stopped);
    stop_button->setEnabled(state != SessionState::stopped);
  } else {
    start_button->setEnabled(true);
    stop_button->setEnabled(true);
  }
  demo_check->setEnabled(!session->trading());
  start_fresh_check->setEnabled(!session->trading());
  okx_site_combo->setEnabled(!session->trading());
}

void App::start_trading() {
  const std::vector<std::string> symbols = parse_trade_symbols(trade_symbols_entry->text());
  const auto refuse = [this](const QString& text) {
    message_boxes_->error(this, QStringLiteral("错误"), text);
  };
  if (!session->credentials().complete()) {
    return refuse(QStringLiteral("未读取到 API，请先在启动程序中保存 API 后再启动。"));
  }
  if (symbols.empty()) return refuse(QStringLiteral("请填写交易对"));
  const std::optional<double> sz = parse_size(sz_entry->text());
  if (!sz) return refuse(QStringLiteral("Size 必须是数字"));
  const LeverageReading leverage = parse_leverage(leverage_entry->text());
  if (!leverage.value) {
    if (!leverage.whole_number) return refuse(QStringLiteral("Leverage 必须是整数"));
    return refuse(QStringLiteral("Leverage 必须在 %1 到 %2 之间")
                      .arg(kMinLeverage)
                      .arg(kMaxLeverage));
  }

  const GovernorReading governor = read_governor_entries(governor_entries());
  if (!governor.settings) return refuse(governor.refusal);
  const bool fresh = start_fresh_check->isChecked();
  if (fresh && !confirm_fresh_start(symbols)) return;

  try {
    save_config();
  } catch (...) {
    // The desk has no console: without the box the press would seem ignored.
    const std::string what = what_of(std::current_exception());
    std::cerr << "korvane: save_config: " << what << std::endl;
    return refuse(ui::failure_text(QStringLiteral("无法保存 config.json"),
                                   QString::fromStdString(what)));
  }

  SessionStart settings;
  settings.trade_symbols = symbols;
  settings.sz = *sz;
  settings.leverage = *leverage.value;
  settings.demo = demo_check->isChecked();
  settings.start_fresh = fresh;
  settings.governor = *governor.settings;
  settings.okx_site = chosen_okx_site();
  session->start(settings);
  // One start: the next one resumes the ladders this one begins.
  start_fresh_check->setChecked(false);
}

bool App::confirm_fresh_start(const std::vector<std::string>& symbols) {
  QStringList lines;
  try {
    for (const OpenLadder& open : read_open_ladders(journal_path_, symbols)) {
      if (!open.anything()) continue;
      QStringList parts;
      if (open.step > 0) {
        parts << QStringLiteral("本轮 档位 %1%2 留在交易所，不再由阶梯管理")
                     .arg(open.step)
                     .arg(open.cycle_contracts.empty()
                              ? QString()
                              : QStringLiteral(" (买入 %1 张)")
                                    .arg(QString::fromStdString(open.cycle_contracts)));
      }
      if (open.pending_orders > 0)
        parts << QStringLiteral("未决订单 %1 笔 (先向交易所查询，已成交的计入后一并放弃)")
                     .arg(open.pending_orders);
      if (open.waiting_hand_offs > 0)
        parts << QStringLiteral("等待中的止盈单 %1 单 %2 张 (留在交易所)")
                     .arg(open.waiting_hand_offs)
                     .arg(QString::fromStdString(open.hand_off_contracts));
      if (!open.hold_reason.empty())
        parts << QStringLiteral("解除暂停 (%1)").arg(QString::fromStdString(open.hold_reason));
      lines << QString::fromStdString(open.inst_id) + QStringLiteral(": ") +
                   parts.join(QStringLiteral("；"));
    }
  } catch (const std::exception& e) {
    lines << QStringLiteral("交易日志无法读取: ") + QString::fromStdString(e.what());
  }
  if (lines.isEmpty()) lines << QStringLiteral("交易日志中这些交易对没有未结束的梯子");
  const QString question =
      QStringLiteral("从头开始将放弃交易日志中的梯子，每个交易对从状态0开始：\n") +
      lines.join(QLatin1Char('\n')) + QStringLiteral("\n只用于这一次启动。确定从头开始吗？");
  return message_boxes_->question(this, QStringLiteral("从头开始"), question);
}

void App::show_start_failure(const QString& description) {
  message_boxes_->error(this, QStringLiteral("错误"),
                        ui::failure_text(QStringLiteral("无法启动 Korvane"), description));
}

void App::stop_trading() { session->stop(); }

void App::append_log(const std::string& message) { session->append_log(message); }

void App::write_log_lines(const QStringList& lines) {
  if (lines.empty()) return;
  QString text;
  for (const QString& line : lines) {
    text += line;
    text += QLatin1Char('\n');
  }
  QTextCursor cursor(log_widget->document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(text);
  log_widget->verticalScrollBar()->setValue(log_widget->verticalScrollBar()->maximum());
}

void App::update_pnl_label(double total) { pnl_label->setText(pnl_text(total)); }

void App::write_position_pane(const PositionSnapshot& snapshot) {
  info_widget->clear();
  QTextCursor cursor(info_widget->document());
  cursor.movePosition(QTextCursor::End);
  for (const PositionEntry& entry : snapshot) {
    cursor.insertText(QString::fromStdString(entry.label) + QStringLiteral(": ") +
                      QString::fromStdString(entry.value) + QLatin1Char('\n'));
  }
}

}  // namespace korvane
