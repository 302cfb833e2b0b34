#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "korvane/engine/account_governor.h"
#include "korvane/engine/candles.h"
#include "korvane/engine/engine_events.h"
#include "korvane/engine/exchange_client.h"
#include "korvane/engine/instrument_rules.h"
#include "korvane/engine/ladder.h"
#include "korvane/engine/ladder_view.h"
#include "korvane/engine/okx_site.h"
#include "korvane/engine/preflight.h"
#include "korvane/engine/program_folder.h"

namespace korvane {

class CountingClient;
class EngineLog;
class Journal;
class JournalError;
class JournalGate;
class LinkMonitor;
class OrderExecutor;
struct PendingLookup;

// One labelled line of the desk's position pane.
struct PositionEntry {
  std::string label;
  std::string value;  // the reply's text as received, or "0"
};
using PositionSnapshot = std::vector<PositionEntry>;  // six entries, in display order

using SleepFunction = std::function<void(std::chrono::milliseconds)>;
using ClockFunction = std::function<std::chrono::steady_clock::time_point()>;

// What tests replace.
struct EngineOptions {
  std::shared_ptr<ExchangeClient> client;  // null: live OkxRestClient on okx_site's host
  // A name of okx_sites(); empty or unknown: the default. The live client connects to its host,
  // or to the loopback address KORVANE_OKX_BASE_URL names (any other value fails construction).
  std::string okx_site;
  SleepFunction sleep;                     // null: std::this_thread::sleep_for
  std::filesystem::path log_dir;           // empty: log_dir_beside_program()
  ClockFunction clock;                     // null: std::chrono::steady_clock::now (line throttling)
  bool demo = false;                       // OKX demo trading (the live client sends its header)
  std::filesystem::path journal_path = "korvane.db";  // the order journal, relative to the working folder
  // The journal's stamps (created_at, decided_at, ...); null: std::chrono::system_clock::now.
  std::function<std::chrono::system_clock::time_point()> wall_clock;
  bool start_fresh = false;                // every ladder starts in state 0; old cycles marked abandoned
  GovernorSettings governor;               // account-wide buy limits (all off by default)
  LinkCallback link_callback;              // null: the exchange link is not reported
  EventCallback event_callback;            // null: no events
  // The ladder table's rows, a copy at most every kLadderViewInterval, on the engine thread;
  // null: none are posted (ladder_views() still answers).
  LadderViewCallback ladder_view_callback;
  // Tests only: called at named points of the order path ("order.before_record",
  // "order.before_send", "order.before_settle") so a test can kill the process there.
  std::function<void(const std::string& point)> order_path_hook;
};

// One trading run: one credential, one list of instruments, one size, one leverage.
// Held by std::shared_ptr: the desk and the engine's thread share it.
class KorvaneEngine {
 public:
  KorvaneEngine(std::string api_key, std::string secret_key, std::string passphrase,
                std::vector<std::string> trade_symbols, double sz, int leverage,
                std::function<void(const std::string&)> log_callback,
                std::function<void(double)> pnl_callback, EngineOptions options = {});
  ~KorvaneEngine();
  KorvaneEngine(const KorvaneEngine&) = delete;
  KorvaneEngine& operator=(const KorvaneEngine&) = delete;

  void log_info(const std::string& message);

  void update_size();
  std::pair<double, double> get_trade_size(const std::string& inst_id,
                                           const std::string& mgn_mode = "cross",
                                           const std::string& ccy = "USDT");
  bool update_position();
  void print_usdt_total(const std::string& ccy = "USDT");
  std::optional<PositionSnapshot> get_position_data();
  void get_pnl();

  std::optional<CandleTable> update_kline(const std::string& symbol = "BTC-USDT-SWAP",
                                          const std::string& period = "1m");
  bool boll_open();

  void start();
  void stop();
  bool running() const { return running_.load(); }

