// The trading session without a window: its states and status text, the order in which lines,
// profit figures and completions reach its owner, the refreshes on a hand-driven clock, the stop
// and the close.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_exchange.h"
#include "korvane/session/stop_aware_sleep.h"
#include "korvane/session/owned_threads.h"
#include "korvane/session/trading_session.h"
#include "manual_timers.h"
#include "temp_dir.h"
#include "thread_count.h"

namespace korvane::testing {
namespace {

using nlohmann::json;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

void ensure_core_app() {
  static int argc = 1;
  static char name[] = "session_tests";
  static char* argv[] = {name, nullptr};
  // Never destroyed: engine threads of a test may outlive it.
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  (void)app;
}

// Processes events until `done` holds or `timeout` passes; returns whether it held.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeout.count()) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

json pnl_reply(const std::string& realized) {
  return {{"code", "0"}, {"msg", ""}, {"data", json::array({{{"realizedPnl", realized}}})}};
}

json position_reply() {
  return {{"code", "0"},
          {"msg", ""},
          {"data",
           json::array({{{"instId", "BTC-USDT-SWAP"}, {"bePx", "100.5"}, {"pos", "2"},
                         {"upl", "-1.5"}, {"realizedPnl", "0.3"}, {"liqPx", ""}}})}};
}

std::shared_ptr<FakeExchange> scripted_exchange(const std::string& realized = "2.675") {
  auto fake = std::make_shared<FakeExchange>();
  fake->always("positions", position_reply());
  fake->always("balance", {{"code", "0"}, {"msg", ""},
                           {"data", json::array({{{"totalEq", "812.5"}}})}});
  fake->always("max_size", {{"code", "0"}, {"msg", ""},
                            {"data", json::array({{{"maxBuy", "12.5"}, {"maxSell", "3"}}})}});
  fake->always("positions_history", pnl_reply(realized));
  return fake;
}

// A gate that a worker waits on until the test opens it.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [&] { return open_; });
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// Public members: the status cases' steps drive the fixture from outside.
class SessionTest : public ::testing::Test {
 public:
  SessionTest() {
    ensure_core_app();
    threads_before_ = plain_thread_baseline();
    SessionOptions options;
    options.timers = timers_;
    // Every worker holds a copy of the factory, and so of the token, until its thread ends; the
    // last one to let go says so under a lock, so the teardown knows no worker touches the
    // fixture any more.
    std::shared_ptr<int> token(new int(0), [state = in_flight_](int* p) {
      delete p;
      std::lock_guard lock(state->mutex);
      state->gone = true;
    });
    options.engine_factory = [this, token](EngineRequest request) {
      return build(std::move(request));
    };
    session_ = std::make_unique<TradingSession>(std::move(options));
    session_->set_credentials({"api-key-123456", "secret", "phrase"});
    QObject::connect(session_.get(), &TradingSession::log_lines, [this](const QStringList& lines) {
      for (const QString& line : lines) seen_.push_back(line.toStdString());
    });
    QObject::connect(session_.get(), &TradingSession::profit, [this](double total) {
      seen_.push_back("profit " + std::to_string(total));
      profits_.push_back(total);
    });
    QObject::connect(session_.get(), &TradingSession::profit_refresh_passed,
                     [this](bool queried) { seen_.push_back(queried ? "passed" : "passed idle"); });
    QObject::connect(session_.get(), &TradingSession::start_failed,
                     [this](const QString& description) { failures_.push_back(description); });
    QObject::connect(session_.get(), &TradingSession::shut_down_done, [this] { ++shut_down_; });
    session_->schedule_pnl_refresh();  // as its owner does, once
  }

