// The ladder tab and the governor entries in the window, with the real engine on an exchange that
// keeps positions: the rows the engine reports, the row menu's modes and "立即平仓" (confirmed
// and declined), and the four limits from the entries to the engine and the settings file.
#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <thread>

#include "desk_test_support.h"
#include "fake_exchange.h"
#include "korvane/desk/ladder_table.h"
#include "position_exchange.h"

namespace korvane::testing {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

std::vector<std::string> row_texts(const LadderTable& table, const std::string& inst_id) {
  const QAbstractItemModel& model = *table.model();
  for (int r = 0; r < model.rowCount(); ++r) {
    if (model.index(r, 0).data().toString().toStdString() != inst_id) continue;
    std::vector<std::string> texts;
    for (int c = 0; c < model.columnCount(); ++c)
      texts.push_back(model.index(r, c).data().toString().toStdString());
    return texts;
  }
  return {};
}

int view_row(const LadderTable& table, const std::string& inst_id) {
  for (int r = 0; r < table.model()->rowCount(); ++r)
    if (table.model()->index(r, 0).data().toString().toStdString() == inst_id) return r;
  return -1;
}

std::string cell(const LadderTable& table, const std::string& inst_id, LadderColumn column) {
  const auto texts = row_texts(table, inst_id);
  return texts.empty() ? std::string() : texts[static_cast<std::size_t>(column)];
}

bool pane_has(const QPlainTextEdit* pane, const QString& line) {
  return pane->toPlainText().split('\n').contains(line);
}

class LadderDeskTest : public DeskTest {
 protected:
  LadderDeskTest() {
    exchange_->add_instrument("BTC-USDT-SWAP", {"0.01", "0.1", cross_closes()});
    exchange_->add_instrument("ETH-USDT-SWAP", {"0.01", "0.1", std::vector<double>(200, 2000.0)});
  }

  ~LadderDeskTest() override {
    app_.reset();  // stops the engine
    EXPECT_TRUE(wait_until([&] { return factory_exits_.load() == factory_calls_.load(); }));
    std::lock_guard lock(mutex_);
    // The test lets go last, so each engine is taken down here and not on its thread while the
    // process may already be ending.
    for (auto& engine : engines_) {
      EXPECT_TRUE(wait_until([&] { return engine.use_count() == 1; }, std::chrono::seconds(10)));
    }
    engines_.clear();
  }

  AppOptions options() {
    AppOptions o;
    o.message_boxes = boxes_;
    o.engine_factory = [this](EngineRequest request) -> std::shared_ptr<KorvaneEngine> {
      ++factory_calls_;
      struct Exit {
        std::atomic<int>& count;
        ~Exit() { ++count; }
      } counted{factory_exits_};
      std::lock_guard lock(mutex_);
      governors_.push_back(request.options.governor);
      if (!build_engines_) throw std::runtime_error("this test builds no engine");
      EngineOptions engine_options = request.options;
      engine_options.client = exchange_;
      engine_options.sleep = [](std::chrono::milliseconds d) {
        std::this_thread::sleep_for(d / 100);
      };
      engine_options.log_dir = engine_folder_.path();
      engine_options.journal_path = engine_folder_.path() / "korvane.db";
      auto engine = std::make_shared<KorvaneEngine>(
          request.credentials.api_key, request.credentials.secret_key,
          request.credentials.passphrase, request.trade_symbols, request.sz, request.leverage,
          request.log_callback, request.pnl_callback, engine_options);
      engines_.push_back(engine);
      return engine;
    };
    return o;
  }

  App& open_app() {
    app_ = make_app("api-key-123456", "secret", "phrase", options());
    return *app_;
  }