  const std::vector<std::string>& trade_symbols() const { return trade_symbols_; }
  double sz() const { return sz_; }
  int leverage() const { return leverage_; }
  int loss_times() const { return loss_times_; }
  // A copy of one instrument's ladder (state 0 with zero prices until it first moves); any thread.
  LadderState ladder(const std::string& inst_id) const;
  // A copy of the instrument's rules once read; any thread.
  std::optional<InstrumentRules> rules(const std::string& inst_id) const;
  bool demo() const { return demo_; }
  const OkxSite& okx_site() const { return *site_; }
  // Why the engine holds the instrument (paused with a reason), or none; any thread.
  std::optional<std::string> hold_reason(const std::string& inst_id) const;

  // The instrument's mode, from any thread (the window's while running); one line each. An
  // instrument this engine does not trade is refused (false).
  bool set_ladder_mode(const std::string& inst_id, LadderMode mode, std::string reason = {});
  LadderModeSetting ladder_mode(const std::string& inst_id) const;
  // "立即平仓", from any thread: before its next evaluation of the instrument, the engine thread
  // sells what the open cycle holds at market, once, and the ladder starts over. Returns at once;
  // false for an instrument this engine does not trade.
  bool close_ladder_now(const std::string& inst_id);
  // The ladder table's rows, one per instrument in list order; any thread.
  std::vector<LadderView> ladder_views() const;

 private:
  void init_system();
  void run_loop();
  // Reads and logs the instrument's rules; false while they are unknown.
  bool load_rules(const std::string& inst_id);
  void log_preflight();
  // The journal's open cycle of the instrument when it keeps another size than today's.
  std::optional<PreflightCycle> cycle_kept(const std::string& inst_id,
                                                      const InstrumentRules& rules);
  // The auth (501xx) and rate-limit (50011) lines for a refused reply; true when it was one.
  bool report_refusal(const nlohmann::json& reply, const std::string& operation,
                      const std::string& inst_id);
  // log_info for a failure caught, inside its catch block: a rate refusal that outlasted the
  // client's retries is also an event.
  void log_failure(const std::string& line, const std::string& inst_id);
  // log_info, at most once a minute for `key`.
  void log_throttled(const std::string& key, const std::string& line);
  void set_ladder(const std::string& inst_id, const LadderState& state);
  // The open cycle's unit and holding; today's sz and nothing in state 0.
  CycleBook cycle(const std::string& inst_id) const;
  void set_cycle(const std::string& inst_id, const CycleBook& cycle);
  // Sends `action` through the executor and moves the ladder and its cycle as its outcome says.
  void execute(const std::string& inst_id, const std::string& period, const LadderState& state,
               const LadderAction& action, const InstrumentRules& rules);
  bool traded(const std::string& inst_id) const;
  // A mode the journal kept from an earlier run, with its line.
  void restore_mode(const std::string& inst_id, const LadderModeSetting& mode);
  // Asks the governor before a buy; a hold writes its line (once a minute per instrument and
  // rule) and moves nothing.
  bool buy_allowed(const std::string& inst_id, const LadderAction& action);
  // mgnRatio from the balance reply, once a pass while a floor is set.
  void refresh_margin_ratio();
  // Sends the instrument's "立即平仓" when one was asked for and the instrument may send.
  void close_if_asked(const std::string& inst_id, const std::optional<InstrumentRules>& rules,
                      bool may_send);
  // Calls the table's sink unless it was called less than kLadderViewInterval ago.
  void post_ladder_views();
  std::chrono::steady_clock::time_point now() const;
  // The journal at the first pass, before the pass reads the positions: takes it over from an
  // engine of this process still finishing its order, so the positions read next hold that
  // order's fill.
  void take_journal_over();
  // Then every instrument reconciled (with the pass's read of the positions) before it evaluates.
  void reconcile_at_start(const std::optional<nlohmann::json>& positions);
  // One instrument against the journal and the exchange; false while it cannot be decided (it is
  // tried again before its next evaluations).
  bool reconcile(const std::string& inst_id, const std::optional<nlohmann::json>& positions);
  // Abandons the open cycle once its pending orders are looked up (a found one is applied), and
  // names what it leaves on the exchange.
  void start_fresh(const std::string& inst_id, const std::optional<nlohmann::json>& positions);
  // One lookup of each of the instrument's pending rows.
  std::vector<PendingLookup> look_up_pending(const std::string& inst_id);
  // The journal refused a write (full, read-only, damaged, deleted or replaced): its line and
  // alert once, and no order for any instrument until a write succeeds again.
  void journal_failed(const JournalError& e);
  // Before each pass while the journal refuses writes: one small write, then the outcomes it
  // missed; trading goes on once they are in.
  void retry_journal();
  // After each pass: the -wal's records into the file itself, so the file alone holds them.
  void checkpoint_journal();
  // GET positions of every swap in one request; none when there is no readable answer.
  std::optional<nlohmann::json> read_all_positions();
  // The pass's check: a ladder whose position fell below what it holds buys no more.
  void check_positions(const std::optional<nlohmann::json>& positions);
  // Holds the instrument; `line`, already written, says why, and an instrument held anew raises
  // the event `kind` with it.
  void hold(const std::string& inst_id, const std::string& reason, const std::string& line,
            const char* kind = kEventHold);
  bool held(const std::string& inst_id) const;
  void note_hand_offs(const std::string& inst_id, const InstrumentRules& rules);
  // A change of the exchange link: its line, then link_callback.
  void report_link(std::optional<ExchangeLink> change);
  void sleep_for(std::chrono::milliseconds duration);
  // get_trade_size that tells "no figure" (a failure, no row) apart from a reply's 0.
  std::optional<std::pair<double, double>> query_trade_size(const std::string& inst_id,
                                                            const std::string& mgn_mode,
                                                            const std::string& ccy);