  ~SessionTest() override {
    if (build_gate_) build_gate_->open();
    for (auto& gate : gates_) gate->open();
    session_.reset();  // stops its engines
    // Every thread the session started ends and is joined: the desk's close relies on it.
    EXPECT_TRUE(OwnedThreads::desk().join_all(std::chrono::seconds(10)));
    for (auto& weak : engines()) {
      EXPECT_TRUE(wait_until([&] { return weak.expired(); }, std::chrono::seconds(10)));
    }
    EXPECT_TRUE(wait_until([&] {
      std::lock_guard lock(in_flight_->mutex);
      return in_flight_->gone;
    }));
    EXPECT_TRUE(wait_for_plain_threads(threads_before_));
  }

  // The factory: the next of `exchanges_` (or a fresh scripted one) and the test's log folder.
  std::shared_ptr<KorvaneEngine> build(EngineRequest request) {
    ++builds_;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request.options);
    }
    if (build_gate_) build_gate_->wait();
    std::lock_guard lock(mutex_);
    if (build_fails_) throw std::runtime_error("Failed opening file logs/Korvane_01-01.txt");
    EngineOptions options = request.options;
    options.client = exchanges_.empty() ? scripted_exchange() : exchanges_.front();
    if (!exchanges_.empty()) exchanges_.erase(exchanges_.begin());
    options.log_dir = log_folder_.path();
    options.journal_path = log_folder_.path() / "korvane.db";
    if (quick_sleep_) options.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d / 100); };
    auto engine = std::make_shared<KorvaneEngine>(
        request.credentials.api_key, request.credentials.secret_key, request.credentials.passphrase,
        request.trade_symbols, request.sz, request.leverage, request.log_callback,
        request.pnl_callback, options);
    engines_.push_back(engine);
    return engine;
  }

  SessionStart settings(bool demo = false) {
    SessionStart s;
    s.trade_symbols = {"BTC-USDT-SWAP"};
    s.sz = 1;
    s.leverage = 20;
    s.demo = demo;
    return s;
  }

  void start_and_wait(bool demo = false) {
    session_->start(settings(demo));
    ASSERT_TRUE(wait_until([&] { return session_->state() != SessionState::connecting; }));
    ASSERT_EQ(session_->state(), SessionState::running);
  }

  bool saw(const std::string& line) const {
    return std::find(seen_.begin(), seen_.end(), line) != seen_.end();
  }
  std::ptrdiff_t index_of(const std::string& line) const {
    const auto it = std::find(seen_.begin(), seen_.end(), line);
    return it == seen_.end() ? -1 : it - seen_.begin();
  }

  std::vector<std::weak_ptr<KorvaneEngine>> engines() {
    std::lock_guard lock(mutex_);
    return engines_;
  }
  std::vector<EngineOptions> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // What the engine of the `index`th start reports about its link, from a thread of its own, once
  // the session has taken it in.
  void report_link(std::size_t index, ExchangeLink link) {
    const LinkCallback sink = requests().at(index).link_callback;
    ASSERT_TRUE(sink);
    std::thread([&] { sink(link); }).join();
    const std::string marker = "marker " + std::to_string(++markers_);
    session_->append_log(marker);
    ASSERT_TRUE(wait_until([&] { return saw(marker); }));
  }

  std::shared_ptr<Gate> new_gate() {
    gates_.push_back(std::make_shared<Gate>());
    return gates_.back();
  }

  struct InFlight {
    std::mutex mutex;
    bool gone = false;
  };
  std::size_t threads_before_ = 0;
  std::shared_ptr<InFlight> in_flight_ = std::make_shared<InFlight>();
  std::shared_ptr<ManualTimers> timers_ = std::make_shared<ManualTimers>();
  std::unique_ptr<TradingSession> session_;
  TempDir log_folder_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<FakeExchange>> exchanges_;
  std::vector<std::weak_ptr<KorvaneEngine>> engines_;
  std::vector<EngineOptions> requests_;
  std::shared_ptr<Gate> build_gate_;
  std::vector<std::shared_ptr<Gate>> gates_;
  std::atomic<int> builds_{0};  // factory calls begun
  bool build_fails_ = false;
  bool quick_sleep_ = false;

  std::vector<std::string> seen_;  // lines, profit figures and completions, in arrival order
  std::vector<double> profits_;
  std::vector<QString> failures_;
  int shut_down_ = 0;
  int markers_ = 0;
};