  // Starts BTC (which enters on its first pass) and ETH (which waits), and waits until BTC's row
  // shows its first rung.
  App& start_two() {
    App& app = open_app();
    app.trade_symbols_entry->setText("BTC-USDT-SWAP,ETH-USDT-SWAP");
    app.sz_entry->setText("1");
    app.start_button->click();
    EXPECT_TRUE(wait_until(
        [&] { return cell(*app.ladder_table, "BTC-USDT-SWAP", LadderColumn::rung) == "1"; }));
    return app;
  }

  std::vector<json> sells(const std::string& inst_id) {
    std::vector<json> out;
    for (const json& order : exchange_->orders_received())
      if (order["instId"] == inst_id && order["side"] == "sell") out.push_back(order);
    return out;
  }

  std::shared_ptr<PositionExchange> exchange_ = std::make_shared<PositionExchange>();
  TempDir engine_folder_;
  std::mutex mutex_;
  bool build_engines_ = true;
  std::vector<GovernorSettings> governors_;
  std::vector<std::shared_ptr<KorvaneEngine>> engines_;
  std::atomic<int> factory_calls_{0};
  std::atomic<int> factory_exits_{0};
  std::unique_ptr<App> app_;
};

TEST_F(LadderDeskTest, TheLogGroupShowsTheLogFirstAndTheLaddersBesideIt) {
  App& app = open_app();
  ASSERT_NE(app.log_tabs, nullptr);
  EXPECT_EQ(app.log_tabs->count(), 2);
  EXPECT_EQ(app.log_tabs->tabText(0), "日志");
  EXPECT_EQ(app.log_tabs->tabText(1), "梯子");
  EXPECT_EQ(app.log_tabs->currentWidget(), app.log_widget);
  EXPECT_EQ(app.log_tabs->widget(1), app.ladder_table);
  EXPECT_EQ(app.ladder_table->model()->rowCount(), 0);
  std::vector<std::string> headers;
  for (int c = 0; c < kLadderColumns; ++c)
    headers.push_back(app.ladder_table->model()->headerData(c, Qt::Horizontal).toString().toStdString());
  EXPECT_THAT(headers, ElementsAre("交易对", "模式", "档位", "持仓", "成本", "现价", "下一档", "止盈",
                                   "挂单", "浮动盈亏"));
}

TEST_F(LadderDeskTest, RowsComeFromTheRunningEngine) {
  App& app = start_two();
  EXPECT_THAT(row_texts(*app.ladder_table, "BTC-USDT-SWAP"),
              ElementsAre("BTC-USDT-SWAP", "正常", "1", "1.0", "100.0", "100.0",
                          "开多2 99.6 (-0.40%)", "100.6 (+0.60%)", "", "0.00"));
  ASSERT_TRUE(wait_until(
      [&] { return cell(*app.ladder_table, "ETH-USDT-SWAP", LadderColumn::last_price) == "2000.0"; }));
  EXPECT_THAT(row_texts(*app.ladder_table, "ETH-USDT-SWAP"),
              ElementsAre("ETH-USDT-SWAP", "正常", "0", "0", "", "2000.0", "", "", "", ""));
  // The log pane goes on as before.
  EXPECT_TRUE(pane_has(app.log_widget, "Korvane 主程序已启动"));
  EXPECT_EQ(app.log_tabs->currentWidget(), app.log_widget);
}

struct ModeCase {
  const char* name;
  const char* action;
  LadderMode mode;
  const char* text;
  const char* line;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class LadderDeskMode : public LadderDeskTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(LadderDeskMode, MenuSetsTheModeAndTheRowShowsItAtOnce) {
  const ModeCase& c = GetParam();
  App& app = start_two();
  const auto menu = app.ladder_table->row_menu(view_row(*app.ladder_table, "ETH-USDT-SWAP"));
  ASSERT_TRUE(menu);
  menu->findChild<QAction*>(c.action)->trigger();
  EXPECT_EQ(cell(*app.ladder_table, "ETH-USDT-SWAP", LadderColumn::mode), c.text);
  EXPECT_EQ(app.session->engine()->ladder_mode("ETH-USDT-SWAP").mode, c.mode);
  EXPECT_EQ(app.session->engine()->ladder_mode("BTC-USDT-SWAP").mode, LadderMode::normal);
  EXPECT_TRUE(wait_until([&] { return pane_has(app.log_widget, QString::fromUtf8(c.line)); }));
  EXPECT_THAT(boxes_->boxes, IsEmpty());

  // Once stopped, the menu offers nothing.
  app.stop_button->click();
  const auto stopped = app.ladder_table->row_menu(view_row(*app.ladder_table, "ETH-USDT-SWAP"));
  for (QAction* action : stopped->actions())
    if (!action->isSeparator()) {
      EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LadderDeskMode,
    ::testing::Values(
        ModeCase{"paused", "mode_paused", LadderMode::paused, "暂停",
                 "交易对模式: ETH-USDT-SWAP 暂停"},
        ModeCase{"take_profit_only", "mode_take_profit_only", LadderMode::take_profit_only,
                 "只平不开", "交易对模式: ETH-USDT-SWAP 只平不开"}),
    [](const ::testing::TestParamInfo<ModeCase>& p) { return std::string(p.param.name); });

class LadderDeskClose : public LadderDeskTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LadderDeskClose, CloseNowAsksFirstNamingTheInstrumentUnitsAndPrice) {
  const bool confirmed = GetParam();
  App& app = start_two();
  boxes_->answer = confirmed;
  const auto menu = app.ladder_table->row_menu(view_row(*app.ladder_table, "BTC-USDT-SWAP"));
  ASSERT_TRUE(menu);
  menu->findChild<QAction*>("close_now")->trigger();
  EXPECT_THAT(boxes_->boxes,
              ElementsAre(RecordedBox{"question", "立即平仓",
                                      "确定立即平仓 BTC-USDT-SWAP 吗？\n数量: 1.0 张 (档位 1)\n"
                                      "预估价格: 100.0 (现价，按市价卖出)"}));
  const QString line = "立即平仓: BTC-USDT-SWAP 档位 1 sz 1.0 约 100.0";
  if (confirmed) {
    ASSERT_TRUE(wait_until([&] { return pane_has(app.log_widget, line); }));
    // The line comes before the order goes out.
    ASSERT_TRUE(wait_until([&] { return !sells("BTC-USDT-SWAP").empty(); }));
    const auto sold = sells("BTC-USDT-SWAP");
    ASSERT_EQ(sold.size(), 1u);
    EXPECT_EQ(sold[0]["lots"], 100);  // 1.0 contract on a 0.01 lot
    return;
  }
  // Declined: passes go by and nothing is sold.
  const std::size_t reads = exchange_->count("candles");
  ASSERT_TRUE(wait_until([&] { return exchange_->count("candles") >= reads + 16; }));
  EXPECT_THAT(sells("BTC-USDT-SWAP"), IsEmpty());
  EXPECT_FALSE(pane_has(app.log_widget, line));
  EXPECT_EQ(cell(*app.ladder_table, "BTC-USDT-SWAP", LadderColumn::rung), "1");
}

INSTANTIATE_TEST_SUITE_P(Answers, LadderDeskClose, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return std::string(p.param ? "confirmed" : "declined");
                         });

// --- The governor entries ----------------------------------------------------------------------

struct WindowGovernorCase {
  const char* name;
  std::array<const char*, 4> entries;
  const char* refusal;  // nullptr: the start goes ahead with `settings`
  GovernorSettings settings = {};
  const char* saved = "";  // the file's members after "start_fresh"
};

void PrintTo(const WindowGovernorCase& c, std::ostream* os) { *os << c.name; }

class LadderDeskGovernor : public LadderDeskTest,
                           public ::testing::WithParamInterface<WindowGovernorCase> {};

TEST_P(LadderDeskGovernor, EntriesAreCheckedAtStartSavedAndReadBack) {
  const WindowGovernorCase& c = GetParam();
  build_engines_ = false;  // the request is what counts here
  App& app = open_app();
  QLineEdit* entries[] = {app.max_ladders_entry, app.max_deep_ladders_entry,
                          app.min_margin_ratio_entry, app.max_buys_per_hour_entry};
  for (std::size_t i = 0; i < 4; ++i) entries[i]->setText(QString::fromUtf8(c.entries[i]));
  ::testing::internal::CaptureStderr();
  app.start_button->click();
  wait_until([&] { return !boxes_->boxes.empty(); });
  ::testing::internal::GetCapturedStderr();

  if (c.refusal) {
    EXPECT_THAT(boxes_->boxes, ElementsAre(RecordedBox{"error", "错误", c.refusal}));
    EXPECT_THAT(governors_, IsEmpty());
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "config.json"));
    return;
  }
  ASSERT_EQ(governors_.size(), 1u);
  EXPECT_EQ(governors_[0].max_ladders, c.settings.max_ladders);
  EXPECT_EQ(governors_[0].max_deep_ladders, c.settings.max_deep_ladders);
  EXPECT_EQ(governors_[0].min_margin_ratio, c.settings.min_margin_ratio);
  EXPECT_EQ(governors_[0].max_buys_per_hour, c.settings.max_buys_per_hour);
  EXPECT_THAT(read_file("config.json"),
              HasSubstr(std::string("\"start_fresh\": false") + c.saved + "\n}"));
  // The next window shows what is in force.
  app_.reset();
  App& next = open_app();
  QLineEdit* shown[] = {next.max_ladders_entry, next.max_deep_ladders_entry,
                        next.min_margin_ratio_entry, next.max_buys_per_hour_entry};
  for (std::size_t i = 0; i < 4; ++i) {
    const QString typed = QString::fromUtf8(c.entries[i]).trimmed();
    const bool off = typed.isEmpty() || typed.toDouble() == 0;
    EXPECT_EQ(shown[i]->text(), off ? QString() : QString::number(typed.toDouble()))
        << shown[i]->objectName().toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LadderDeskGovernor,
    ::testing::Values(
        WindowGovernorCase{"all_off", {"", "", "", ""}, nullptr, {}, ""},
        WindowGovernorCase{"all_on",
                           {"3", "1", "2.5", "6"},
                           nullptr,
                           {3, 1, 2.5, 6},
                           ",\n  \"max_ladders\": 3,\n  \"max_deep_ladders\": 1,\n"
                           "  \"min_margin_ratio\": 2.5,\n  \"max_buys_per_hour\": 6"},
        WindowGovernorCase{"zero_is_off", {"0", " 2 ", "", ""}, nullptr, {0, 2, 0, 0},
                           ",\n  \"max_deep_ladders\": 2"},
        WindowGovernorCase{"negative_count",
                           {"-1", "", "", ""},
                           "最多梯子数 必须是不小于 0 的整数（留空为不限）"},
        WindowGovernorCase{"ratio_not_a_number",
                           {"", "", "abc", ""},
                           "最低保证金率 必须是不小于 0 的数字（留空为不限）"},
        WindowGovernorCase{"fractional_buys_per_hour",
                           {"", "", "", "2.5"},
                           "每小时最多买入 必须是不小于 0 的整数（留空为不限）"}),
    [](const ::testing::TestParamInfo<WindowGovernorCase>& p) { return std::string(p.param.name); });

TEST_F(LadderDeskTest, AGovernorEntryIsCheckedAfterSizeAndLeverage) {
  build_engines_ = false;
  App& app = open_app();
  app.leverage_entry->setText("2.5");
  app.max_ladders_entry->setText("-1");
  app.start_button->click();
  ASSERT_EQ(boxes_->boxes.size(), 1u);
  EXPECT_EQ(boxes_->boxes[0].text, "Leverage 必须是整数");
}

}  // namespace
}  // namespace korvane::testing
