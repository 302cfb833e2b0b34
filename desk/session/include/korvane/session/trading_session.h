#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

#include "korvane/credentials/api_credentials.h"
#include "korvane/engine/engine_events.h"
#include "korvane/engine/korvane_engine.h"
#include "korvane/session/stop_aware_sleep.h"
#include "korvane/session/timer_source.h"

namespace korvane {

// Period of the position and profit refreshes.
inline constexpr std::chrono::milliseconds REFRESH_PERIOD{360000};

// How long a close waits for the evaluation in progress to end and the closing line to be written.
inline constexpr std::chrono::milliseconds kCloseGrace{3000};

// What a start hands to the engine factory. The session fills `options` with what every engine
// of the desk gets (demo, start_fresh, the link and event sinks, the stop-aware sleep); the
// factory adds the exchange client and the log folder.
struct EngineRequest {
  ApiCredentials credentials;
  std::vector<std::string> trade_symbols;
  double sz = 0;
  int leverage = 0;
  std::function<void(const std::string&)> log_callback;
  std::function<void(double)> pnl_callback;
  EngineOptions options;
};
using EngineFactory = std::function<std::shared_ptr<KorvaneEngine>(EngineRequest)>;

// The settings of one start, already checked by the window.
struct SessionStart {
  std::vector<std::string> trade_symbols;
  double sz = 0;
  int leverage = 0;
  bool demo = false;
  bool start_fresh = false;
  GovernorSettings governor;  // from the settings file; all off when it names none
  std::string okx_site;       // a name of okx_sites(); empty: the default
};

struct SessionOptions {
  EngineFactory engine_factory;                // required: builds the engine (it may block)
  std::shared_ptr<TimerSource> timers;         // null: qt_timer_source()
  std::chrono::milliseconds refresh_period = REFRESH_PERIOD;
  std::chrono::milliseconds close_grace = kCloseGrace;
  std::filesystem::path journal_path = "korvane.db";  // every engine's order journal
  // Lines waiting beyond this many are dropped, oldest first, before log_lines() hands them on:
  // a pane that keeps this many would only trim them again (the log file keeps them all).
  std::size_t log_backlog = 20000;
};

// waiting: before any start or stop; connecting: an engine is being built; running: its loop
// runs; stopped: after a stop.
enum class SessionState { waiting, connecting, running, stopped };

// How the status text should look: neutral grey, running green, a running engine that cannot
// reach the exchange, stopped red.
enum class StatusTone { neutral, running, warning, stopped };

// One trading session of the desk: the credential in use, the engine's build (off the owner's
// thread), its loop (on a thread of its own), the two refreshes and the close. Widget-free: it
// lives on the owner's thread (the window's) and reports through signals only. Everything that
// crosses threads passes through one locked queue that the owner's thread drains in order.
class TradingSession : public QObject {
  Q_OBJECT
 public:
  explicit TradingSession(SessionOptions options, QObject* parent = nullptr);
  ~TradingSession() override;  // stops the current engine; later posts do nothing

  void set_credentials(ApiCredentials credentials);
  const ApiCredentials& credentials() const { return credentials_; }

  // From waiting or stopped: connecting, then running once the engine is built, or back to the
  // state before with start_failed(). The credential and the settings were checked by the caller.
  void start(const SessionStart& settings);
  // Asks the engine to stop (its loop ends after the evaluation in progress), discards an engine
  // still being built, and logs the stop line. Never waits.
  void stop();
  // For a close: stops when trading, then emits shut_down_done() once every loop has ended (each
  // has logged its closing line) or close_grace has passed. Returns true, emitting nothing, when
  // there is nothing to wait for. Never blocks.
  bool shut_down();
  bool shutting_down() const { return shutting_down_; }

  // Any thread; the line reaches log_lines() after every line posted before it.
  void append_log(std::string line);

  SessionState state() const { return state_; }
  bool trading() const {
    return state_ == SessionState::connecting || state_ == SessionState::running;
  }
  bool demo() const { return demo_; }  // of the last start
  ExchangeLink link() const { return link_; }
  QString status_text() const;
  StatusTone status_tone() const;

  // The current engine (a stopped one stays current until the next start), or null.
  std::shared_ptr<KorvaneEngine> engine() const { return engine_; }
  std::optional<std::thread::id> engine_thread() const { return engine_thread_; }
  bool building() const { return pending_build_ != 0; }
  std::size_t live_loops() const { return loops_.size(); }

