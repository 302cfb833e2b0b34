// The ladder table's side of the window: its rows from the session, its menu's requests to the
// running engine.
#include <QPushButton>

#include "korvane/desk/app.h"
#include "korvane/desk/ladder_table.h"
#include "korvane/engine/number_text.h"
#include "window_parts.h"

namespace korvane {

using namespace desk_window;

void App::connect_ladder_table() {
  connect(session, &TradingSession::ladder_rows, this,
          [this](const std::vector<LadderView>& rows) {
            guarded("ladder rows", [&] { ladder_table->set_rows(rows); });
          });
  connect(session, &TradingSession::status_changed, this, [this] {
    ladder_table->set_actions_enabled(session->state() == SessionState::running);
  });
  connect(ladder_table, &LadderTable::mode_requested, this,
          [this](const QString& inst_id, LadderMode mode) {
            guarded("set_ladder_mode", [&] { set_ladder_mode(inst_id, mode); });
          });
  connect(ladder_table, &LadderTable::close_requested, this, [this](const LadderView& row) {
    guarded("close_ladder_now", [&] { close_ladder_now(row); });
  });
}

void App::set_ladder_mode(const QString& inst_id, LadderMode mode) {
  if (!session->set_ladder_mode(inst_id.toStdString(), mode)) {
    message_boxes_->warning(this, QStringLiteral("提示"),
                            QStringLiteral("Korvane 未运行，无法设置 %1 的模式").arg(inst_id));
  }
}

void App::close_ladder_now(const LadderView& row) {
  const QString inst_id = QString::fromStdString(row.inst_id);
  const QString contracts = QString::fromStdString(number_text(row.contracts));
  const QString price = row.last_price ? QString::fromStdString(number_text(*row.last_price))
                                       : QStringLiteral("未知");
  const QString question =
      QStringLiteral("确定立即平仓 %1 吗？\n数量: %2 张 (档位 %3)\n预估价格: %4 (现价，按市价卖出)")
          .arg(inst_id, contracts, QString::number(row.rung), price);
  if (!message_boxes_->question(this, QStringLiteral("立即平仓"), question)) return;
  if (!session->close_ladder_now(row.inst_id)) {
    message_boxes_->warning(this, QStringLiteral("提示"),
                            QStringLiteral("Korvane 未运行，无法平仓 %1").arg(inst_id));
  }
}

}  // namespace korvane
