#include "korvane/session/trading_session.h"

#include <deque>
#include <exception>
#include <iostream>
#include <mutex>
#include <utility>

#include "korvane/engine/failure_text.h"
#include "korvane/session/owned_threads.h"

namespace korvane {

namespace {

// Items one drain hands on at most, so a flood of lines never keeps the owner's thread from its
// other events for long.
constexpr std::size_t kDrainBatch = 2000;

}  // namespace

// The one road from other threads to the session's. Producers append under the lock and the
// first of a run of appends posts one drain; the drain takes the items under the same lock. The
// lock is ours, not Qt's, so the thread sanitizer sees every hand-off, and the posted call
// carries no data of ours. Once the session is gone, appends do nothing.
class TradingSession::Handoff {
 public:
  using Task = std::function<void(TradingSession&)>;

  Handoff(TradingSession* session, std::size_t backlog) : session_(session), backlog_(backlog) {}

  void post_line(std::string line) { push(Item{std::move(line), {}}); }
  void post(Task task) { push(Item{{}, std::move(task)}); }

  void detach() {
    std::deque<Item> dropped;
    {
      std::lock_guard lock(mutex_);
      session_ = nullptr;
      dropped.swap(items_);
      lines_ = 0;
    }
    // Items may hold engines; they go outside the lock.
  }

  struct Item {
    std::string line;  // a log line when `task` is empty
    Task task;
  };

  // The owner's thread: the next batch, in posting order.
  std::vector<Item> take() {
    std::vector<Item> batch;
    std::lock_guard lock(mutex_);
    // Under a flood the oldest waiting lines go; tasks and the order of the rest stay.
    std::size_t drop = 0;
    while (lines_ - drop > backlog_ && drop < items_.size() && !items_[drop].task) ++drop;
    items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(drop));
    lines_ -= drop;
    const std::size_t n = std::min(kDrainBatch, items_.size());
    batch.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (!items_.front().task) --lines_;
      batch.push_back(std::move(items_.front()));
      items_.pop_front();
    }
    if (items_.empty() || session_ == nullptr) {
      drain_posted_ = false;
    } else {
      post_drain();
    }
    return batch;
  }

 private:
  void push(Item item) {
    std::lock_guard lock(mutex_);
    if (session_ == nullptr) return;  // `item` goes on this thread, after the lock
    if (!item.task) ++lines_;
    items_.push_back(std::move(item));
    if (!drain_posted_) {
      drain_posted_ = true;
      post_drain();
    }
  }

  void post_drain() {  // with mutex_ held, so the session cannot go meanwhile
    QMetaObject::invokeMethod(session_, "drain_handoff", Qt::QueuedConnection);
  }

  std::mutex mutex_;
  TradingSession* session_;
  const std::size_t backlog_;
  std::deque<Item> items_;
  std::size_t lines_ = 0;  // items that are log lines
  bool drain_posted_ = false;
};

namespace {

// The newest rows of one engine's ladder table, waiting for the owner's thread. The engine thread
// replaces them and posts one drain only when none is pending, so a busy window takes the latest
// rows once instead of every copy in between.
class LadderRowsSlot {
 public:
  // True when the caller should post a drain.
  bool put(std::vector<LadderView> rows) {
    std::lock_guard lock(mutex_);
    rows_ = std::move(rows);
    return !std::exchange(posted_, true);
  }
  std::vector<LadderView> take() {
    std::lock_guard lock(mutex_);
    posted_ = false;
    return std::move(rows_);
  }

 private:
  std::mutex mutex_;
  std::vector<LadderView> rows_;
  bool posted_ = false;
};

// Runs `work` on a new thread and hands `done(session, result)` back to the session's thread; a
// failure of `work`, or no thread, gives the line "<name> error: <description>" first and an
// empty result.
template <typename Result, typename Work, typename Done>
void off_thread(TradingSession& session, const std::shared_ptr<TradingSession::Handoff>& handoff,
                const char* name, Work work, Done done) {
  try {
    OwnedThreads::desk().start([handoff, name, work = std::move(work), done]() mutable {
      std::optional<Result> result;
      try {
        result = work();
      } catch (...) {
        handoff->post_line(std::string(name) + " error: " + what_of(std::current_exception()));
      }
      handoff->post([done = std::move(done), result = std::move(result)](TradingSession& s) mutable {
        done(s, std::move(result));
      });
    });
  } catch (...) {
    session.append_log(std::string(name) + " error: " + what_of(std::current_exception()));
    done(session, std::optional<Result>());
  }
}

}  // namespace

