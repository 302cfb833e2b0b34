// The ladder table on its own: the texts and colours of a row made from a known ladder state, the
// sort by number, updates that keep the selection, and the row menu.
#include <QAction>
#include <QFontMetrics>
#include <QMenu>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "desk_test_support.h"
#include "korvane/desk/governor_entries.h"
#include "korvane/desk/ladder_table.h"

namespace korvane::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

InstrumentRules btc_rules() { return {"BTC-USDT-SWAP", "0.01", "0.01", "0.1", "0.01", "BTC", "live"}; }
InstrumentRules pepe_rules() {
  return {"PEPE-USDT-SWAP", "1", "1", "0.0000001", "1000", "PEPE", "live"};
}

const LadderState kState1{1, 100.0, 0, 0};
const LadderState kState2{2, 100.0, 99.5, 0};
const LadderState kState3{3, 100.0, 99.5, 99.0};

LadderView view(const std::string& inst, LadderState state, std::optional<double> last,
                std::optional<InstrumentRules> rules = btc_rules(), LadderModeSetting mode = {},
                int hand_offs = 0, double hand_off_contracts = 0, double sz = 1.0) {
  LadderViewInput input;
  input.inst_id = inst;
  input.mode = std::move(mode);
  input.state = state;
  input.rules = std::move(rules);
  input.sz = sz;
  input.last_price = last;
  input.hand_offs = hand_offs;
  input.hand_off_contracts = hand_off_contracts;
  return make_ladder_view(input);
}

std::vector<std::string> row_texts(const QAbstractItemModel& model, int row) {
  std::vector<std::string> texts;
  for (int c = 0; c < model.columnCount(); ++c)
    texts.push_back(model.index(row, c).data().toString().toStdString());
  return texts;
}

std::vector<std::string> column(const QAbstractItemModel& model, LadderColumn c) {
  std::vector<std::string> texts;
  for (int r = 0; r < model.rowCount(); ++r)
    texts.push_back(model.index(r, static_cast<int>(c)).data().toString().toStdString());
  return texts;
}

// --- A row's figures --------------------------------------------------------------------------

struct RowCase {
  const char* name;
  LadderView row;
  std::array<const char*, kLadderColumns> texts;
  LadderTone tone;
};

void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

class LadderRowTexts : public DeskTest, public ::testing::WithParamInterface<RowCase> {};

