// Starting and stopping the engine from the window, the two sinks, the refresh timers and
// closing, against a scripted exchange.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include "desk_test_support.h"
#include "korvane/engine/okx_site.h"
#include "korvane/ui/style.h"
#include "fake_exchange.h"
#include "korvane/engine/journal.h"

namespace korvane::testing {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

const std::string kSixLines =
    "交易对: BTC-USDT-SWAP\n"
    "盈亏平衡价 (bePx): 100.5\n"
    "持仓数量 (pos): 2\n"
    "浮动盈亏 (upl): -1.5\n"
    "已实现盈亏 (realizedPnl): 0.3\n"
    "爆仓价格 (liqPx): \n";

json position_reply(const std::string& be_px) {
  return {{"code", "0"},
          {"msg", ""},
          {"data",
           json::array({{{"instId", "BTC-USDT-SWAP"}, {"ccy", "USDT"}, {"bePx", be_px},
                         {"pos", "2"}, {"avgPx", "100"}, {"upl", "-1.5"}, {"uplRatio", "-0.01"},
                         {"realizedPnl", "0.3"}, {"liqPx", ""}}})}};
}

json pnl_reply(const std::string& realized) {
  return {{"code", "0"}, {"msg", ""}, {"data", json::array({{{"realizedPnl", realized}}})}};
}

std::shared_ptr<FakeExchange> scripted_exchange(const std::string& be_px = "100.5") {
  auto fake = std::make_shared<FakeExchange>();
  fake->always("positions", position_reply(be_px));
  fake->always("balance", {{"code", "0"}, {"msg", ""},
                           {"data", json::array({{{"totalEq", "812.5"}}})}});
  fake->always("max_size", {{"code", "0"}, {"msg", ""},
                            {"data", json::array({{{"maxBuy", "12.5"}, {"maxSell", "3"}}})}});
  fake->always("positions_history", pnl_reply("2.675"));
  return fake;
}

// Lines of a pane, without the empty piece after the last line break.
std::vector<std::string> lines_of(const QPlainTextEdit* pane) {
  std::vector<std::string> lines;
  for (const QString& line : pane->toPlainText().split('\n')) lines.push_back(line.toStdString());
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::ptrdiff_t index_of(const std::vector<std::string>& lines, const std::string& line,
                        std::size_t occurrence = 0) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == line && occurrence-- == 0) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

bool pane_has(const QPlainTextEdit* pane, const std::string& line, std::size_t occurrence = 0) {
  return index_of(lines_of(pane), line, occurrence) >= 0;
}

// A gate that construction waits on; the test opens it.
class Latch {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    opened_cv_.wait(lock, [&] { return open_; });
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_cv_;
  bool open_ = false;
};

class TradingTest : public DeskTest {
 protected:
  ~TradingTest() override {
    // Let every engine thread end before the next test: stop them, drop the window's hold,
    // and wait until each thread has let go of its engine.
    release_gate();
    if (build_gate_) build_gate_->open();
    app_.reset();
    EXPECT_TRUE(wait_until([&] { return factory_exits_.load() == request_count(); }));
    std::lock_guard lock(records_mutex_);
    for (auto& weak : engines_) {
      if (auto engine = weak.lock()) engine->stop();
    }
    for (auto& weak : engines_) {
      EXPECT_TRUE(wait_until([&] { return weak.expired(); }, std::chrono::seconds(10)));
    }
  }

  // Engines get the next exchange of `exchanges_` (or a fresh scripted one), a quick sleep and
  // a log folder of the test's own.
  AppOptions options(std::chrono::milliseconds period = std::chrono::minutes(10)) {
    AppOptions o;
    o.message_boxes = boxes_;
    o.refresh_period = period;
    o.journal_path = log_dir_ / "korvane.db";  // where the factory's engines keep theirs
    o.engine_factory = [this](EngineRequest request) -> std::shared_ptr<KorvaneEngine> {
      // Runs on the window's construction worker.
      struct Exit {
        std::atomic<std::size_t>& count;
        ~Exit() { ++count; }
      } counted{factory_exits_};
      {
        std::lock_guard lock(records_mutex_);
        requests_.push_back(
            {request.trade_symbols, request.sz, request.leverage, request.options.demo,
             request.options.governor, request.options.start_fresh, request.options.okx_site});
      }
      if (build_gate_) build_gate_->wait();
      std::lock_guard lock(records_mutex_);
      // What the engine throws when its log file cannot be opened. (Building a real engine on
      // an unusable folder is not reliable here: a new engine at a freed address reuses the
      // old one's log channel.)
      if (log_file_fails_) throw std::runtime_error(kLogFileFailure);
      log_callbacks_.push_back(request.log_callback);
      link_callbacks_.push_back(request.options.link_callback);
      EngineOptions engine_options = request.options;
      engine_options.client = next_exchange();
      engine_options.sleep = [](std::chrono::milliseconds d) {
        std::this_thread::sleep_for(d / 100);
      };
      engine_options.log_dir = log_dir_;
      engine_options.journal_path = log_dir_ / "korvane.db";
      auto engine = std::make_shared<KorvaneEngine>(
          request.credentials.api_key, request.credentials.secret_key,
          request.credentials.passphrase, request.trade_symbols, request.sz, request.leverage,
          request.log_callback, request.pnl_callback, engine_options);
      engines_.push_back(engine);
      if (held_exchange_ == engine_options.client) hold_armed_->store(true);
      return engine;
    };
    return o;
  }

  App& start_app(std::chrono::milliseconds period = std::chrono::minutes(10)) {
    app_ = make_app("api-key-123456", "secret", "phrase", options(period));
    return *app_;
  }

  std::shared_ptr<FakeExchange> next_exchange() {
    if (exchanges_.empty()) return scripted_exchange();
    auto fake = exchanges_.front();
    exchanges_.erase(exchanges_.begin());
    return fake;
  }

