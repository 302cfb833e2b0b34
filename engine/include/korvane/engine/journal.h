#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "korvane/engine/ladder.h"
#include "korvane/engine/ladder_view.h"

struct sqlite3;

namespace korvane {

// The journal cannot be used (it cannot be opened or written, or it comes from a newer program).
// Its text names the file and SQLite's reason, never an order's reply.
class JournalError : public std::runtime_error {
 public:
  explicit JournalError(const std::string& what, int code = 0, bool moved = false)
      : std::runtime_error(what), code_(code), moved_(moved) {}
  // SQLite's extended result code (SQLITE_FULL, SQLITE_IOERR_WRITE, ...); 0 when SQLite gave none.
  int code() const { return code_; }
  // The file at the journal's path is no longer the file open: deleted, or replaced.
  bool moved() const { return moved_; }
  // The file fails its integrity check or is no database (SQLITE_CORRUPT, SQLITE_NOTADB).
  bool damaged() const;

 private:
  int code_;
  bool moved_;
};

// An order row's outcome. A row is written "pending" before its order is sent.
enum class JournalOutcome { pending, accepted, rejected, not_placed, unknown };
enum class HandOffStatus { waiting, filled, gone };
// How a cycle ended: sold by the ladder, handed to a take-profit order, closed outside the ladder
// (by hand, a take-profit, a liquidation), or left behind by a fresh start.
enum class CycleEnd { none, sold, handed_off, closed_outside, abandoned };

std::string journal_text(JournalOutcome outcome);
std::string journal_text(HandOffStatus status);
std::string journal_text(CycleEnd end);
std::string journal_text(LadderActionKind kind);
std::optional<LadderActionKind> action_kind_from_text(const std::string& text);

// The time the journal stamps its rows with; null: the system clock. An engine replayed on past
// bars stamps the bars' minutes, so its journal reads as a live one would.
using WallClock = std::function<std::chrono::system_clock::time_point()>;

// A stamp as the journal writes it: "2026-11-01T00:05:00.000Z" (UTC, milliseconds).
std::string journal_stamp(std::chrono::system_clock::time_point at);

struct JournalLadder {
  std::string inst_id;
  LadderState state;
  std::optional<std::int64_t> cycle_id;  // the open cycle; none in state 0
};

// What is written before an order is sent.
struct NewOrder {
  std::string client_id;  // clOrdId, or algoClOrdId for the hand-off
  std::string inst_id;
  LadderActionKind action = LadderActionKind::buy1;
  std::string side;
  int units = 0;
  std::string sz;          // as sent
  std::string trigger_px;  // the hand-off's tpTriggerPx; empty otherwise
  double unit_sz = 0;      // contracts per ladder unit the size came from; 0: not recorded
  LadderState state;       // the ladder when the order was decided
  LadderState filled_state;  // where the ladder goes when the order fills
};

struct JournalOrder {
  std::int64_t id = 0;
  NewOrder order;
  std::optional<std::int64_t> cycle_id;
  std::string created_at;
  JournalOutcome outcome = JournalOutcome::pending;
  std::string reply;  // the exchange's reply (or the lookup's) as received
};

// The outcome of one order and the ladder it leaves, committed together.
struct OrderSettlement {
  std::int64_t order_id = 0;
  JournalOutcome outcome = JournalOutcome::rejected;
  std::string reply;
  LadderState state;               // the ladder after the outcome
  CycleEnd cycle_end = CycleEnd::none;  // handed_off also records the waiting hand-off
};

struct JournalHandOff {
  std::int64_t id = 0;
  std::string algo_client_id;
  std::string inst_id;
  std::optional<std::int64_t> cycle_id;
  int units = 0;
  std::string sz;
  std::string trigger_px;
  HandOffStatus status = HandOffStatus::waiting;
  std::string detail;  // the lookup's reply that decided a filled or gone status
};

// The order journal: an SQLite database (WAL, synchronous=FULL), one transaction per change.
// Meant to stay readable with the sqlite3 shell: plain column names, the exchange's texts as text.
// Calls are serialised; one Journal per engine, several may share a file.
class Journal {
 public:
  static constexpr int kSchemaVersion = 3;

  struct Opened {
    std::unique_ptr<Journal> journal;
    std::vector<std::string> lines;  // what opening found and did
    // No ladder, order, hand-off or mode in it: made just now, or its records are lost (the file
    // deleted, its -wal lost before a checkpoint).
    bool empty = false;
  };
  // Opens or creates the journal at `path`. Throws JournalError when the file cannot be opened or
  // written, fails its integrity check (damaged(): the file is left as it is) or its schema is
  // newer than kSchemaVersion.
  static Opened open(const std::filesystem::path& path, WallClock clock = {});
  // Moves the file and its -wal and -shm aside as "<name>.broken-<UTC time>" (never overwriting
  // one), so a new journal can start at `path`; returns the new name. Throws JournalError.
  static std::filesystem::path set_aside(const std::filesystem::path& path);

  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  const std::filesystem::path& path() const { return path_; }

  std::optional<JournalLadder> ladder(const std::string& inst_id);

  // Write ahead: the pending row is committed when this returns. Returns its id.
  std::int64_t record_order(const NewOrder& order);
  // Commits the outcome, the ladder's new state and the cycle's change together. Only a pending
  // row is settled: false (and nothing written) when another run settled it first.
  bool settle_order(const OrderSettlement& settlement);

  std::vector<JournalOrder> pending_orders(const std::string& inst_id);
  std::vector<JournalOrder> orders(const std::string& inst_id);  // every order, oldest first
  // The accepted orders of the instrument's open cycle, oldest first; none in state 0.
  std::vector<JournalOrder> cycle_orders(const std::string& inst_id);

  std::vector<JournalHandOff> waiting_hand_offs(const std::string& inst_id);
  std::vector<JournalHandOff> hand_offs(const std::string& inst_id);
  void settle_hand_off(std::int64_t id, HandOffStatus status, const std::string& detail);

  // State 0, prices kept; the open cycle (if any) ends as `end`.
  void reset_ladder(const std::string& inst_id, CycleEnd end);

  // The instrument's mode and its reason (empty when the user chose it; the engine's hold has one);
  // normal when none was set.
  LadderModeSetting mode(const std::string& inst_id);
  void set_mode(const std::string& inst_id, const LadderModeSetting& mode);

  // Copies what the -wal holds into the file itself (a passive checkpoint), so the file alone
  // holds every record. Throws JournalError when that fails.
  void checkpoint();
  // A small write and a checkpoint, to learn whether the journal takes writes again; throws
  // JournalError as a write would (moved() when the file is no longer the one at the path).
  void probe();

 private:
  Journal(std::filesystem::path path, sqlite3* db, WallClock clock);
  void migrate();
  std::string now_text() const;
  std::int64_t insert_order(const NewOrder& order);
  bool write_settlement(const OrderSettlement& settlement);
  // Throws JournalError (moved) when the file at the path is no longer the one open.
  void check_not_moved();
  // `write`, tried again a few times while another connection keeps the file busy or locked.
  template <class Write>
  auto busy_retried(Write&& write);

  std::filesystem::path path_;
  WallClock clock_;
  sqlite3* db_;
  std::mutex mutex_;
};

}  // namespace korvane