// --- States and the status text ---------------------------------------------------------------

struct StatusCase {
  const char* name;
  std::function<void(SessionTest&)> steps;
  SessionState state;
  const char* text;
  StatusTone tone;
};
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class SessionStatus : public SessionTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(SessionStatus, ReadsAsTheStateSays) {
  const StatusCase& c = GetParam();
  c.steps(*this);
  EXPECT_EQ(session_->state(), c.state);
  EXPECT_EQ(session_->status_text().toStdString(), c.text);
  EXPECT_EQ(session_->status_tone(), c.tone);
}

void start_running(SessionTest& t) { t.start_and_wait(); }
void stop_after(SessionTest& t, void (*before)(SessionTest&)) {
  before(t);
  t.session_->stop();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SessionStatus,
    ::testing::Values(
        StatusCase{"Waiting", [](SessionTest&) {}, SessionState::waiting, "系统状态：等待启动",
                   StatusTone::neutral},
        StatusCase{"Connecting",
                   [](SessionTest& f) {
                     f.build_gate_ = std::make_shared<Gate>();
                     f.session_->start(f.settings());
                   },
                   SessionState::connecting, "系统状态：正在连接 OKX...", StatusTone::neutral},
        StatusCase{"Running", start_running, SessionState::running, "系统状态：Korvane 运行中",
                   StatusTone::running},
        StatusCase{"RunningDemo", [](SessionTest& f) { f.start_and_wait(true); },
                   SessionState::running, "系统状态：Korvane 模拟盘运行中", StatusTone::running},
        StatusCase{"Stopped", [](SessionTest& f) { stop_after(f, start_running); },
                   SessionState::stopped, "系统状态：已停止", StatusTone::stopped},
        StatusCase{"StoppedBeforeAnyStart", [](SessionTest& f) { f.session_->stop(); },
                   SessionState::stopped, "系统状态：已停止", StatusTone::stopped},
        StatusCase{"FirstStartFails",
                   [](SessionTest& f) {
                     f.build_fails_ = true;
                     f.session_->start(f.settings());
                     ASSERT_TRUE(wait_until([&] { return !f.failures_.empty(); }));
                   },
                   SessionState::waiting, "系统状态：等待启动", StatusTone::neutral},
        StatusCase{"StartAfterAStopFails",
                   [](SessionTest& f) {
                     stop_after(f, start_running);
                     f.build_fails_ = true;
                     f.session_->start(f.settings());
                     ASSERT_TRUE(wait_until([&] { return !f.failures_.empty(); }));
                   },
                   SessionState::stopped, "系统状态：已停止", StatusTone::stopped},
        // What the engine says about its link to the exchange.
        StatusCase{"Unreachable",
                   [](SessionTest& f) {
                     f.start_and_wait();
                     f.report_link(0, ExchangeLink::unreachable);
                   },
                   SessionState::running, "系统状态：Korvane 运行中（无法连接 OKX）",
                   StatusTone::warning},
        StatusCase{"UnreachableDemo",
                   [](SessionTest& f) {
                     f.start_and_wait(true);
                     f.report_link(0, ExchangeLink::unreachable);
                   },
                   SessionState::running, "系统状态：Korvane 模拟盘运行中（无法连接 OKX）",
                   StatusTone::warning},
        StatusCase{"ReachableAgain",
                   [](SessionTest& f) {
                     f.start_and_wait();
                     f.report_link(0, ExchangeLink::unreachable);
                     f.report_link(0, ExchangeLink::reachable);
                   },
                   SessionState::running, "系统状态：Korvane 运行中", StatusTone::running},
        StatusCase{"UnreachableWhileBuilt",
                   [](SessionTest& f) {
                     f.build_gate_ = std::make_shared<Gate>();
                     f.session_->start(f.settings());
                     ASSERT_TRUE(wait_until([&] { return f.requests().size() == 1; }));
                     f.report_link(0, ExchangeLink::unreachable);
                     EXPECT_EQ(f.session_->status_text().toStdString(), "系统状态：正在连接 OKX...");
                     f.build_gate_->open();
                     ASSERT_TRUE(wait_until(
                         [&] { return f.session_->state() == SessionState::running; }));
                   },
                   SessionState::running, "系统状态：Korvane 运行中（无法连接 OKX）",
                   StatusTone::warning},
        StatusCase{"UnreachableAfterAStop",
                   [](SessionTest& f) {
                     f.start_and_wait();
                     f.session_->stop();
                     f.report_link(0, ExchangeLink::unreachable);
                   },
                   SessionState::stopped, "系统状态：已停止", StatusTone::stopped},
        StatusCase{"NewStartIsReachable",
                   [](SessionTest& f) {
                     f.start_and_wait();
                     f.report_link(0, ExchangeLink::unreachable);
                     f.session_->stop();
                     f.start_and_wait();
                   },
                   SessionState::running, "系统状态：Korvane 运行中", StatusTone::running},
        StatusCase{"ReplacedEngineIsNotHeard",
                   [](SessionTest& f) {
                     f.start_and_wait();
                     f.session_->stop();
                     f.start_and_wait();
                     f.report_link(0, ExchangeLink::unreachable);
                   },
                   SessionState::running, "系统状态：Korvane 运行中", StatusTone::running}),
    [](const auto& tc) { return std::string(tc.param.name); });