  // Makes the position queries of `fake` after its engine's construction wait until
  // release_gate(); those of the construction answer at once.
  void hold_engine_thread(const std::shared_ptr<FakeExchange>& fake) {
    held_exchange_ = fake;
    fake->on("positions", [held = held_, armed = hold_armed_, gate = gate_future_](const json&) {
      if (armed->load()) {
        held->store(true);
        gate.wait();
      }
      return position_reply("100.5");
    });
  }

  // Presses start and waits until the engine runs (construction is off the window's thread).
  void start_and_wait(App& app) {
    app.start_button->click();
    ASSERT_TRUE(wait_until([&] { return app.session->engine() && !app.session->building(); }));
  }

  std::size_t request_count() {
    std::lock_guard lock(records_mutex_);
    return requests_.size();
  }

  void release_gate() {
    if (!gate_released_) {
      gate_released_ = true;
      gate_.set_value();
    }
  }

  struct Request {
    std::vector<std::string> trade_symbols;
    double sz;
    int leverage;
    bool demo;
    GovernorSettings governor;
    bool start_fresh;
    std::string okx_site;
  };

  static constexpr const char* kLogFileFailure =
      "Failed opening file logs/Korvane_01-01.txt for writing: Permission denied";
  bool log_file_fails_ = false;
  std::mutex records_mutex_;
  std::atomic<std::size_t> factory_exits_{0};
  std::shared_ptr<Latch> build_gate_;  // set: construction waits on it
  std::shared_ptr<FakeExchange> held_exchange_;
  std::shared_ptr<std::atomic<bool>> hold_armed_ = std::make_shared<std::atomic<bool>>(false);
  TempDir log_folder_;
  std::filesystem::path log_dir_ = log_folder_.path();
  std::unique_ptr<App> app_;
  std::vector<std::shared_ptr<FakeExchange>> exchanges_;
  std::vector<std::weak_ptr<KorvaneEngine>> engines_;
  std::vector<Request> requests_;
  std::vector<std::function<void(const std::string&)>> log_callbacks_;
  std::vector<LinkCallback> link_callbacks_;
  std::promise<void> gate_;
  std::shared_future<void> gate_future_ = gate_.get_future().share();
  bool gate_released_ = false;
  std::shared_ptr<std::atomic<bool>> held_ = std::make_shared<std::atomic<bool>>(false);
};

// --- The start checks --------------------------------------------------------------------

struct StartCase {
  const char* name;
  bool credential;
  const char* symbols;
  const char* sz;
  const char* leverage;
  const char* refusal;  // nullptr: the start goes ahead
  std::vector<std::string> parsed_symbols = {};
  double parsed_sz = 0;
  int parsed_leverage = 0;
};

// The case name alone, so CTest names stay short and stable.
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

constexpr const char* kLeverageNotWhole = "Leverage 必须是整数";
constexpr const char* kLeverageOutOfRange = "Leverage 必须在 1 到 125 之间";

class StartChecks : public TradingTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartChecks, RefuseInOrderOrStartWithTheParsedValues) {
  const StartCase& c = GetParam();
  const std::string saved_before = "{\"note\": \"as it was\"}";
  write_file("config.json", saved_before);
  app_ = c.credential ? make_app("api-key-123456", "secret", "phrase", options())
                      : make_app({}, {}, {}, options());
  app_->trade_symbols_entry->setText(QString::fromUtf8(c.symbols));
  app_->sz_entry->setText(QString::fromUtf8(c.sz));
  app_->leverage_entry->setText(QString::fromUtf8(c.leverage));

  if (c.refusal) {
    app_->start_button->click();
    EXPECT_THAT(boxes_->boxes, ElementsAre(RecordedBox{"error", "错误", c.refusal}));
    EXPECT_EQ(read_file("config.json"), saved_before);
    EXPECT_TRUE(requests_.empty());
    EXPECT_EQ(app_->top_status_label->text(), "系统状态：等待启动");
    EXPECT_TRUE(app_->start_button->isEnabled());
    EXPECT_TRUE(app_->stop_button->isEnabled());
    EXPECT_FALSE(app_->session->engine());
    return;
  }
  start_and_wait(*app_);
  EXPECT_THAT(boxes_->boxes, IsEmpty());
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].trade_symbols, c.parsed_symbols);
  EXPECT_EQ(requests_[0].sz, c.parsed_sz);
  EXPECT_EQ(requests_[0].leverage, c.parsed_leverage);
  // The texts as typed, not the parsed values.
  EXPECT_EQ(read_file("config.json"),
            "{\n  \"trade_symbols\": " + json(std::string(c.symbols)).dump() +
                ",\n  \"sz\": " + json(std::string(c.sz)).dump() +
                ",\n  \"leverage\": " + json(std::string(c.leverage)).dump() +
                ",\n  \"demo\": false,\n  \"start_fresh\": false\n}");
  EXPECT_EQ(app_->top_status_label->text(), "系统状态：Korvane 运行中");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartChecks,
    ::testing::Values(
        StartCase{"CredentialFirst", false, "", "abc", "2.0",
                  "未读取到 API，请先在启动程序中保存 API 后再启动。"},
        StartCase{"NoSymbols", true, " , ,", "1", "20", "请填写交易对"},
        StartCase{"SymbolsBeforeNumbers", true, "", "abc", "x", "请填写交易对"},
        StartCase{"CommasSpacesEmptyPieces", true, " ,BTC-USDT-SWAP,, , ETH-USDT-SWAP ,", "1",
                  "20", nullptr, {"BTC-USDT-SWAP", "ETH-USDT-SWAP"}, 1.0, 20},
        StartCase{"FullWidthCommaIsOneId", true, "BTC-USDT-SWAP，ETH-USDT-SWAP", "1", "20",
                  nullptr, {"BTC-USDT-SWAP，ETH-USDT-SWAP"}, 1.0, 20},
        StartCase{"SizeWithSpaces", true, "BTC-USDT-SWAP", " 1 ", "20", nullptr,
                  {"BTC-USDT-SWAP"}, 1.0, 20},
        StartCase{"SizeExponent", true, "BTC-USDT-SWAP", "1e-1", "20", nullptr,
                  {"BTC-USDT-SWAP"}, 0.1, 20},
        StartCase{"SizeDecimalComma", true, "BTC-USDT-SWAP", "1,5", "20", "Size 必须是数字"},
        StartCase{"SizeWord", true, "BTC-USDT-SWAP", "abc", "2.0", "Size 必须是数字"},
        StartCase{"SizeInfinity", true, "BTC-USDT-SWAP", "inf", "20", "Size 必须是数字"},
        // Leverage: a whole number from 1 to 125, as OKX takes it; nothing is saved otherwise.
        StartCase{"LeverageZero", true, "BTC-USDT-SWAP", "1", "0", kLeverageOutOfRange},
        StartCase{"LeverageOne", true, "BTC-USDT-SWAP", "1", "1", nullptr, {"BTC-USDT-SWAP"},
                  1.0, 1},
        StartCase{"Leverage125", true, "BTC-USDT-SWAP", "1", "125", nullptr, {"BTC-USDT-SWAP"},
                  1.0, 125},
        StartCase{"Leverage126", true, "BTC-USDT-SWAP", "1", "126", kLeverageOutOfRange},
        StartCase{"Leverage1000", true, "BTC-USDT-SWAP", "1", "1000", kLeverageOutOfRange},
        StartCase{"NegativeLeverage", true, "BTC-USDT-SWAP", "1", "-5", kLeverageOutOfRange},
        StartCase{"LeverageWithPlusSign", true, "BTC-USDT-SWAP", "1", " +3 ", nullptr,
                  {"BTC-USDT-SWAP"}, 1.0, 3},
        StartCase{"LeverageWithFraction", true, "BTC-USDT-SWAP", "1", "3.5", kLeverageNotWhole},
        StartCase{"LeverageWithPoint", true, "BTC-USDT-SWAP", "1", "2.0", kLeverageNotWhole},
        StartCase{"LeverageWord", true, "BTC-USDT-SWAP", "1", "abc", kLeverageNotWhole},
        StartCase{"LeverageWithSpaces", true, "BTC-USDT-SWAP", "1", " 20 ", nullptr,
                  {"BTC-USDT-SWAP"}, 1.0, 20}),
    [](const auto& tc) { return std::string(tc.param.name); });