TEST_P(LadderRowTexts, ShowTheLaddersFiguresOnTheInstrumentsGrid) {
  const RowCase& c = GetParam();
  LadderTableModel model;
  model.set_rows({c.row});
  ASSERT_EQ(model.rowCount(), 1);
  EXPECT_THAT(row_texts(model, 0), ElementsAreArray(c.texts));
  EXPECT_EQ(ladder_tone(c.row), c.tone);
  const QVariant background = model.index(0, 0).data(Qt::BackgroundRole);
  EXPECT_EQ(background.isValid(), c.tone != LadderTone::plain);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LadderRowTexts,
    ::testing::Values(
        // Waiting for an entry: no cost, no triggers; the price the engine read last.
        RowCase{"waiting_for_an_entry",
                view("BTC-USDT-SWAP", {}, 100.2),
                {"BTC-USDT-SWAP", "正常", "0", "0", "", "100.2", "", "", "", ""},
                LadderTone::plain},
        // Triggers on the grid: Buy 2 fires at 99.6 itself, the take-profit sells at 100.6.
        RowCase{"rung1_far_from_its_next_buy",
                view("BTC-USDT-SWAP", kState1, 100.8),
                {"BTC-USDT-SWAP", "正常", "1", "1.0", "100.0", "100.8", "开多2 99.6 (-1.19%)",
                 "100.6 (-0.20%)", "", "0.01"},
                LadderTone::plain},
        RowCase{"rung1_just_within_half_a_percent",
                view("BTC-USDT-SWAP", kState1, 100.1),
                {"BTC-USDT-SWAP", "正常", "1", "1.0", "100.0", "100.1", "开多2 99.6 (-0.50%)",
                 "100.6 (+0.50%)", "", "0.00"},
                LadderTone::near_next_buy},
        RowCase{"rung1_just_beyond_half_a_percent",
                view("BTC-USDT-SWAP", kState1, 100.11),
                {"BTC-USDT-SWAP", "正常", "1", "1.0", "100.0", "100.11", "开多2 99.6 (-0.51%)",
                 "100.6 (+0.49%)", "", "0.00"},
                LadderTone::plain},
        // Cost 99.625 to the nearest tick; Buy 3 at 99.126875 fires at 99.1 (not at 99.2 above
        // it); the take-profit 100.123125 sells at 100.2 (not at 100.1 below it).
        RowCase{"rung2_off_the_grid",
                view("BTC-USDT-SWAP", kState2, 99.3),
                {"BTC-USDT-SWAP", "正常", "2", "4.0", "99.6", "99.3", "开多3 99.1 (-0.17%)",
                 "100.2 (+0.83%)", "", "-0.01"},
                LadderTone::near_next_buy},
        // The last rung's next step is the hand-off, not a buy: no mark however close.
        RowCase{"rung3_with_a_waiting_hand_off",
                view("BTC-USDT-SWAP", kState3, 98.9, btc_rules(), {}, 1, 13.0),
                {"BTC-USDT-SWAP", "正常", "3", "13.0", "99.2", "98.9", "挂单 98.4 (-0.41%)",
                 "99.7 (+0.80%)", "1 单 13.0 张", "-0.04"},
                LadderTone::plain},
        RowCase{"paused_by_the_engine_with_its_reason",
                view("BTC-USDT-SWAP", kState1, 100.1, btc_rules(),
                     {LadderMode::paused, "交易日志无法打开"}),
                {"BTC-USDT-SWAP", "暂停 (交易日志无法打开)", "1", "1.0", "100.0", "100.1",
                 "开多2 99.6 (-0.50%)", "100.6 (+0.50%)", "", "0.00"},
                LadderTone::paused},
        // "只平不开" sends no buy, so a near one is not marked.
        RowCase{"take_profit_only_near_a_buy",
                view("BTC-USDT-SWAP", kState1, 100.1, btc_rules(), {LadderMode::take_profit_only, ""}),
                {"BTC-USDT-SWAP", "只平不开", "1", "1.0", "100.0", "100.1", "开多2 99.6 (-0.50%)",
                 "100.6 (+0.50%)", "", "0.00"},
                LadderTone::plain},
        // Small prices stay positional; before the first candle there is no distance or profit.
        RowCase{"tiny_prices_before_a_candle",
                view("PEPE-USDT-SWAP", LadderState{2, 0.0005, 0.000498, 0}, std::nullopt,
                     pepe_rules(), {}, 0, 0, 0.6),
                {"PEPE-USDT-SWAP", "正常", "2", "3.0", "0.0004985", "", "开多3 0.000496",
                 "0.000501", "", ""},
                LadderTone::plain},
        // Without the rules: no sizes, and the triggers as the engine computed them.
        RowCase{"rules_unknown",
                view("BTC-USDT-SWAP", kState2, 99.3, std::nullopt),
                {"BTC-USDT-SWAP", "正常", "2", "0", "99.625", "99.3", "开多3 99.126875 (-0.17%)",
                 "100.12312499999999 (+0.83%)", "", ""},
                LadderTone::near_next_buy}),
    [](const ::testing::TestParamInfo<RowCase>& p) { return std::string(p.param.name); });

// --- Sorting and updates ---------------------------------------------------------------------

class LadderTableTest : public DeskTest {
 protected:
  // Four instruments on different rungs, in the instrument list's order.
  std::vector<LadderView> four_rows(double btc_last = 99.3) {
    return {view("BTC-USDT-SWAP", kState2, btc_last),  // 4 contracts, profit -0.013, next -0.17 %
            view("ETH-USDT-SWAP", {}, 2000.0),         // nothing held, no profit, no next step
            view("SOL-USDT-SWAP", kState3, 99.0),      // 13 contracts, profit -0.025, next -0.51 %
            view("XRP-USDT-SWAP", kState1, 100.8)};    // 1 contract, profit 0.008, next -1.19 %
  }
  LadderTable table_;
};

TEST_F(LadderTableTest, KeepsTheInstrumentListsOrderUntilAColumnIsPicked) {
  table_.set_rows(four_rows());
  EXPECT_THAT(column(*table_.model(), LadderColumn::inst_id),
              ElementsAre("BTC-USDT-SWAP", "ETH-USDT-SWAP", "SOL-USDT-SWAP", "XRP-USDT-SWAP"));
}

struct SortCase {
  const char* name;
  LadderColumn column;
  Qt::SortOrder order;
  std::vector<std::string> inst_ids;
};

void PrintTo(const SortCase& c, std::ostream* os) { *os << c.name; }