TradingSession::TradingSession(SessionOptions options, QObject* parent)
    : QObject(parent),
      engine_factory_(std::move(options.engine_factory)),
      timers_(options.timers ? std::move(options.timers) : qt_timer_source()),
      refresh_period_(options.refresh_period),
      close_grace_(options.close_grace),
      journal_path_(std::move(options.journal_path)),
      handoff_(std::make_shared<Handoff>(this, options.log_backlog)) {}

TradingSession::~TradingSession() {
  handoff_->detach();
  // Nobody could stop them once the session is gone.
  for (auto& [run, loop] : loops_) {
    loop.engine->stop();
    loop.sleep->interrupt();
  }
  if (engine_) engine_->stop();
}

void TradingSession::set_credentials(ApiCredentials credentials) {
  credentials_ = std::move(credentials);
}

void TradingSession::add_event_sink(EventCallback sink) { event_sinks_.push_back(std::move(sink)); }

void TradingSession::append_log(std::string line) { handoff_->post_line(std::move(line)); }

void TradingSession::drain_handoff() {
  std::vector<Handoff::Item> batch = handoff_->take();
  QStringList lines;
  const auto flush = [&] {
    if (lines.isEmpty()) return;
    const QStringList out = std::exchange(lines, {});
    guarded("log lines", [&] { emit log_lines(out); });
  };
  for (Handoff::Item& item : batch) {
    if (!item.task) {
      lines.push_back(QString::fromStdString(item.line));
      continue;
    }
    flush();
    guarded("posted task", [&] { item.task(*this); });
  }
  flush();
}

void TradingSession::set_state(SessionState state) {
  state_ = state;
  emit status_changed();
}

QString TradingSession::status_text() const {
  switch (state_) {
    case SessionState::waiting:
      return QStringLiteral("系统状态：等待启动");
    case SessionState::connecting:
      return QStringLiteral("系统状态：正在连接 OKX...");
    case SessionState::running: {
      QString text = demo_ ? QStringLiteral("系统状态：Korvane 模拟盘运行中")
                           : QStringLiteral("系统状态：Korvane 运行中");
      if (link_ == ExchangeLink::unreachable) text += QStringLiteral("（无法连接 OKX）");
      return text;
    }
    case SessionState::stopped:
      break;
  }
  return QStringLiteral("系统状态：已停止");
}

StatusTone TradingSession::status_tone() const {
  switch (state_) {
    case SessionState::waiting:
    case SessionState::connecting:
      return StatusTone::neutral;
    case SessionState::running:
      return link_ == ExchangeLink::unreachable ? StatusTone::warning : StatusTone::running;
    case SessionState::stopped:
      break;
  }
  return StatusTone::stopped;
}