// --- Start, stop, and the lines they show ---------------------------------------------------

TEST_F(TradingTest, StartShowsTheConstructionLinesThenTheStartLine) {
  App& app = start_app();
  app.start_button->click();
  // Right after the press: the engine is being built.
  EXPECT_FALSE(app.start_button->isEnabled());
  EXPECT_TRUE(app.stop_button->isEnabled());
  EXPECT_EQ(app.top_status_label->text(), "系统状态：正在连接 OKX...");
  ASSERT_TRUE(wait_until([&] { return app.session->engine() != nullptr; }));
  EXPECT_FALSE(app.start_button->isEnabled());
  EXPECT_TRUE(app.stop_button->isEnabled());
  EXPECT_EQ(app.top_status_label->text(), "系统状态：Korvane 运行中");
  EXPECT_EQ(text_colour(app.top_status_label), QColor("green").name());
  EXPECT_TRUE(app.info_widget->toPlainText().isEmpty());
  EXPECT_TRUE(app.session->engine_thread());

  ASSERT_TRUE(wait_until([&] { return pane_has(app.log_widget, "Korvane 策略开始运行"); }));
  const auto lines = lines_of(app.log_widget);
  const std::vector<std::string> construction = {
      "最大下单数量：12.5",
      "下单数量：{'BTC-USDT-SWAP': '1.0'}",
      "当前账户USDT权益：812.5 连续亏损次数：0",
      "BTC-USDT-SWAP realized Pnl: 2.675",
      "Total realized Pnl: 2.675",
  };
  std::ptrdiff_t previous = -1;
  for (const std::string& line : construction) {
    const auto at = index_of(lines, line);
    EXPECT_GT(at, previous) << line;
    previous = at;
  }
  EXPECT_GT(index_of(lines, "Korvane 主程序已启动"), previous);
  EXPECT_EQ(app.pnl_label->text(), "总盈利: 2.67 USDT");
  EXPECT_THAT(boxes_->boxes, IsEmpty());
}

TEST_F(TradingTest, StopBeforeAnyStartOnlyShowsTheStoppedState) {
  App& app = start_app();
  app.stop_button->click();
  EXPECT_TRUE(app.start_button->isEnabled());
  EXPECT_FALSE(app.stop_button->isEnabled());
  EXPECT_EQ(app.top_status_label->text(), "系统状态：已停止");
  EXPECT_EQ(text_colour(app.top_status_label), QColor("red").name());
  ASSERT_TRUE(wait_until([&] { return !app.log_widget->toPlainText().isEmpty(); }));
  EXPECT_EQ(app.log_widget->toPlainText(), "正在停止 Korvane...\n");
  EXPECT_TRUE(requests_.empty());
}

TEST_F(TradingTest, StopEndsTheLoopAndAllowsANewStart) {
  App& app = start_app();
  start_and_wait(app);
  ASSERT_TRUE(wait_until([&] { return app.session->engine()->running(); }));
  app.stop_button->click();
  EXPECT_EQ(app.top_status_label->text(), "系统状态：已停止");
  EXPECT_TRUE(app.start_button->isEnabled());
  EXPECT_FALSE(app.stop_button->isEnabled());
  ASSERT_TRUE(wait_until([&] { return pane_has(app.log_widget, "Korvane 策略已停止"); }));
  const auto lines = lines_of(app.log_widget);
  EXPECT_LT(index_of(lines, "正在停止 Korvane..."), index_of(lines, "Korvane 策略已停止"));
  EXPECT_FALSE(app.session->engine()->running());
  EXPECT_TRUE(app.session->engine());  // a stopped engine stays current
}