// --- Lines, profit and completions ------------------------------------------------------------

TEST_F(SessionTest, StartGivesTheConstructionLinesTheProfitThenTheStartLine) {
  start_and_wait();
  ASSERT_TRUE(wait_until([&] { return saw("Korvane 主程序已启动"); }));
  const auto total_line = index_of("Total realized Pnl: 2.675");
  const auto profit = index_of("profit " + std::to_string(2.675));
  ASSERT_GE(total_line, 0);
  EXPECT_GT(profit, total_line);
  EXPECT_GT(index_of("Korvane 主程序已启动"), profit);
  EXPECT_TRUE(session_->engine());
  EXPECT_TRUE(session_->engine_thread());
  EXPECT_THAT(failures_, IsEmpty());
  // The engine gets what the start asked for, and the session's own stop-aware wait.
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_FALSE(requests()[0].demo);
  EXPECT_TRUE(requests()[0].sleep);
}

TEST_F(SessionTest, ProfitRefreshGivesItsLinesThenTheTotalThenItsCompletion) {
  auto fake = scripted_exchange("2.675");
  exchanges_ = {fake};
  start_and_wait();
  ASSERT_TRUE(wait_until([&] { return saw("Korvane 策略开始运行"); }));  // the loop runs
  fake->always("positions_history", pnl_reply("-0.5"));
  seen_.clear();
  ASSERT_TRUE(timers_->fire("profit refresh"));
  ASSERT_TRUE(wait_until([&] { return saw("passed"); }));
  // The loop's own lines may come in between; these are the refresh's.
  std::vector<std::string> refresh;
  for (const std::string& item : seen_) {
    if (item.find("realized Pnl") != std::string::npos || item.rfind("profit", 0) == 0 ||
        item.rfind("passed", 0) == 0) {
      refresh.push_back(item);
    }
  }
  EXPECT_THAT(refresh, ElementsAre("BTC-USDT-SWAP realized Pnl: -0.5", "Total realized Pnl: -0.5",
                                 "profit " + std::to_string(-0.5), "passed"));
  EXPECT_TRUE(timers_->pending("profit refresh"));
}