class LadderSort : public LadderTableTest, public ::testing::WithParamInterface<SortCase> {};

TEST_P(LadderSort, NumbersSortAsNumbersAndEmptyCellsStayLast) {
  table_.set_rows(four_rows());
  table_.sortByColumn(static_cast<int>(GetParam().column), GetParam().order);
  std::vector<std::string> ids = column(*table_.model(), LadderColumn::inst_id);
  for (std::string& id : ids) id = id.substr(0, id.find('-'));
  EXPECT_EQ(ids, GetParam().inst_ids);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LadderSort,
    ::testing::Values(
        // As text "13.0" would come before "4.0".
        SortCase{"contracts_up", LadderColumn::contracts, Qt::AscendingOrder,
                 {"ETH", "XRP", "BTC", "SOL"}},
        SortCase{"contracts_down", LadderColumn::contracts, Qt::DescendingOrder,
                 {"SOL", "BTC", "XRP", "ETH"}},
        SortCase{"profit_up", LadderColumn::pnl, Qt::AscendingOrder, {"SOL", "BTC", "XRP", "ETH"}},
        SortCase{"profit_down", LadderColumn::pnl, Qt::DescendingOrder,
                 {"XRP", "BTC", "SOL", "ETH"}},
        // The next step by its distance: the closest first, the one without a cycle last.
        SortCase{"next_step_down", LadderColumn::next, Qt::DescendingOrder,
                 {"BTC", "SOL", "XRP", "ETH"}},
        SortCase{"last_price_up", LadderColumn::last_price, Qt::AscendingOrder,
                 {"SOL", "BTC", "XRP", "ETH"}},
        SortCase{"instrument_down", LadderColumn::inst_id, Qt::DescendingOrder,
                 {"XRP", "SOL", "ETH", "BTC"}}),
    [](const ::testing::TestParamInfo<SortCase>& p) { return std::string(p.param.name); });

TEST_F(LadderTableTest, NewFiguresKeepTheSelectionAndTheSort) {
  table_.set_rows(four_rows());
  table_.sortByColumn(static_cast<int>(LadderColumn::pnl), Qt::AscendingOrder);
  table_.selectRow(1);  // BTC, after SOL's lower profit
  ASSERT_EQ(table_.row_at(1)->inst_id, "BTC-USDT-SWAP");
  // BTC rises: its profit becomes the highest and the row moves down, still selected.
  table_.set_rows(four_rows(100.5));
  EXPECT_THAT(column(*table_.model(), LadderColumn::inst_id),
              ElementsAre("SOL-USDT-SWAP", "XRP-USDT-SWAP", "BTC-USDT-SWAP", "ETH-USDT-SWAP"));
  const QModelIndexList selected = table_.selectionModel()->selectedRows();
  ASSERT_EQ(selected.size(), 1);
  EXPECT_EQ(selected[0].data().toString(), "BTC-USDT-SWAP");
  EXPECT_EQ(table_.model()->index(2, static_cast<int>(LadderColumn::last_price)).data().toString(),
            "100.5");
}

TEST_F(LadderTableTest, AColumnWidensWhenItsTextGrows) {
  const int next = static_cast<int>(LadderColumn::next);
  table_.set_rows({view("BTC-USDT-SWAP", {}, 100.0), view("ETH-USDT-SWAP", {}, 2000.0)});
  // The first buy: the next step's text appears and must not be cut.
  table_.set_rows({view("BTC-USDT-SWAP", kState2, 99.3), view("ETH-USDT-SWAP", {}, 2000.0)});
  const QString text = table_.model()->index(0, next).data().toString();
  ASSERT_FALSE(text.isEmpty());
  EXPECT_GT(table_.columnWidth(next), QFontMetrics(table_.font()).horizontalAdvance(text));
}

TEST_F(LadderTableTest, ADifferentInstrumentListReplacesTheRows) {
  table_.set_rows(four_rows());
  table_.set_rows({view("DOGE-USDT-SWAP", {}, 0.1)});
  EXPECT_THAT(column(*table_.model(), LadderColumn::inst_id), ElementsAre("DOGE-USDT-SWAP"));
  table_.set_rows({});
  EXPECT_EQ(table_.model()->rowCount(), 0);
}

// --- The row menu -----------------------------------------------------------------------------

struct MenuCase {
  const char* name;
  bool running;
  LadderView row;
  const char* checked;  // the mode action shown checked
  bool modes_enabled;
  bool close_enabled;
};

void PrintTo(const MenuCase& c, std::ostream* os) { *os << c.name; }