TEST_F(TradingTest, StartStopStartWhileTheOldLoopIsStillFinishing) {
  auto first = scripted_exchange("111");
  auto second = scripted_exchange("222");
  hold_engine_thread(first);
  exchanges_ = {first, second};
  App& app = start_app(std::chrono::milliseconds(50));

  start_and_wait(app);
  ASSERT_TRUE(wait_until([&] { return held_->load(); }));  // old loop inside a position query
  const auto first_engine = app.session->engine();
  const auto first_thread = app.session->engine_thread();
  app.stop_button->click();
  start_and_wait(app);
  EXPECT_NE(app.session->engine(), first_engine);
  EXPECT_NE(app.session->engine_thread(), first_thread);
  EXPECT_EQ(app.top_status_label->text(), "系统状态：Korvane 运行中");
  ASSERT_TRUE(wait_until([&] { return pane_has(app.log_widget, "Korvane 主程序已启动", 1); }));

  const std::size_t first_calls = first->count("positions");
  release_gate();
  ASSERT_TRUE(wait_until([&] { return pane_has(app.log_widget, "Korvane 策略已停止"); }));
  const auto lines = lines_of(app.log_widget);
  EXPECT_GT(index_of(lines, "Korvane 策略已停止"), index_of(lines, "Korvane 主程序已启动", 1));
  // The refreshes ask only the new engine.
  ASSERT_TRUE(wait_until(
      [&] { return app.info_widget->toPlainText().contains("盈亏平衡价 (bePx): 222"); }));
  EXPECT_EQ(first->count("positions"), first_calls + 0);
  EXPECT_TRUE(app.session->engine()->running());
}

// --- Construction off the window's thread ---------------------------------------------------

TEST_F(TradingTest, WindowAnswersWhileConstructionStalls) {
  build_gate_ = std::make_shared<Latch>();
  App& app = start_app();
  app.start_button->click();
  ASSERT_TRUE(wait_until([&] { return request_count() == 1; }));  // the factory is waiting
  EXPECT_EQ(app.top_status_label->text(), "系统状态：正在连接 OKX...");
  EXPECT_FALSE(app.start_button->isEnabled());
  EXPECT_FALSE(app.demo_check->isEnabled());
  // The event loop still runs: a posted line and a timer reach the window.
  app.append_log("still answering");
  bool fired = false;
  QTimer::singleShot(0, &app, [&] { fired = true; });
  EXPECT_TRUE(wait_until([&] { return fired && pane_has(app.log_widget, "still answering"); }));
  EXPECT_FALSE(app.session->engine());

  build_gate_->open();
  ASSERT_TRUE(wait_until([&] { return app.session->engine() != nullptr; }));
  EXPECT_EQ(app.top_status_label->text(), "系统状态：Korvane 运行中");
  EXPECT_TRUE(wait_until([&] { return pane_has(app.log_widget, "Korvane 主程序已启动"); }));
}

TEST_F(TradingTest, StopDuringConstructionDiscardsTheEngine) {
  build_gate_ = std::make_shared<Latch>();
  App& app = start_app();
  app.start_button->click();
  ASSERT_TRUE(wait_until([&] { return request_count() == 1; }));
  app.stop_button->click();
  EXPECT_EQ(app.top_status_label->text(), "系统状态：已停止");
  EXPECT_TRUE(app.start_button->isEnabled());
  EXPECT_TRUE(app.demo_check->isEnabled());

  build_gate_->open();
  // The engine arrives, is stopped and let go; nothing runs it.
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(records_mutex_);
    return engines_.size() == 1 && engines_[0].expired();
  }));
  app.append_log("marker");
  ASSERT_TRUE(wait_until([&] { return pane_has(app.log_widget, "marker"); }));
  EXPECT_FALSE(app.session->engine());
  EXPECT_FALSE(app.session->engine_thread());
  EXPECT_EQ(app.top_status_label->text(), "系统状态：已停止");
  EXPECT_FALSE(pane_has(app.log_widget, "Korvane 主程序已启动"));
  EXPECT_THAT(boxes_->boxes, IsEmpty());
}

TEST_F(TradingTest, ClosingDuringConstructionDoesNotWait) {
  build_gate_ = std::make_shared<Latch>();
  App& app = start_app();
  app.show();
  app.start_button->click();
  ASSERT_TRUE(wait_until([&] { return request_count() == 1; }));
  QElapsedTimer clock;
  clock.start();
  EXPECT_TRUE(app.close());
  app_.reset();
  EXPECT_LT(clock.elapsed(), 500);
  // Built after the window is gone: never started, and freed by the worker.
  build_gate_->open();
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(records_mutex_);
    return engines_.size() == 1 && engines_[0].expired();
  }));
}

TEST_F(TradingTest, DemoRunIsNamedAndTheBoxIsLockedWhileItRuns) {
  App& app = start_app();
  app.demo_check->setChecked(true);
  EXPECT_EQ(app.windowTitle(), "Korvane [模拟盘]");
  start_and_wait(app);
  EXPECT_EQ(app.top_status_label->text(), "系统状态：Korvane 模拟盘运行中");
  EXPECT_FALSE(app.demo_check->isEnabled());
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_TRUE(requests_[0].demo);
  EXPECT_THAT(read_file("config.json"), HasSubstr(",\n  \"demo\": true,\n  \"start_fresh\": false\n}"));

  app.stop_button->click();
  EXPECT_TRUE(app.demo_check->isEnabled());
  app.demo_check->setChecked(false);
  EXPECT_EQ(app.windowTitle(), "Korvane");
}

