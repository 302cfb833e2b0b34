#include "korvane/desk/ladder_table.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include <QActionGroup>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>

#include "korvane/engine/decimal_text.h"
#include "korvane/engine/instrument_rules.h"
#include "korvane/engine/number_text.h"

namespace korvane {

namespace {

const QColor kPausedBackground{"#e9ecef"};
const QColor kPausedText{"#6c757d"};
const QColor kNearBuyBackground{"#ffe8cc"};

constexpr const char* kHeaders[kLadderColumns] = {"交易对", "模式", "档位", "持仓", "成本",
                                                 "现价", "下一档", "止盈", "挂单", "浮动盈亏"};

constexpr std::size_t col(LadderColumn c) { return static_cast<std::size_t>(c); }

QString from_std(const std::string& text) { return QString::fromStdString(text); }

// Which way a price goes onto the grid: a buy fires at or below its trigger, so the row shows the
// highest grid price at which it fires; a take-profit the lowest at which it sells.
enum class Grid { nearest, down, up };

double on_grid(double value, const std::string& tick_sz, Grid grid) {
  const auto step = parse_candle_decimal(tick_sz);
  if (!step || !(*step > 0) || !std::isfinite(value)) return value;
  try {
    if (grid == Grid::nearest) return round_to_tick(value, tick_sz);
    const double q = value / *step;
    // A trigger that lies on the grid but just off it in binary stays on its own tick.
    const double slack = 1e-9 * std::max(1.0, std::abs(q));
    const double k = grid == Grid::down ? std::floor(q + slack) : std::ceil(q - slack);
    return round_to_tick(k * *step, tick_sz);
  } catch (...) {
    return value;  // a tick the grid arithmetic cannot read: the exact figure
  }
}

QString price_text(double value, const std::string& tick_sz, Grid grid) {
  return from_std(number_text(tick_sz.empty() ? value : on_grid(value, tick_sz, grid)));
}

// Fixed decimals, no "-" on a figure that rounds to zero.
QString fixed_text(double value, int decimals) {
  char buffer[64];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  QString text = ec == std::errc() ? QString::fromLatin1(buffer, static_cast<int>(end - buffer))
                                   : QString::number(value, 'f', decimals);
  if (text.startsWith(QLatin1Char('-')) && text.count(QLatin1Char('0')) == text.size() - 2)
    text.remove(0, 1);
  return text;
}

QString percent_text(double pct) {
  QString text = fixed_text(pct, 2);
  if (pct > 0 && !text.startsWith(QLatin1Char('-')) && text != QStringLiteral("0.00"))
    text.prepend(QLatin1Char('+'));
  return text + QLatin1Char('%');
}

QString contracts_text(double contracts) {
  // The whole number 0 is a fallback figure: "0", as the log writes one.
  return contracts == 0 ? QStringLiteral("0") : from_std(number_text(contracts));
}

QString next_label(LadderActionKind kind) {
  switch (kind) {
    case LadderActionKind::buy1:
      return QStringLiteral("开多1");
    case LadderActionKind::buy2:
      return QStringLiteral("开多2");
    case LadderActionKind::buy3:
      return QStringLiteral("开多3");
    case LadderActionKind::hand_off:
      return QStringLiteral("挂单");
    default:
      break;
  }
  return {};
}

QVariant number_key(const std::optional<double>& value) {
  return value ? QVariant(*value) : QVariant();
}

}  // namespace

LadderTone ladder_tone(const LadderView& row) {
  if (row.mode.mode == LadderMode::paused) return LadderTone::paused;
  // Only a buy the engine may send counts: "只平不开" sends none.
  if (row.mode.mode == LadderMode::normal && row.next_action && is_buy(*row.next_action) &&
      row.next_distance_pct && *row.next_distance_pct >= -kNearNextBuyPct - 1e-9)
    return LadderTone::near_next_buy;
  return LadderTone::plain;
}

LadderTableModel::LadderTableModel(QObject* parent) : QAbstractTableModel(parent) {}

LadderTableModel::Cells LadderTableModel::cells_of(const LadderView& row) {
  Cells c;
  const auto set = [&](LadderColumn column, QString text, QVariant key) {
    c.text[col(column)] = std::move(text);
    c.key[col(column)] = std::move(key);
  };
  set(LadderColumn::inst_id, from_std(row.inst_id), from_std(row.inst_id));

  QString mode = QString::fromUtf8(ladder_mode_text(row.mode.mode));
  if (!row.mode.reason.empty()) mode += QStringLiteral(" (") + from_std(row.mode.reason) + ")";
  set(LadderColumn::mode, mode, static_cast<int>(row.mode.mode));

  set(LadderColumn::rung, QString::number(row.rung), row.rung);
  set(LadderColumn::contracts, contracts_text(row.contracts), row.contracts);
  set(LadderColumn::cost, row.cost ? price_text(*row.cost, row.tick_sz, Grid::nearest) : QString(),
      number_key(row.cost));
  set(LadderColumn::last_price,
      row.last_price ? from_std(number_text(*row.last_price)) : QString(),
      number_key(row.last_price));

  QString next;
  if (row.next_action && row.next_price) {
    next = next_label(*row.next_action) + QLatin1Char(' ') +
           price_text(*row.next_price, row.tick_sz, Grid::down);
    if (row.next_distance_pct) next += QStringLiteral(" (") + percent_text(*row.next_distance_pct) + ")";
  }
  set(LadderColumn::next, next, number_key(row.next_distance_pct));

  QString take_profit;
  if (row.take_profit_price) {
    take_profit = price_text(*row.take_profit_price, row.tick_sz, Grid::up);
    if (row.take_profit_distance_pct)
      take_profit += QStringLiteral(" (") + percent_text(*row.take_profit_distance_pct) + ")";
  }
  set(LadderColumn::take_profit, take_profit, number_key(row.take_profit_distance_pct));

  QString hand_offs;
  if (row.hand_offs > 0) {
    hand_offs = QString::number(row.hand_offs) + QStringLiteral(" 单 ") +
                contracts_text(row.hand_off_contracts) + QStringLiteral(" 张");
  }
  set(LadderColumn::hand_offs, hand_offs,
      row.hand_offs > 0 ? QVariant(row.hand_off_contracts) : QVariant());

  set(LadderColumn::pnl, row.unrealized_pnl ? fixed_text(*row.unrealized_pnl, 2) : QString(),
      number_key(row.unrealized_pnl));
  c.tone = ladder_tone(row);
  return c;
}

bool LadderTableModel::set_rows(std::vector<LadderView> rows) {
  const bool same_instruments =
      rows.size() == views_.size() &&
      std::equal(rows.begin(), rows.end(), views_.begin(),
                 [](const LadderView& a, const LadderView& b) { return a.inst_id == b.inst_id; });
  if (!same_instruments) {
    beginResetModel();
    cells_.clear();
    cells_.reserve(rows.size());
    for (const LadderView& row : rows) cells_.push_back(cells_of(row));
    views_ = std::move(rows);
    endResetModel();
    return false;
  }
  views_ = std::move(rows);
  // One signal for the span of changed rows: the sort runs once per update, not once per row.
  int first = -1;
  int last = -1;
  for (std::size_t i = 0; i < views_.size(); ++i) {
    Cells cells = cells_of(views_[i]);
    if (cells == cells_[i]) continue;
    cells_[i] = std::move(cells);
    if (first < 0) first = static_cast<int>(i);
    last = static_cast<int>(i);
  }
  if (first >= 0) emit dataChanged(index(first, 0), index(last, kLadderColumns - 1));
  return true;
}

int LadderTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(cells_.size());
}

int LadderTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kLadderColumns;
}

QVariant LadderTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= kLadderColumns) return {};
  const Cells& c = cells_[static_cast<std::size_t>(index.row())];
  const auto column = static_cast<std::size_t>(index.column());
  switch (role) {
    case Qt::DisplayRole:
      return c.text[column];
    case kSortRole:
      return c.key[column];
    case Qt::TextAlignmentRole:
      if (column == col(LadderColumn::inst_id) || column == col(LadderColumn::mode))
        return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
      return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    case Qt::BackgroundRole:
      if (c.tone == LadderTone::paused) return kPausedBackground;
      if (c.tone == LadderTone::near_next_buy) return kNearBuyBackground;
      return {};
    case Qt::ForegroundRole:
      if (c.tone == LadderTone::paused) return kPausedText;
      return {};
    default:
      return {};
  }
}

QVariant LadderTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
      section >= kLadderColumns)
    return {};
  return QString::fromUtf8(kHeaders[section]);
}

bool LadderSortProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  const QVariant a = left.data(LadderTableModel::kSortRole);
  const QVariant b = right.data(LadderTableModel::kSortRole);
  if (!a.isValid() || !b.isValid()) {
    if (a.isValid() == b.isValid()) return false;
    // Descending order reverses the comparison; empty cells stay at the bottom all the same.
    const bool ascending = sortOrder() == Qt::AscendingOrder;
    return ascending ? a.isValid() : !a.isValid();
  }
  if (a.typeId() == QMetaType::QString || b.typeId() == QMetaType::QString)
    return a.toString() < b.toString();
  return a.toDouble() < b.toDouble();
}