TEST_F(SessionTest, ARefreshOfAReplacedEngineDoesNotOverwriteTheNewTotal) {
  // The first engine's refresh is held inside its profit query until the second engine runs.
  auto first = scripted_exchange("1");
  auto second = scripted_exchange("5");
  auto gate = new_gate();
  auto first_queries = std::make_shared<std::atomic<int>>(0);
  first->on("positions_history", [gate, first_queries](const json&) {
    if (++*first_queries == 1) return pnl_reply("1");  // the construction's query
    gate->wait();
    return pnl_reply("7");
  });
  exchanges_ = {first, second};
  start_and_wait();
  ASSERT_TRUE(wait_until([&] { return saw("Korvane 策略开始运行"); }));
  ASSERT_TRUE(timers_->fire("profit refresh"));
  ASSERT_TRUE(wait_until([&] { return first_queries->load() == 2; }));
  session_->stop();
  start_and_wait();
  ASSERT_TRUE(wait_until([&] { return !profits_.empty() && profits_.back() == 5.0; }));

  gate->open();
  ASSERT_TRUE(wait_until([&] { return saw("Total realized Pnl: 7.0"); }));
  ASSERT_TRUE(wait_until([&] { return saw("passed"); }));
  EXPECT_THAT(profits_, Not(Contains(7.0)));
  EXPECT_EQ(profits_.back(), 5.0);
}

TEST_F(SessionTest, ProfitRefreshWithoutARunningEngineAsksNothingAndReArms) {
  ASSERT_TRUE(timers_->fire("profit refresh"));
  EXPECT_THAT(seen_, ElementsAre("passed idle"));
  EXPECT_EQ(timers_->delay("profit refresh"), REFRESH_PERIOD);
  EXPECT_TRUE(requests().empty());
}

TEST_F(SessionTest, PositionRefreshGivesTheSnapshotAndLapsesAfterAStop) {
  std::vector<PositionSnapshot> snapshots;
  int lapses = 0;
  QObject::connect(session_.get(), &TradingSession::position,
                   [&](const PositionSnapshot& s) { snapshots.push_back(s); });
  QObject::connect(session_.get(), &TradingSession::position_refresh_lapsed, [&] { ++lapses; });
  start_and_wait();
  ASSERT_TRUE(wait_until([&] { return saw("Korvane 策略开始运行"); }));
  EXPECT_EQ(timers_->delay("position refresh"), REFRESH_PERIOD);
  ASSERT_TRUE(timers_->fire("position refresh"));
  ASSERT_TRUE(wait_until([&] { return !snapshots.empty(); }));
  ASSERT_EQ(snapshots[0].size(), 6u);
  EXPECT_EQ(snapshots[0][1].value, "100.5");
  EXPECT_TRUE(timers_->pending("position refresh"));

  session_->stop();
  ASSERT_TRUE(wait_until([&] { return saw("Korvane 策略已停止"); }));
  ASSERT_TRUE(timers_->fire("position refresh"));
  EXPECT_EQ(lapses, 1);
  EXPECT_FALSE(timers_->pending("position refresh"));
  EXPECT_EQ(snapshots.size(), 1u);
}

TEST_F(SessionTest, StopCutsThePollShortSoTheClosingLineComesAtOnce) {
  // The engine keeps the session's wait: its loop starts with a 3 s poll that a stop cuts short.
  start_and_wait();
  ASSERT_TRUE(wait_until([&] { return saw("Korvane 策略开始运行"); }));
  session_->stop();
  EXPECT_TRUE(wait_until([&] { return saw("Korvane 策略已停止"); }, std::chrono::milliseconds(2000)));
  EXPECT_LT(index_of("正在停止 Korvane..."), index_of("Korvane 策略已停止"));
  EXPECT_TRUE(wait_until([&] { return session_->live_loops() == 0; }));
}