TEST_F(TradingTest, TheChosenOkxSiteReachesTheEngineIsSavedAndIsLockedWhileItRuns) {
  App& app = start_app();
  // Only the sites of the table, the global host first and chosen.
  ASSERT_EQ(app.okx_site_combo->count(), static_cast<int>(okx_sites().size()));
  EXPECT_EQ(app.okx_site_combo->currentIndex(), 0);
  EXPECT_FALSE(app.okx_site_combo->isEditable());
  start_and_wait(app);
  app.stop_button->click();
  EXPECT_THAT(read_file("config.json"), Not(HasSubstr("okx_site")));

  app.okx_site_combo->setCurrentIndex(app.okx_site_combo->findData(QStringLiteral("eea")));
  start_and_wait(app);
  EXPECT_FALSE(app.okx_site_combo->isEnabled());
  ASSERT_EQ(requests_.size(), 2u);
  EXPECT_EQ(requests_[0].okx_site, "global");
  EXPECT_EQ(requests_[1].okx_site, "eea");
  EXPECT_THAT(read_file("config.json"),
              HasSubstr("\"start_fresh\": false,\n  \"okx_site\": \"eea\"\n}"));
  app.stop_button->click();
  EXPECT_TRUE(app.okx_site_combo->isEnabled());
  EXPECT_EQ(make_app()->chosen_okx_site(), "eea");  // read back at the next start-up
}

TEST_F(TradingTest, AnUnknownSiteInTheSettingsFileIsTheGlobalHost) {
  write_file("config.json", R"({"okx_site": "https://evil.example"})");
  EXPECT_EQ(start_app().chosen_okx_site(), "global");
}

// A fresh start is asked for once, confirmed, and reaches one engine only.
TEST_F(TradingTest, FreshStartIsConfirmedReachesTheEngineOnceAndTheBoxIsLockedWhileItRuns) {
  App& app = start_app();
  app.start_fresh_check->setChecked(true);
  start_and_wait(app);
  ASSERT_EQ(boxes_->boxes.size(), 1u);
  EXPECT_EQ(boxes_->boxes[0].kind, "question");
  EXPECT_EQ(boxes_->boxes[0].title, "从头开始");
  EXPECT_THAT(boxes_->boxes[0].text.toStdString(), HasSubstr("交易日志中这些交易对没有未结束的梯子"));
  EXPECT_FALSE(app.start_fresh_check->isEnabled());
  EXPECT_FALSE(app.start_fresh_check->isChecked()) << "one start";
  app.stop_button->click();
  EXPECT_TRUE(app.start_fresh_check->isEnabled());
  start_and_wait(app);
  ASSERT_EQ(requests_.size(), 2u);
  EXPECT_TRUE(requests_[0].start_fresh);
  EXPECT_FALSE(requests_[1].start_fresh);
  EXPECT_EQ(boxes_->boxes.size(), 1u) << "no question for a start that abandons nothing";
}

// The journal a ladder left open: a cycle at rung 2, a Buy 3 in flight, an earlier hand-off
// waiting, and the engine's hold.
void seed_open_journal(const std::filesystem::path& path) {
  auto journal = Journal::open(path).journal;
  const auto fill = [&](const char* id, LadderActionKind kind, const char* side, const char* sz,
                        LadderState state, LadderState filled, CycleEnd end, const char* trigger) {
    NewOrder o;
    o.client_id = id;
    o.inst_id = "BTC-USDT-SWAP";
    o.action = kind;
    o.side = side;
    o.sz = sz;
    o.trigger_px = trigger;
    o.state = state;
    o.filled_state = filled;
    const auto row = journal->record_order(o);
    journal->settle_order({row, JournalOutcome::accepted, "{}", filled, end});
  };
  fill("ka1", LadderActionKind::buy1, "buy", "1.0", {}, {1, 100, 0, 0}, CycleEnd::none, "");
  fill("ka2", LadderActionKind::buy2, "buy", "3.0", {1, 100, 0, 0}, {2, 100, 99.5, 0},
       CycleEnd::none, "");
  fill("ka3", LadderActionKind::buy3, "buy", "9.0", {2, 100, 99.5, 0}, {3, 100, 99.5, 99},
       CycleEnd::none, "");
  fill("kh1", LadderActionKind::hand_off, "sell", "13.0", {3, 100, 99.5, 99}, {0, 100, 99.5, 99},
       CycleEnd::handed_off, "99.688");
  fill("kb1", LadderActionKind::buy1, "buy", "1.0", {0, 100, 99.5, 99}, {1, 98, 99.5, 99},
       CycleEnd::none, "");
  fill("kb2", LadderActionKind::buy2, "buy", "3.0", {1, 98, 99.5, 99}, {2, 98, 97.5, 99},
       CycleEnd::none, "");
  NewOrder pending;
  pending.client_id = "kp3";
  pending.inst_id = "BTC-USDT-SWAP";
  pending.action = LadderActionKind::buy3;
  pending.side = "buy";
  pending.sz = "9.0";
  pending.state = {2, 98, 97.5, 99};
  pending.filled_state = {3, 98, 97.5, 97};
  journal->record_order(pending);
  journal->set_mode("BTC-USDT-SWAP", {LadderMode::paused, "订单 clOrdId kp3 结果未知"});
}

TEST_F(TradingTest, FreshStartQuestionNamesWhatItAbandonsAndNoStartsNothing) {
  seed_open_journal(log_dir_ / "korvane.db");
  App& app = start_app();
  app.trade_symbols_entry->setText("BTC-USDT-SWAP, ETH-USDT-SWAP");
  app.start_fresh_check->setChecked(true);
  boxes_->answer = false;
  write_file("config.json", "{}");
  app.start_button->click();
  ASSERT_EQ(boxes_->boxes.size(), 1u);
  EXPECT_EQ(boxes_->boxes[0].text.toStdString(),
            "从头开始将放弃交易日志中的梯子，每个交易对从状态0开始：\n"
            "BTC-USDT-SWAP: 本轮 档位 2 (买入 4.0 张) 留在交易所，不再由阶梯管理；"
            "未决订单 1 笔 (先向交易所查询，已成交的计入后一并放弃)；"
            "等待中的止盈单 1 单 13.0 张 (留在交易所)；解除暂停 (订单 clOrdId kp3 结果未知)\n"
            "只用于这一次启动。确定从头开始吗？");
  EXPECT_TRUE(requests_.empty());
  EXPECT_EQ(read_file("config.json"), "{}") << "a start declined saves nothing";
  EXPECT_TRUE(app.start_fresh_check->isChecked());
  EXPECT_EQ(app.top_status_label->text(), "系统状态：等待启动");
}

// The crash-and-restart case: a box saved checked by an older desk comes back unchecked, and the
// next start resumes the open cycle instead of abandoning it.
TEST_F(TradingTest, StartAfterARestartOfTheDeskAbandonsNothing) {
  seed_open_journal(log_dir_ / "korvane.db");
  write_file("config.json", R"({"trade_symbols": "BTC-USDT-SWAP", "start_fresh": true})");
  App& app = start_app();
  EXPECT_FALSE(app.start_fresh_check->isChecked());
  start_and_wait(app);
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_FALSE(requests_[0].start_fresh);
  EXPECT_THAT(boxes_->boxes, IsEmpty());
  app.stop_button->click();
  ASSERT_TRUE(wait_until([&] { return app.session->live_loops() == 0; }));
  auto journal = Journal::open(log_dir_ / "korvane.db").journal;
  EXPECT_EQ(journal->ladder("BTC-USDT-SWAP")->state.step, 2) << "the open cycle is kept";
}

TEST_F(TradingTest, GovernorLimitsOfTheSettingsFileReachTheEngine) {
  write_file("config.json", R"({"trade_symbols": "BTC-USDT-SWAP", "max_ladders": 2,
                                "max_deep_ladders": "1", "min_margin_ratio": 3.5,
                                "max_buys_per_hour": 8})");
  App& app = start_app();
  start_and_wait(app);
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].governor.max_ladders, 2);
  EXPECT_EQ(requests_[0].governor.max_deep_ladders, 1);
  EXPECT_EQ(requests_[0].governor.min_margin_ratio, 3.5);
  EXPECT_EQ(requests_[0].governor.max_buys_per_hour, 8);
  EXPECT_THAT(read_file("config.json"),
              HasSubstr("\"demo\": false,\n  \"start_fresh\": false,\n  \"max_ladders\": 2,\n  \"max_deep_ladders\": 1,\n"
                        "  \"min_margin_ratio\": 3.5,\n  \"max_buys_per_hour\": 8\n}"));
}