LadderTable::LadderTable(QWidget* parent)
    : QTableView(parent), model_(new LadderTableModel(this)), proxy_(new LadderSortProxy(this)) {
  proxy_->setSourceModel(model_);
  proxy_->setSortRole(LadderTableModel::kSortRole);
  proxy_->setDynamicSortFilter(true);
  setModel(proxy_);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setWordWrap(false);
  verticalHeader()->setVisible(false);
  // The user may widen a column; set_rows widens one whose text grew.
  horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  horizontalHeader()->setStretchLastSection(true);
  // Unsorted until the user picks a column: the rows keep the instrument list's order.
  horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  setSortingEnabled(true);
}

void LadderTable::set_rows(std::vector<LadderView> rows) {
  const bool same_instruments = model_->set_rows(std::move(rows));
  if (!same_instruments) widest_.fill(-1);
  // Sizing a column to its contents measures every cell, so it is done only when a column's
  // widest text grows, not at every update.
  const int count = model_->rowCount();
  for (int c = 0; c < kLadderColumns; ++c) {
    qsizetype widest = 0;
    for (int r = 0; r < count; ++r)
      widest = std::max(widest, model_->index(r, c).data().toString().size());
    auto& seen = widest_[static_cast<std::size_t>(c)];
    if (widest <= seen) continue;
    seen = widest;
    resizeColumnToContents(c);
  }
}

void LadderTable::set_actions_enabled(bool enabled) { actions_enabled_ = enabled; }

const LadderView* LadderTable::row_at(int view_row) const {
  const QModelIndex source = proxy_->mapToSource(proxy_->index(view_row, 0));
  if (!source.isValid()) return nullptr;
  return &model_->rows()[static_cast<std::size_t>(source.row())];
}

std::unique_ptr<QMenu> LadderTable::row_menu(int view_row) {
  const LadderView* found = row_at(view_row);
  if (!found) return nullptr;
  const LadderView row = *found;  // the rows may change while the menu is open
  const QString inst_id = from_std(row.inst_id);
  auto menu = std::make_unique<QMenu>(this);
  menu->setObjectName(QStringLiteral("ladder_row_menu"));
  auto* modes = new QActionGroup(menu.get());
  modes->setExclusive(true);
  for (const LadderMode mode :
       {LadderMode::normal, LadderMode::take_profit_only, LadderMode::paused}) {
    QAction* action = menu->addAction(QString::fromUtf8(ladder_mode_text(mode)));
    action->setObjectName(QStringLiteral("mode_") + QString::fromLatin1(ladder_mode_key(mode)));
    action->setCheckable(true);
    action->setChecked(row.mode.mode == mode);
    action->setEnabled(actions_enabled_);
    modes->addAction(action);
    connect(action, &QAction::triggered, this, [this, inst_id, mode, current = row.mode.mode] {
      if (mode != current) emit mode_requested(inst_id, mode);
    });
  }
  menu->addSeparator();
  QAction* close = menu->addAction(QStringLiteral("立即平仓"));
  close->setObjectName(QStringLiteral("close_now"));
  // A paused instrument sends nothing, this sell included; in state 0 there is nothing to sell.
  close->setEnabled(actions_enabled_ && row.rung > 0 && row.mode.mode != LadderMode::paused);
  connect(close, &QAction::triggered, this, [this, row] { emit close_requested(row); });
  return menu;
}

void LadderTable::contextMenuEvent(QContextMenuEvent* event) {
  const QModelIndex at = indexAt(event->pos());  // in the viewport's coordinates
  if (!at.isValid()) return;
  selectRow(at.row());
  if (const auto menu = row_menu(at.row())) menu->exec(event->globalPos());
}

}  // namespace korvane