void TradingSession::start(const SessionStart& settings) {
  if (trading() || shutting_down_) return;
  const std::uint64_t build = ++last_build_;
  pending_build_ = build;
  state_before_start_ = state_;
  demo_ = settings.demo;
  pending_link_ = ExchangeLink::reachable;
  auto sleep = std::make_shared<StopAwareSleep>();

  EngineRequest request;
  request.credentials = credentials_;
  request.trade_symbols = settings.trade_symbols;
  request.sz = settings.sz;
  request.leverage = settings.leverage;
  const std::shared_ptr<Handoff> handoff = handoff_;
  request.log_callback = [handoff](const std::string& line) { handoff->post_line(line); };
  request.pnl_callback = [handoff, build](double total) {
    handoff->post([build, total](TradingSession& s) { s.on_profit(build, total); });
  };
  request.options.demo = settings.demo;
  request.options.start_fresh = settings.start_fresh;
  request.options.journal_path = journal_path_;
  request.options.governor = settings.governor;
  request.options.okx_site = settings.okx_site;
  request.options.sleep = [sleep](std::chrono::milliseconds d) { sleep->sleep(d); };
  request.options.link_callback = [handoff, build](ExchangeLink link) {
    handoff->post([build, link](TradingSession& s) { s.on_link(build, link); });
  };
  request.options.ladder_view_callback = [handoff, build,
                                         slot = std::make_shared<LadderRowsSlot>()](
                                            std::vector<LadderView> rows) {
    if (!slot->put(std::move(rows))) return;
    handoff->post([build, slot](TradingSession& s) { s.on_ladder_rows(build, slot->take()); });
  };
  request.options.event_callback = [handoff, sinks = event_sinks_](const EngineEvent& event) {
    for (const EventCallback& sink : sinks) {
      try {
        sink(event);
      } catch (...) {
        // A sink's failure is its own; the engine goes on.
      }
    }
    handoff->post([event](TradingSession& s) { emit s.engine_event(event); });
  };

  // Construction talks to the exchange, so it runs on a worker and the owner's thread stays
  // free. A stop meanwhile withdraws the build's number and the engine is discarded on arrival.
  set_state(SessionState::connecting);
  try {
    OwnedThreads::desk().start([factory = engine_factory_, request = std::move(request), handoff,
                                build, sleep]() mutable {
      std::shared_ptr<KorvaneEngine> engine;
      std::optional<std::string> failure;
      try {
        engine = factory(std::move(request));
        if (!engine) failure = "no engine was built";
      } catch (...) {
        failure = what_of(std::current_exception());
      }
      // After the session is gone this post does nothing and the engine ends here, never started.
      handoff->post([build, engine = std::move(engine), sleep, failure](TradingSession& s) mutable {
        s.on_built(build, std::move(engine), std::move(sleep), std::move(failure));
      });
    });
  } catch (...) {
    pending_build_ = 0;
    fail_start(what_of(std::current_exception()));
  }
}

void TradingSession::fail_start(const std::string& description) {
  // Nothing runs unless the engine came up: back to what was shown before the start.
  std::cerr << "korvane: start_trading: " << description << std::endl;
  set_state(state_before_start_);
  emit start_failed(QString::fromStdString(description));
}

void TradingSession::on_built(std::uint64_t build, std::shared_ptr<KorvaneEngine> engine,
                              std::shared_ptr<StopAwareSleep> sleep,
                              std::optional<std::string> failure) {
  if (build != pending_build_) {
    // Stopped while it was being built: it never runs.
    if (engine) engine->stop();
    if (failure) std::cerr << "korvane: start_trading: " << *failure << std::endl;
    return;
  }
  pending_build_ = 0;
  if (failure) return fail_start(*failure);

  std::thread::id thread;
  try {
    // The thread shares the engine, which lives until both it and the session let go.
    thread = OwnedThreads::desk().start([engine, handoff = handoff_, build] {
      try {
        engine->start();
      } catch (...) {
        std::cerr << "korvane: engine loop: " << what_of(std::current_exception()) << std::endl;
      }
      handoff->post([build](TradingSession& s) { s.on_loop_ended(build); });
    });
  } catch (...) {
    engine->stop();
    return fail_start(what_of(std::current_exception()));
  }
  engine_thread_ = thread;
  engine_ = engine;
  engine_sleep_ = sleep;
  run_ = build;
  loops_[build] = Loop{std::move(engine), std::move(sleep)};
  link_ = pending_link_;
  set_state(SessionState::running);
  emit engine_started();
  // The rows as the engine starts (what its journal resumed), before its first pass posts any.
  guarded("ladder rows", [&] { emit ladder_rows(engine_->ladder_views()); });
  schedule_position_refresh();
  append_log("Korvane 主程序已启动");
}

void TradingSession::stop() {
  // The line first: once the engine is asked, its closing line may follow at once.
  append_log("正在停止 Korvane...");
  if (engine_) engine_->stop();
  if (engine_sleep_) engine_sleep_->interrupt();
  pending_build_ = 0;  // an engine still being built is discarded when it arrives
  set_state(SessionState::stopped);
}