TEST_F(TradingTest, StatusSaysWhenTheExchangeCannotBeReached) {
  App& app = start_app();
  start_and_wait(app);
  ASSERT_EQ(link_callbacks_.size(), 1u);
  const LinkCallback link = link_callbacks_[0];
  ASSERT_TRUE(link);
  std::thread([&] { link(ExchangeLink::unreachable); }).join();  // as the engine's thread does
  ASSERT_TRUE(wait_until([&] {
    return app.top_status_label->text() == "系统状态：Korvane 运行中（无法连接 OKX）";
  }));
  EXPECT_EQ(text_colour(app.top_status_label), QColor(ui::WARNING_TEXT).name());
  EXPECT_FALSE(app.start_button->isEnabled());
  EXPECT_TRUE(app.stop_button->isEnabled());

  std::thread([&] { link(ExchangeLink::reachable); }).join();
  ASSERT_TRUE(
      wait_until([&] { return app.top_status_label->text() == "系统状态：Korvane 运行中"; }));
  EXPECT_EQ(text_colour(app.top_status_label), QColor("green").name());
}

TEST_F(TradingTest, StatusFollowsTheEngineWhenTheExchangeStopsAnswering) {
  auto fake = scripted_exchange();
  const std::vector<std::string> ops = {"set_leverage", "max_size",          "positions",
                                        "candles",      "balance",           "positions_history",
                                        "instruments",  "get_order",         "get_algo_order"};
  for (const std::string& op : ops) fake->fail(op, "Could not resolve host: www.okx.com");
  exchanges_ = {fake};
  App& app = start_app();
  start_and_wait(app);
  // No start-up call got a reply.
  ASSERT_TRUE(wait_until([&] {
    return app.top_status_label->text() == "系统状态：Korvane 运行中（无法连接 OKX）";
  }));
  EXPECT_EQ(text_colour(app.top_status_label), QColor(ui::WARNING_TEXT).name());

  // The exchange answers again: the next answered pass says so.
  for (const std::string& op : ops) {
    fake->on(op, [](const json&) { return json{{"code", "0"}, {"msg", ""}, {"data", json::array()}}; });
  }
  fake->on("positions", [](const json&) { return position_reply("100.5"); });
  ASSERT_TRUE(
      wait_until([&] { return app.top_status_label->text() == "系统状态：Korvane 运行中"; }));
  EXPECT_EQ(text_colour(app.top_status_label), QColor("green").name());
}

// --- Refresh timers ---------------------------------------------------------------------------

TEST_F(TradingTest, PositionRefreshWritesSixLinesAndLapsesAfterAStop) {
  auto fake = scripted_exchange();
  exchanges_ = {fake};
  App& app = start_app(std::chrono::milliseconds(40));
  start_and_wait(app);
  ASSERT_TRUE(wait_until([&] { return app.info_widget->toPlainText().toStdString() == kSixLines; }));

  int lapses = 0;
  QObject::connect(app.session, &TradingSession::position_refresh_lapsed, [&] { ++lapses; });
  app.stop_button->click();
  ASSERT_TRUE(wait_until([&] { return pane_has(app.log_widget, "Korvane 策略已停止"); }));
  // The firing that finds it stopped arms nothing more, so no query can follow.
  ASSERT_TRUE(wait_until([&] { return lapses == 1; }));
  EXPECT_FALSE(app.session->position_refresh_pending());
  EXPECT_EQ(app.info_widget->toPlainText().toStdString(), kSixLines);  // the last snapshot stays
}