  // The ladder table of the current engine, one row per instrument; empty without an engine.
  // Copies the engine's figures under its lock; never waits for the exchange.
  std::vector<LadderView> ladder_views() const;
  // The row menu's actions, for the running engine only (false otherwise, or for an instrument
  // it does not trade). A mode takes effect before the engine's next evaluation of the
  // instrument, and ladder_rows() shows it at once.
  bool set_ladder_mode(const std::string& inst_id, LadderMode mode);
  bool close_ladder_now(const std::string& inst_id);

  // A further sink for the events of every engine this session builds from now on, called on the
  // engine's thread; it must return quickly. The same events reach engine_event() on this thread.
  void add_event_sink(EventCallback sink);

  // Re-arm the refreshes: the profit one for the session's life (its owner arms it once), the
  // position one at each start.
  void schedule_position_refresh();
  void schedule_pnl_refresh();
  bool position_refresh_pending() const { return position_job_ && position_job_->pending(); }
  bool pnl_refresh_pending() const { return pnl_job_ && pnl_job_->pending(); }

  class Handoff;

 signals:
  // Lines from every engine and from the desk, in the order they were posted.
  void log_lines(const QStringList& lines);
  // The current engine's total realised profit, after the log lines of the query that gave it.
  void profit(double total);
  // state(), link() or the status text changed.
  void status_changed();
  // The current engine's position (empty: the engine has no instruments).
  void position(const korvane::PositionSnapshot& snapshot);
  void start_failed(const QString& description);
  void engine_started();
  void engine_event(const korvane::EngineEvent& event);
  // The current engine's ladder table: its newest rows, at most as often as the engine posts
  // them (rows posted while the owner's thread was busy are dropped in favour of later ones).
  void ladder_rows(const std::vector<korvane::LadderView>& rows);
  // A position refresh found the engine stopped and did not arm again.
  void position_refresh_lapsed();
  // A profit refresh has armed its next firing; `queried` says whether it asked an engine.
  void profit_refresh_passed(bool queried);
  void shut_down_done();

 private slots:
  void drain_handoff();

 private:
  struct Loop {
    std::shared_ptr<KorvaneEngine> engine;
    std::shared_ptr<StopAwareSleep> sleep;
  };

  void set_state(SessionState state);
  void on_built(std::uint64_t build, std::shared_ptr<KorvaneEngine> engine,
                std::shared_ptr<StopAwareSleep> sleep, std::optional<std::string> failure);
  void fail_start(const std::string& description);
  void on_loop_ended(std::uint64_t run);
  void on_profit(std::uint64_t run, double total);
  void on_link(std::uint64_t run, ExchangeLink link);
  void on_ladder_rows(std::uint64_t run, std::vector<LadderView> rows);
  void refresh_position();
  void refresh_pnl();
  void finish_shut_down();
  bool current(std::uint64_t run) const { return run != 0 && (run == pending_build_ || run == run_); }

  EngineFactory engine_factory_;
  std::shared_ptr<TimerSource> timers_;
  std::chrono::milliseconds refresh_period_;
  std::chrono::milliseconds close_grace_;
  std::filesystem::path journal_path_;
  std::shared_ptr<Handoff> handoff_;
  std::vector<EventCallback> event_sinks_;

  ApiCredentials credentials_;
  SessionState state_ = SessionState::waiting;
  SessionState state_before_start_ = SessionState::waiting;
  bool demo_ = false;
  ExchangeLink link_ = ExchangeLink::reachable;
  ExchangeLink pending_link_ = ExchangeLink::reachable;  // reported while the engine was built

  std::uint64_t last_build_ = 0;
  std::uint64_t pending_build_ = 0;  // non-zero while an engine is being built
  std::shared_ptr<StopAwareSleep> pending_sleep_;
  std::uint64_t run_ = 0;  // the build number of the current engine
  std::shared_ptr<KorvaneEngine> engine_;
  std::shared_ptr<StopAwareSleep> engine_sleep_;
  std::optional<std::thread::id> engine_thread_;
  std::map<std::uint64_t, Loop> loops_;  // loops not yet ended, by build number

  std::unique_ptr<PendingTimer> position_job_;
  std::unique_ptr<PendingTimer> pnl_job_;
  bool shutting_down_ = false;
  std::unique_ptr<PendingTimer> close_deadline_;
};

}  // namespace korvane

Q_DECLARE_METATYPE(korvane::PositionSnapshot)
Q_DECLARE_METATYPE(korvane::EngineEvent)
Q_DECLARE_METATYPE(std::vector<korvane::LadderView>)