  std::vector<std::string> trade_symbols_;
  double sz_;
  int leverage_;
  std::function<void(double)> pnl_callback_;
  bool demo_;
  const OkxSite* site_;
  SleepFunction sleep_;
  std::unique_ptr<EngineLog> log_;  // opened before the credential moves into the client
  std::shared_ptr<ExchangeClient> client_;  // calls_: every call counted, for the link
  std::shared_ptr<const CountingClient> calls_;
  std::unique_ptr<OrderExecutor> executor_;
  LinkCallback link_callback_;
  std::unique_ptr<LinkMonitor> link_;  // construction, then engine thread only

  std::vector<std::pair<std::string, std::string>> size_;  // insertion order kept
  int loss_times_ = 0;
  // Written by construction and the engine thread; read anywhere, through copies.
  mutable std::mutex book_mutex_;
  std::map<std::string, LadderState> ladders_;
  std::map<std::string, CycleBook> cycles_;  // the open cycles' units and holdings
  std::map<std::string, InstrumentRules> rules_;
  std::set<std::string> unknown_instruments_;  // the exchange does not know them: skipped
  std::optional<double> equity_;               // totalEq as the start-up read it
  std::map<std::string, LadderModeSetting> modes_;
  std::set<std::string> close_requests_;
  std::map<std::string, double> last_prices_;  // the newest close each evaluation read
  struct HandOffs {
    int count = 0;
    double contracts = 0;
  };
  std::map<std::string, HandOffs> hand_offs_;  // waiting: the journal's at the start, then this run's

  // Engine thread only.
  const GovernorSettings governor_;
  const ClockFunction clock_;
  const LadderViewCallback ladder_view_callback_;
  std::optional<double> margin_ratio_;
  std::deque<std::chrono::steady_clock::time_point> recent_buys_;
  std::optional<std::chrono::steady_clock::time_point> last_view_post_;

  // The loop's gate: whether its last failure was OKX out of reach, and the line it wrote.
  std::string gate_failure_line_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_requested_{false};

  std::unique_ptr<Journal> journal_;  // none when it could not be opened: nothing is sent
  std::string journal_error_;
  bool journal_damaged_ = false;  // it failed its integrity check at the start: left as it is
  bool journal_empty_ = false;    // it held no record at the start: made now, or its records lost
  std::optional<std::string> journal_fault_;  // why it refuses writes now; engine thread only
  bool journal_moved_ = false;    // the file open is no longer the one at the path: for this run
  std::shared_ptr<JournalGate> gate_;
  bool start_fresh_ = false;
  std::function<void(const std::string&)> order_path_hook_;
  std::set<std::string> unreconciled_;         // engine thread only
  bool reconciled_ = false;                    // engine thread only
};

}  // namespace korvane