TEST_F(SessionTest, StopDuringConstructionDiscardsTheEngine) {
  build_gate_ = std::make_shared<Gate>();
  session_->start(settings());
  ASSERT_TRUE(wait_until([&] { return builds_.load() == 1; }));
  session_->stop();
  EXPECT_EQ(session_->state(), SessionState::stopped);
  EXPECT_FALSE(session_->building());
  build_gate_->open();
  ASSERT_TRUE(wait_until([&] {
    const auto built = engines();
    return built.size() == 1 && built[0].expired();
  }));
  EXPECT_FALSE(session_->engine());
  EXPECT_EQ(session_->state(), SessionState::stopped);
  EXPECT_FALSE(saw("Korvane 主程序已启动"));
}

TEST_F(SessionTest, SessionGoneDuringConstructionLetsTheWorkerFreeTheEngine) {
  build_gate_ = std::make_shared<Gate>();
  session_->start(settings());
  ASSERT_TRUE(wait_until([&] { return builds_.load() == 1; }));
  session_.reset();
  build_gate_->open();
  ASSERT_TRUE(wait_until([&] {
    const auto built = engines();
    return built.size() == 1 && built[0].expired();
  }));
}

TEST_F(SessionTest, FailedStartSaysWhy) {
  build_fails_ = true;
  ::testing::internal::CaptureStderr();
  session_->start(settings());
  const bool failed = wait_until([&] { return !failures_.empty(); });
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(failed);
  EXPECT_EQ(failures_[0], "Failed opening file logs/Korvane_01-01.txt");
  EXPECT_NE(err.find("Failed opening file"), std::string::npos);
  EXPECT_FALSE(session_->engine());
}

TEST_F(SessionTest, EventsReachTheExtraSinksAndTheSignal) {
  std::vector<std::string> sunk;
  std::mutex sunk_mutex;
  session_->add_event_sink([&](const EngineEvent& e) {
    std::lock_guard lock(sunk_mutex);
    sunk.push_back(e.kind);
  });
  std::vector<std::string> signalled;
  QObject::connect(session_.get(), &TradingSession::engine_event,
                   [&](const EngineEvent& e) { signalled.push_back(e.kind); });
  start_and_wait();
  const EventCallback engine_sink = requests().at(0).event_callback;
  ASSERT_TRUE(engine_sink);
  std::thread([&] { engine_sink(EngineEvent{EventSeverity::severe, "auth_failure", "", "", "", {}}); })
      .join();
  ASSERT_TRUE(wait_until([&] { return !signalled.empty(); }));
  EXPECT_THAT(signalled, ElementsAre("auth_failure"));
  std::lock_guard lock(sunk_mutex);
  EXPECT_THAT(sunk, ElementsAre("auth_failure"));
}

TEST_F(SessionTest, UnderAFloodOnlyTheNewestLinesAreHandedOnAndNothingElseIsLost) {
  SessionOptions options;
  options.engine_factory = [](EngineRequest) -> std::shared_ptr<KorvaneEngine> { return nullptr; };
  options.timers = timers_;
  options.log_backlog = 3;
  TradingSession flooded(std::move(options));
  std::vector<std::string> lines;
  QObject::connect(&flooded, &TradingSession::log_lines, [&](const QStringList& batch) {
    for (const QString& line : batch) lines.push_back(line.toStdString());
  });
  int failures = 0;
  QObject::connect(&flooded, &TradingSession::start_failed, [&] { ++failures; });
  // All of it waits until the event loop runs: the start's failure comes between the lines.
  std::thread([&] {
    for (int i = 0; i < 10; ++i) flooded.append_log("line " + std::to_string(i));
  }).join();
  flooded.start(settings());
  ::testing::internal::CaptureStderr();
  const bool failed = wait_until([&] { return failures == 1; });
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(failed);
  flooded.append_log("after");
  ASSERT_TRUE(wait_until([&] { return !lines.empty() && lines.back() == "after"; }));
  EXPECT_THAT(lines, ElementsAre("line 7", "line 8", "line 9", "after"));
}

// --- The ladder table's rows ------------------------------------------------------------------