class LadderMenu : public LadderTableTest, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(LadderMenu, OffersWhatTheEngineWouldDo) {
  const MenuCase& c = GetParam();
  table_.set_actions_enabled(c.running);
  table_.set_rows({c.row});
  const std::unique_ptr<QMenu> menu = table_.row_menu(0);
  ASSERT_TRUE(menu);
  std::vector<std::string> texts;
  for (QAction* action : menu->actions())
    if (!action->isSeparator()) texts.push_back(action->text().toStdString());
  EXPECT_THAT(texts, ElementsAre("正常", "只平不开", "暂停", "立即平仓"));
  for (const char* name : {"mode_normal", "mode_take_profit_only", "mode_paused"}) {
    auto* action = menu->findChild<QAction*>(name);
    ASSERT_NE(action, nullptr) << name;
    EXPECT_EQ(action->isChecked(), std::string(name) == c.checked) << name;
    EXPECT_EQ(action->isEnabled(), c.modes_enabled) << name;
  }
  EXPECT_EQ(menu->findChild<QAction*>("close_now")->isEnabled(), c.close_enabled);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LadderMenu,
    ::testing::Values(
        MenuCase{"holding", true, view("BTC-USDT-SWAP", kState2, 99.3), "mode_normal", true, true},
        // Nothing to sell yet.
        MenuCase{"waiting_for_an_entry", true, view("BTC-USDT-SWAP", {}, 99.3), "mode_normal",
                 true, false},
        // A paused instrument sends nothing, this sell included.
        MenuCase{"paused", true,
                 view("BTC-USDT-SWAP", kState2, 99.3, btc_rules(), {LadderMode::paused, ""}),
                 "mode_paused", true, false},
        MenuCase{"take_profit_only", true,
                 view("BTC-USDT-SWAP", kState1, 99.3, btc_rules(),
                      {LadderMode::take_profit_only, ""}),
                 "mode_take_profit_only", true, true},
        MenuCase{"not_running", false, view("BTC-USDT-SWAP", kState2, 99.3), "mode_normal", false,
                 false}),
    [](const ::testing::TestParamInfo<MenuCase>& p) { return std::string(p.param.name); });

TEST_F(LadderTableTest, MenuAsksForTheRowsInstrumentEvenAfterTheRowsMoved) {
  table_.set_actions_enabled(true);
  table_.set_rows(four_rows());
  table_.sortByColumn(static_cast<int>(LadderColumn::contracts), Qt::DescendingOrder);
  std::vector<std::pair<std::string, LadderMode>> modes;
  std::vector<std::string> closes;
  QObject::connect(&table_, &LadderTable::mode_requested,
                   [&](const QString& id, LadderMode m) { modes.emplace_back(id.toStdString(), m); });
  QObject::connect(&table_, &LadderTable::close_requested,
                   [&](const LadderView& row) { closes.push_back(row.inst_id); });
  const std::unique_ptr<QMenu> menu = table_.row_menu(0);  // SOL, the most contracts
  table_.set_rows({four_rows()[1]});                       // the table changes under the menu
  menu->findChild<QAction*>("mode_normal")->trigger();     // already its mode: nothing asked
  menu->findChild<QAction*>("mode_paused")->trigger();
  menu->findChild<QAction*>("close_now")->trigger();
  EXPECT_THAT(modes, ElementsAre(std::make_pair(std::string("SOL-USDT-SWAP"), LadderMode::paused)));
  EXPECT_THAT(closes, ElementsAre("SOL-USDT-SWAP"));
  EXPECT_FALSE(table_.row_menu(5));
}

// --- The governor entries ----------------------------------------------------------------------

struct EntriesCase {
  const char* name;
  GovernorEntryTexts texts;
  std::optional<GovernorSettings> settings;  // none: refused with `refusal`
  const char* refusal = "";
};

void PrintTo(const EntriesCase& c, std::ostream* os) { *os << c.name; }

class GovernorEntries : public ::testing::TestWithParam<EntriesCase> {};

TEST_P(GovernorEntries, ReadAsTheStartTakesThem) {
  const EntriesCase& c = GetParam();
  const GovernorReading reading = read_governor_entries(c.texts);
  ASSERT_EQ(reading.settings.has_value(), c.settings.has_value()) << reading.refusal.toStdString();
  EXPECT_EQ(reading.refusal.toStdString(), c.refusal);
  if (!c.settings) return;
  EXPECT_EQ(reading.settings->max_ladders, c.settings->max_ladders);
  EXPECT_EQ(reading.settings->max_deep_ladders, c.settings->max_deep_ladders);
  EXPECT_EQ(reading.settings->min_margin_ratio, c.settings->min_margin_ratio);
  EXPECT_EQ(reading.settings->max_buys_per_hour, c.settings->max_buys_per_hour);
}