TEST_F(TradingTest, PositionRefreshFailureIsLoggedAndTheTimerGoesOn) {
  auto fake = scripted_exchange();
  exchanges_ = {fake};
  App& app = start_app(std::chrono::milliseconds(40));
  start_and_wait(app);
  ASSERT_TRUE(wait_until([&] { return app.info_widget->toPlainText().toStdString() == kSixLines; }));
  fake->fail("positions", "connection reset");
  ASSERT_TRUE(wait_until([&] {
    return pane_has(app.log_widget, "get_position_data error connection reset");
  }));
  // The engine answers a failed query with the id and five zeros.
  ASSERT_TRUE(wait_until([&] {
    return app.info_widget->toPlainText().startsWith("交易对: BTC-USDT-SWAP\n盈亏平衡价 (bePx): 0\n");
  }));
  fake->always("positions", position_reply("100.5"));
  EXPECT_TRUE(wait_until([&] { return app.info_widget->toPlainText().toStdString() == kSixLines; }));
}

TEST_F(TradingTest, ProfitRefreshReArmsAndDoesNothingWithoutARunningEngine) {
  auto fake = scripted_exchange();
  exchanges_ = {fake};
  App& app = start_app(std::chrono::milliseconds(40));
  int idle_passes = 0;
  QObject::connect(app.session, &TradingSession::profit_refresh_passed, [&](bool queried) {
    if (!queried) ++idle_passes;
  });
  ASSERT_TRUE(wait_until([&] { return idle_passes >= 3; }));  // several firings with no engine
  EXPECT_TRUE(requests_.empty());
  EXPECT_TRUE(app.session->pnl_refresh_pending());
  EXPECT_EQ(app.pnl_label->text(), "总盈利: 0.00 USDT");

  start_and_wait(app);
  const std::size_t after_start = fake->count("positions_history");
  fake->always("positions_history", pnl_reply("-0.001"));
  ASSERT_TRUE(wait_until([&] { return fake->count("positions_history") >= after_start + 3; }));
  EXPECT_TRUE(wait_until([&] { return app.pnl_label->text() == "总盈利: -0.00 USDT"; }));

  app.stop_button->click();
  fake->always("positions_history", pnl_reply("50"));
  ASSERT_TRUE(wait_until([&] { return pane_has(app.log_widget, "Korvane 策略已停止"); }));
  // A pass that asked no engine has armed the next one after the stop: later passes ask
  // none either.
  const int idle_at_stop = idle_passes;
  ASSERT_TRUE(wait_until([&] { return idle_passes >= idle_at_stop + 1; }));
  const std::size_t stopped = fake->count("positions_history");
  ASSERT_TRUE(wait_until([&] { return idle_passes >= idle_at_stop + 3; }));
  EXPECT_EQ(fake->count("positions_history"), stopped);
  EXPECT_EQ(app.pnl_label->text(), "总盈利: -0.00 USDT");
  EXPECT_TRUE(app.session->pnl_refresh_pending());
}

// --- Mended faults ----------------------------------------------------------------------------

TEST_F(TradingTest, EngineThatCannotBeBuiltPutsTheWindowBack) {
  App& app = start_app();
  start_and_wait(app);
  ASSERT_TRUE(wait_until([&] { return pane_has(app.log_widget, "Korvane 主程序已启动"); }));
  app.stop_button->click();
  const auto engine = app.session->engine();
  const auto thread = app.session->engine_thread();

  log_file_fails_ = true;
  ::testing::internal::CaptureStderr();
  app.start_button->click();
  const bool boxed = wait_until([&] { return !boxes_->boxes.empty(); });
  const std::string err = ::testing::internal::GetCapturedStderr();

  ASSERT_TRUE(boxed);
  ASSERT_EQ(boxes_->boxes.size(), 1u);
  EXPECT_EQ(boxes_->boxes[0].kind, "error");
  EXPECT_EQ(boxes_->boxes[0].title, "错误");
  EXPECT_EQ(boxes_->boxes[0].text, QStringLiteral("无法启动 Korvane\n") + kLogFileFailure);
  EXPECT_THAT(err, HasSubstr(kLogFileFailure));
  EXPECT_EQ(app.top_status_label->text(), "系统状态：已停止");
  EXPECT_EQ(text_colour(app.top_status_label), QColor("red").name());
  EXPECT_TRUE(app.start_button->isEnabled());
  EXPECT_FALSE(app.stop_button->isEnabled());
  EXPECT_EQ(app.session->engine(), engine);
  EXPECT_EQ(app.session->engine_thread(), thread);
  // Every line the failed start could have posted is ahead of this one.
  app.append_log("marker");
  ASSERT_TRUE(wait_until([&] { return pane_has(app.log_widget, "marker"); }));
  EXPECT_EQ(index_of(lines_of(app.log_widget), "Korvane 主程序已启动", 1), -1);
}

TEST_F(TradingTest, FirstStartThatCannotBuildTheEngineReturnsToWaiting) {
  log_file_fails_ = true;
  App& app = start_app();
  ::testing::internal::CaptureStderr();
  app.start_button->click();
  wait_until([&] { return !boxes_->boxes.empty(); });
  ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(boxes_->boxes,
              ElementsAre(RecordedBox{"error", "错误",
                                      QStringLiteral("无法启动 Korvane\n") + kLogFileFailure}));
  EXPECT_EQ(app.top_status_label->text(), "系统状态：等待启动");
  EXPECT_EQ(text_colour(app.top_status_label), "#555555");
  EXPECT_TRUE(app.start_button->isEnabled());
  EXPECT_TRUE(app.stop_button->isEnabled());
  EXPECT_FALSE(app.session->engine());
  EXPECT_FALSE(app.session->engine_thread());
}

TEST_F(TradingTest, SettingsThatCannotBeSavedStopTheStartWithABox) {
  std::filesystem::create_directory(dir_.path() / "config.json");
  App& app = start_app();
  ::testing::internal::CaptureStderr();
  app.start_button->click();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(boxes_->boxes.size(), 1u);
  EXPECT_EQ(boxes_->boxes[0].kind, "error");
  EXPECT_EQ(boxes_->boxes[0].title, "错误");
  EXPECT_TRUE(boxes_->boxes[0].text.startsWith("无法保存 config.json\ncannot write config.json: "))
      << boxes_->boxes[0].text.toStdString();
  EXPECT_THAT(err, HasSubstr("config.json"));
  EXPECT_TRUE(requests_.empty());
  EXPECT_EQ(app.top_status_label->text(), "系统状态：等待启动");
  EXPECT_TRUE(app.start_button->isEnabled());
  EXPECT_TRUE(app.stop_button->isEnabled());
}