// Rows as an engine's sink hands them over; `rung` tells one copy from the next.
std::vector<LadderView> sink_rows(int rung) {
  LadderView row;
  row.inst_id = "SINK-USDT-SWAP";
  row.rung = rung;
  return {row};
}

class SessionLadderRows : public SessionTest {
 protected:
  SessionLadderRows() {
    QObject::connect(session_.get(), &TradingSession::ladder_rows,
                     [this](const std::vector<LadderView>& rows) { received_.push_back(rows); });
  }
  // The rungs of the rows that came from a sink, in arrival order.
  std::vector<int> sink_rungs() const {
    std::vector<int> rungs;
    for (const auto& rows : received_)
      if (rows.size() == 1 && rows[0].inst_id == "SINK-USDT-SWAP") rungs.push_back(rows[0].rung);
    return rungs;
  }
  void settle() {
    const std::string marker = "marker " + std::to_string(++markers_);
    session_->append_log(marker);
    ASSERT_TRUE(wait_until([&] { return saw(marker); }));
  }
  std::vector<std::vector<LadderView>> received_;
};

TEST_F(SessionLadderRows, AStartShowsTheEnginesRowsAtOnce) {
  start_and_wait();
  ASSERT_FALSE(received_.empty());
  ASSERT_EQ(received_.back().size(), 1u);
  EXPECT_EQ(received_.back()[0].inst_id, "BTC-USDT-SWAP");
}

TEST_F(SessionLadderRows, ABusyOwnerGetsOnlyTheNewestRows) {
  start_and_wait();
  const LadderViewCallback sink = requests().at(0).ladder_view_callback;
  ASSERT_TRUE(sink);
  // All of it arrives while the owner's thread is busy (not processing events).
  std::thread([&] {
    for (int i = 0; i < 100; ++i) sink(sink_rows(i));
  }).join();
  settle();
  EXPECT_THAT(sink_rungs(), ElementsAre(99));
  // Later rows still come through.
  std::thread([&] { sink(sink_rows(7)); }).join();
  settle();
  EXPECT_THAT(sink_rungs(), ElementsAre(99, 7));
}

TEST_F(SessionLadderRows, AReplacedEnginesRowsAreDropped) {
  start_and_wait();
  session_->stop();
  const LadderViewCallback stopped = requests().at(0).ladder_view_callback;
  // A stopped engine is still the one shown: its last rows count.
  std::thread([&] { stopped(sink_rows(1)); }).join();
  settle();
  start_and_wait();
  std::thread([&] { stopped(sink_rows(2)); }).join();
  std::thread([&] { requests().at(1).ladder_view_callback(sink_rows(3)); }).join();
  settle();
  EXPECT_THAT(sink_rungs(), ElementsAre(1, 3));
}

TEST_F(SessionLadderRows, ModeAndCloseReachOnlyARunningEngine) {
  EXPECT_FALSE(session_->set_ladder_mode("BTC-USDT-SWAP", LadderMode::paused));
  EXPECT_FALSE(session_->close_ladder_now("BTC-USDT-SWAP"));
  EXPECT_THAT(session_->ladder_views(), IsEmpty());
  start_and_wait();
  received_.clear();
  ASSERT_TRUE(session_->set_ladder_mode("BTC-USDT-SWAP", LadderMode::paused));
  EXPECT_EQ(session_->engine()->ladder_mode("BTC-USDT-SWAP").mode, LadderMode::paused);
  // The row shows the new mode without waiting for the engine's next pass.
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0].at(0).mode.mode, LadderMode::paused);
  EXPECT_FALSE(session_->set_ladder_mode("ETH-USDT-SWAP", LadderMode::paused));  // not traded
  EXPECT_TRUE(session_->close_ladder_now("BTC-USDT-SWAP"));
  session_->stop();
  EXPECT_FALSE(session_->set_ladder_mode("BTC-USDT-SWAP", LadderMode::normal));
  EXPECT_EQ(session_->engine()->ladder_mode("BTC-USDT-SWAP").mode, LadderMode::paused);
  EXPECT_FALSE(session_->close_ladder_now("BTC-USDT-SWAP"));
  EXPECT_EQ(session_->ladder_views().at(0).mode.mode, LadderMode::paused);
}