constexpr const char* kLaddersRefusal = "最多梯子数 必须是不小于 0 的整数（留空为不限）";
constexpr const char* kDeepRefusal = "最多满仓梯子数 必须是不小于 0 的整数（留空为不限）";
constexpr const char* kRatioRefusal = "最低保证金率 必须是不小于 0 的数字（留空为不限）";
constexpr const char* kBuysRefusal = "每小时最多买入 必须是不小于 0 的整数（留空为不限）";

INSTANTIATE_TEST_SUITE_P(
    Cases, GovernorEntries,
    ::testing::Values(
        EntriesCase{"all_empty_is_off", {}, GovernorSettings{}},
        EntriesCase{"blank_and_zero_are_off", {" ", "0", "  0.0 ", "00"}, GovernorSettings{}},
        EntriesCase{"all_on", {"3", "1", "2.5", "6"}, GovernorSettings{3, 1, 2.5, 6}},
        EntriesCase{"spaces_around", {" 4 ", "\t2", "1.5 ", " 12"}, GovernorSettings{4, 2, 1.5, 12}},
        EntriesCase{"ratio_in_exponent_form", {"", "", "1e1", ""}, GovernorSettings{0, 0, 10, 0}},
        EntriesCase{"negative_count", {"-1", "", "", ""}, std::nullopt, kLaddersRefusal},
        EntriesCase{"signed_count", {"", "+2", "", ""}, std::nullopt, kDeepRefusal},
        EntriesCase{"fractional_count", {"", "", "", "1.5"}, std::nullopt, kBuysRefusal},
        EntriesCase{"count_with_a_zero_fraction", {"2.0", "", "", ""}, std::nullopt,
                    kLaddersRefusal},
        EntriesCase{"count_beyond_int", {"99999999999", "", "", ""}, std::nullopt, kLaddersRefusal},
        EntriesCase{"full_width_digit", {"", "３", "", ""}, std::nullopt, kDeepRefusal},
        EntriesCase{"words", {"", "two", "", ""}, std::nullopt, kDeepRefusal},
        EntriesCase{"negative_ratio", {"", "", "-0.5", ""}, std::nullopt, kRatioRefusal},
        EntriesCase{"ratio_not_a_number", {"", "", "nan", ""}, std::nullopt, kRatioRefusal},
        EntriesCase{"ratio_with_a_decimal_comma", {"", "", "1,5", ""}, std::nullopt,
                    kRatioRefusal},
        // The box names the first bad entry in the window's order.
        EntriesCase{"first_bad_entry_named", {"3", "x", "-1", "y"}, std::nullopt, kDeepRefusal}),
    [](const ::testing::TestParamInfo<EntriesCase>& p) { return std::string(p.param.name); });

struct FileCase {
  const char* name;
  const char* file;
  std::array<const char*, 4> texts;
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class GovernorEntriesFromTheFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(GovernorEntriesFromTheFile, ShowTheLimitsInForce) {
  const GovernorEntryTexts t = governor_entry_texts(nlohmann::json::parse(GetParam().file));
  EXPECT_THAT((std::array<std::string, 4>{t.max_ladders.toStdString(),
                                          t.max_deep_ladders.toStdString(),
                                          t.min_margin_ratio.toStdString(),
                                          t.max_buys_per_hour.toStdString()}),
              ElementsAreArray(GetParam().texts));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GovernorEntriesFromTheFile,
    ::testing::Values(
        FileCase{"none", R"({"sz": "1"})", {"", "", "", ""}},
        FileCase{"numbers_and_texts",
                 R"({"max_ladders": 3, "max_deep_ladders": " 1 ", "min_margin_ratio": 2.5,
                     "max_buys_per_hour": "6"})",
                 {"3", "1", "2.5", "6"}},
        // What the engine would not take shows as off.
        FileCase{"unusable_values_are_off",
                 R"({"max_ladders": -2, "max_deep_ladders": 1.5, "min_margin_ratio": "nan",
                     "max_buys_per_hour": 0})",
                 {"", "", "", ""}}),
    [](const ::testing::TestParamInfo<FileCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace korvane::testing