// --- Sinks and closing ------------------------------------------------------------------------

TEST_F(TradingTest, PostsFromAnotherThreadKeepTheirOrderAndStopWithTheWindow) {
  App& app = start_app();
  start_and_wait(app);
  ASSERT_EQ(log_callbacks_.size(), 1u);
  const auto sink = log_callbacks_[0];
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) sink("line " + std::to_string(i));
  });
  writer.join();
  ASSERT_TRUE(wait_until([&] { return pane_has(app.log_widget, "line 199"); }));
  std::vector<std::string> numbered;
  for (const auto& line : lines_of(app.log_widget)) {
    if (line.rfind("line ", 0) == 0) numbered.push_back(line);
  }
  ASSERT_EQ(numbered.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(numbered[i], "line " + std::to_string(i));

  app_.reset();
  std::thread late([&] { sink("after the window"); });  // must do nothing
  late.join();
  QCoreApplication::sendPostedEvents();
}

TEST_F(TradingTest, ClosingWhileRunningAsksAndNoKeepsItRunning) {
  App& app = start_app();
  app.show();
  start_and_wait(app);
  ASSERT_TRUE(wait_until([&] { return app.session->engine()->running(); }));
  boxes_->answer = false;
  EXPECT_FALSE(app.close());
  EXPECT_THAT(boxes_->boxes,
              ElementsAre(RecordedBox{"question", "提示", "Korvane 正在运行，确定要退出吗？"}));
  EXPECT_TRUE(app.isVisible());
  EXPECT_EQ(app.top_status_label->text(), "系统状态：Korvane 运行中");
  EXPECT_TRUE(app.session->engine()->running());
  EXPECT_FALSE(app.start_button->isEnabled());
  EXPECT_TRUE(app.stop_button->isEnabled());
}

TEST_F(TradingTest, ClosingWhenNotRunningAsksNothing) {
  App& app = start_app();
  app.show();
  start_and_wait(app);
  app.stop_button->click();
  ASSERT_TRUE(wait_until([&] { return pane_has(app.log_widget, "Korvane 策略已停止"); }));
  ASSERT_TRUE(wait_until([&] { return app.session->live_loops() == 0; }));
  EXPECT_TRUE(app.close());
  EXPECT_THAT(boxes_->boxes, IsEmpty());
}

// The log file's lines, from every file in the engines' log folder.
std::vector<std::string> log_file_lines(const std::filesystem::path& folder) {
  std::vector<std::string> lines;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  return lines;
}

std::ptrdiff_t first_containing(const std::vector<std::string>& lines, const std::string& part) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(part) != std::string::npos) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

// An exchange whose candles make the first evaluation buy, and whose order reply waits until the
// test lets it go.
std::shared_ptr<FakeExchange> exchange_with_an_order_in_flight(
    const std::shared_future<void>& reply_gate, const std::shared_ptr<std::atomic<bool>>& sent) {
  auto fake = scripted_exchange();
  std::vector<double> closes;
  for (int i = 0; i < 198; ++i) closes.push_back(i % 2 == 0 ? 99.6 : 100.8);
  closes.push_back(100.4);
  closes.push_back(100.0);
  fake->always("candles", candle_reply(closes));
  fake->on("order", [reply_gate, sent](const json&) {
    sent->store(true);
    reply_gate.wait();
    return json{{"code", "0"},
                {"msg", ""},
                {"data", json::array({{{"ordId", "in-flight-7"}, {"sCode", "0"}, {"sMsg", ""}}})}};
  });
  return fake;
}

TEST_F(TradingTest, ClosingWithAnOrderInFlightWaitsForItsReplyAndTheClosingLine) {
  auto sent = std::make_shared<std::atomic<bool>>(false);
  exchanges_ = {exchange_with_an_order_in_flight(gate_future_, sent)};
  App& app = start_app();
  app.show();
  start_and_wait(app);
  ASSERT_TRUE(wait_until([&] { return sent->load(); }));  // the engine waits for the reply

  EXPECT_FALSE(app.close());  // asked, answered yes: it closes once the run has ended
  EXPECT_THAT(boxes_->boxes,
              ElementsAre(RecordedBox{"question", "提示", "Korvane 正在运行，确定要退出吗？"}));
  EXPECT_TRUE(app.isVisible());
  EXPECT_FALSE(app.session->engine()->running());
  // The window is not blocked: it still takes in lines.
  app.append_log("still answering");
  ASSERT_TRUE(wait_until([&] { return pane_has(app.log_widget, "still answering"); }));

  release_gate();  // the reply comes
  ASSERT_TRUE(wait_until([&] { return !app.isVisible(); }));
  const auto lines = log_file_lines(log_dir_);
  const auto reply = first_containing(lines, "in-flight-7");
  const auto closing = first_containing(lines, "Korvane 策略已停止");
  EXPECT_GE(reply, 0);
  EXPECT_GT(closing, reply);
}

TEST_F(TradingTest, ClosingGivesUpOnAReplyThatNeverComesAfterTheGrace) {
  auto sent = std::make_shared<std::atomic<bool>>(false);
  exchanges_ = {exchange_with_an_order_in_flight(gate_future_, sent)};
  AppOptions o = options();
  o.close_grace = std::chrono::milliseconds(100);
  app_ = make_app("api-key-123456", "secret", "phrase", std::move(o));
  App& app = *app_;
  app.show();
  start_and_wait(app);
  ASSERT_TRUE(wait_until([&] { return sent->load(); }));

  EXPECT_FALSE(app.close());
  ASSERT_TRUE(wait_until([&] { return !app.isVisible(); }));
  EXPECT_EQ(first_containing(log_file_lines(log_dir_), "Korvane 策略已停止"), -1);
}

}  // namespace
}  // namespace korvane::testing