void TradingSession::on_loop_ended(std::uint64_t run) {
  loops_.erase(run);
  if (shutting_down_ && loops_.empty()) finish_shut_down();
}

void TradingSession::on_profit(std::uint64_t run, double total) {
  // An engine that is no longer current reports for a run the window no longer shows.
  if (current(run)) emit profit(total);
}

void TradingSession::on_link(std::uint64_t run, ExchangeLink link) {
  if (run != 0 && run == pending_build_) {
    pending_link_ = link;
    return;
  }
  if (run == 0 || run != run_ || link == link_) return;
  link_ = link;
  if (state_ == SessionState::running) emit status_changed();
}

void TradingSession::on_ladder_rows(std::uint64_t run, std::vector<LadderView> rows) {
  // A stopped engine stays current, and its last rows with it; a replaced one's rows go.
  if (run == 0 || run != run_) return;
  emit ladder_rows(rows);
}

std::vector<LadderView> TradingSession::ladder_views() const {
  return engine_ ? engine_->ladder_views() : std::vector<LadderView>{};
}

bool TradingSession::set_ladder_mode(const std::string& inst_id, LadderMode mode) {
  if (state_ != SessionState::running || !engine_) return false;
  if (!engine_->set_ladder_mode(inst_id, mode)) return false;
  emit ladder_rows(engine_->ladder_views());
  return true;
}

bool TradingSession::close_ladder_now(const std::string& inst_id) {
  if (state_ != SessionState::running || !engine_) return false;
  return engine_->close_ladder_now(inst_id);
}

bool TradingSession::shut_down() {
  if (shutting_down_) return false;
  if (trading()) stop();
  if (loops_.empty()) return true;
  shutting_down_ = true;
  close_deadline_ = timers_->arm("close deadline", close_grace_, [this] {
    guarded("close deadline", [&] { finish_shut_down(); });
  });
  return false;
}

void TradingSession::finish_shut_down() {
  if (!close_deadline_) return;  // already done
  // Dropped after this call returns: it may be the deadline's own firing.
  std::unique_ptr<PendingTimer> deadline = std::move(close_deadline_);
  emit shut_down_done();
}

void TradingSession::schedule_position_refresh() {
  position_job_ = timers_->arm("position refresh", refresh_period_, [this] {
    guarded("position refresh", [&] { refresh_position(); });
  });
}

void TradingSession::schedule_pnl_refresh() {
  pnl_job_ = timers_->arm("profit refresh", refresh_period_, [this] {
    guarded("profit refresh", [&] { refresh_pnl(); });
  });
}

void TradingSession::refresh_position() {
  // Lapses once it finds the engine stopped; the next start arms it again.
  const std::shared_ptr<KorvaneEngine> engine = engine_;
  if (!engine || !engine->running()) {
    emit position_refresh_lapsed();
    return;
  }
  off_thread<std::optional<PositionSnapshot>>(
      *this, handoff_, "update_position_info", [engine] { return engine->get_position_data(); },
      [engine](TradingSession& s, std::optional<std::optional<PositionSnapshot>> snapshot) {
        // A later start has its own refresh; this engine's answer no longer belongs anywhere.
        if (s.engine_ != engine) return;
        if (snapshot) emit s.position(snapshot->value_or(PositionSnapshot{}));
        s.schedule_position_refresh();
      });
}

void TradingSession::refresh_pnl() {
  const std::shared_ptr<KorvaneEngine> engine = engine_;
  if (!engine || !engine->running()) {
    schedule_pnl_refresh();
    emit profit_refresh_passed(false);
    return;
  }
  // The total comes through the engine's profit sink, on the same road and so ahead of this
  // refresh's completion.
  off_thread<bool>(
      *this, handoff_, "update_pnl",
      [engine] {
        engine->get_pnl();
        return true;
      },
      [](TradingSession& s, std::optional<bool>) {
        s.schedule_pnl_refresh();
        emit s.profit_refresh_passed(true);
      });
}

}  // namespace korvane
