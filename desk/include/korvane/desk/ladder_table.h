#pragma once

#include <array>
#include <memory>
#include <vector>

#include <QAbstractTableModel>
#include <QColor>
#include <QSortFilterProxyModel>
#include <QString>
#include <QTableView>
#include <QVariant>

#include "korvane/engine/ladder_view.h"

class QMenu;

namespace korvane {

// The ladder table's columns, in display order.
enum class LadderColumn {
  inst_id,      // 交易对
  mode,         // 模式
  rung,         // 档位
  contracts,    // 持仓
  cost,         // 成本
  last_price,   // 现价
  next,         // 下一档
  take_profit,  // 止盈
  hand_offs,    // 挂单
  pnl,          // 浮动盈亏
};
inline constexpr int kLadderColumns = 10;

// A row closer than this (in percent of the last price) to its next buy is marked.
inline constexpr double kNearNextBuyPct = 0.5;

// What a row's colour says.
enum class LadderTone { plain, paused, near_next_buy };
LadderTone ladder_tone(const LadderView& row);

// The rows as the engine reports them, one per instrument. Display texts are made once per
// change; the sort role gives numbers for the numeric columns (none where the cell is empty).
class LadderTableModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  static constexpr int kSortRole = Qt::UserRole;

  explicit LadderTableModel(QObject* parent = nullptr);

  // The engine's newest rows. The same instruments in the same order change only the cells that
  // differ, so a selection, an open menu and the sort stay where they are (true); other
  // instruments replace the rows (false).
  bool set_rows(std::vector<LadderView> rows);
  const std::vector<LadderView>& rows() const { return views_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

 private:
  struct Cells {
    std::array<QString, kLadderColumns> text;
    std::array<QVariant, kLadderColumns> key;
    LadderTone tone = LadderTone::plain;
    bool operator==(const Cells&) const = default;
  };
  static Cells cells_of(const LadderView& row);

  std::vector<LadderView> views_;
  std::vector<Cells> cells_;
};

// Sorts by the model's sort role: numbers as numbers, text as text, and empty cells after the
// others in either order.
class LadderSortProxy : public QSortFilterProxyModel {
  Q_OBJECT
 public:
  using QSortFilterProxyModel::QSortFilterProxyModel;

 protected:
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};

// The "梯子" tab: the table, sortable by any column, and each row's menu (the mode, "立即平仓").
// It asks nothing of the engine itself; its owner connects the two requests.
class LadderTable : public QTableView {
  Q_OBJECT
 public:
  explicit LadderTable(QWidget* parent = nullptr);

  void set_rows(std::vector<LadderView> rows);
  // Whether the menu's actions may be used (an engine is running).
  void set_actions_enabled(bool enabled);

  LadderTableModel* ladder_model() const { return model_; }
  // The instrument's row as the engine reported it, at the row shown at `view_row`.
  const LadderView* row_at(int view_row) const;
  // The menu of the row shown at `view_row` (null for no row): "正常", "只平不开", "暂停" (the
  // current mode checked) and "立即平仓" (only while the cycle holds something and the
  // instrument is not paused).
  std::unique_ptr<QMenu> row_menu(int view_row);

 signals:
  void mode_requested(const QString& inst_id, korvane::LadderMode mode);
  void close_requested(const korvane::LadderView& row);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  LadderTableModel* model_;
  LadderSortProxy* proxy_;
  bool actions_enabled_ = false;
  std::array<qsizetype, kLadderColumns> widest_{};  // characters of each column's widest text
};

}  // namespace korvane

Q_DECLARE_METATYPE(korvane::LadderView)