// --- Shutting down ------------------------------------------------------------------------------

TEST_F(SessionTest, ShutDownWithNothingRunningIsDoneAtOnce) {
  EXPECT_TRUE(session_->shut_down());
  EXPECT_EQ(shut_down_, 0);
  EXPECT_FALSE(timers_->pending("close deadline"));
}

TEST_F(SessionTest, ShutDownWaitsForTheClosingLine) {
  start_and_wait();
  ASSERT_TRUE(wait_until([&] { return saw("Korvane 策略开始运行"); }));
  EXPECT_FALSE(session_->shut_down());
  EXPECT_EQ(session_->state(), SessionState::stopped);
  EXPECT_EQ(timers_->delay("close deadline"), kCloseGrace);
  ASSERT_TRUE(wait_until([&] { return shut_down_ == 1; }));
  EXPECT_TRUE(saw("Korvane 策略已停止"));
  EXPECT_FALSE(timers_->pending("close deadline"));
}

TEST_F(SessionTest, ShutDownGivesUpAtTheDeadline) {
  // The loop is inside a position query that never answers.
  auto fake = scripted_exchange();
  auto gate = new_gate();
  auto armed = std::make_shared<std::atomic<bool>>(false);
  auto held = std::make_shared<std::atomic<bool>>(false);
  fake->on("positions", [gate, armed, held](const json&) {
    if (armed->load()) {  // not during construction
      held->store(true);
      gate->wait();
    }
    return position_reply();
  });
  exchanges_ = {fake};
  quick_sleep_ = true;
  start_and_wait();
  armed->store(true);
  ASSERT_TRUE(wait_until([&] { return held->load(); }));
  EXPECT_FALSE(session_->shut_down());
  QCoreApplication::processEvents();
  EXPECT_EQ(shut_down_, 0);
  ASSERT_TRUE(timers_->fire("close deadline"));
  EXPECT_EQ(shut_down_, 1);
  EXPECT_FALSE(saw("Korvane 策略已停止"));
}

}  // namespace

// --- The stop-aware wait ------------------------------------------------------------------------

struct WaitCase {
  const char* name;
  int wait_ms;
  bool interrupted_before;
  bool short_wait;  // handed to the short-wait function, which a stop leaves alone
};
void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class StopAwareWait : public ::testing::TestWithParam<WaitCase> {};

TEST_P(StopAwareWait, AStopCutsOnlyTheLongWaits) {
  const WaitCase& c = GetParam();
  std::vector<std::chrono::milliseconds> short_waits;
  StopAwareSleep sleep([&](std::chrono::milliseconds d) { short_waits.push_back(d); });
  if (c.interrupted_before) sleep.interrupt();
  // A long wait that is not cut is cut here from another thread, so the test never waits it out.
  std::thread stopper;
  if (!c.interrupted_before && !c.short_wait) {
    stopper = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      sleep.interrupt();
    });
  }
  sleep.sleep(std::chrono::milliseconds(c.wait_ms));
  if (stopper.joinable()) stopper.join();
  if (c.short_wait) {
    EXPECT_THAT(short_waits, ElementsAre(std::chrono::milliseconds(c.wait_ms)));
  } else {
    EXPECT_THAT(short_waits, IsEmpty());
  }
  EXPECT_TRUE(sleep.interrupted() || c.short_wait);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StopAwareWait,
    ::testing::Values(WaitCase{"PollAfterStop", 3000, true, false},
                      WaitCase{"PollCutByAStop", 3000, false, false},
                      WaitCase{"PauseAfterStop", 2000, true, false},
                      WaitCase{"LookupIntervalAfterStop", 1000, true, true},
                      WaitCase{"LookupInterval", 1000, false, true}),
    [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace korvane::testing
