// The order journal on SQLite.
#include "korvane/engine/journal.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>
#include <thread>
#include <utility>

#include "korvane/platform/platform.h"

namespace korvane {

namespace {

// Each entry takes the schema from its index to the next version; the last one reaches
// kSchemaVersion. Never edit an entry that has shipped: add one.
constexpr std::array<const char*, Journal::kSchemaVersion> kMigrations{
    // 0 -> 1: ladders, their cycles, orders and hand-offs.
    R"sql(
CREATE TABLE ladders (
  inst_id     TEXT PRIMARY KEY,
  step        INTEGER NOT NULL,
  step0_price REAL NOT NULL,
  step1_price REAL NOT NULL,
  step2_price REAL NOT NULL,
  cycle_id    INTEGER,
  updated_at  TEXT NOT NULL
);
CREATE TABLE cycles (
  id        INTEGER PRIMARY KEY,
  inst_id   TEXT NOT NULL,
  status    TEXT NOT NULL,
  opened_at TEXT NOT NULL,
  ended_at  TEXT
);
CREATE TABLE orders (
  id                 INTEGER PRIMARY KEY,
  client_id          TEXT NOT NULL UNIQUE,
  inst_id            TEXT NOT NULL,
  cycle_id           INTEGER,
  action             TEXT NOT NULL,
  side               TEXT NOT NULL,
  units              INTEGER NOT NULL,
  sz                 TEXT NOT NULL,
  trigger_px         TEXT NOT NULL,
  step               INTEGER NOT NULL,
  step0_price        REAL NOT NULL,
  step1_price        REAL NOT NULL,
  step2_price        REAL NOT NULL,
  filled_step        INTEGER NOT NULL,
  filled_step0_price REAL NOT NULL,
  filled_step1_price REAL NOT NULL,
  filled_step2_price REAL NOT NULL,
  created_at         TEXT NOT NULL,
  outcome            TEXT NOT NULL,
  reply              TEXT NOT NULL DEFAULT '',
  decided_at         TEXT
);
CREATE INDEX orders_by_instrument ON orders (inst_id, outcome);
CREATE TABLE hand_offs (
  id             INTEGER PRIMARY KEY,
  algo_client_id TEXT NOT NULL UNIQUE,
  inst_id        TEXT NOT NULL,
  cycle_id       INTEGER,
  units          INTEGER NOT NULL,
  sz             TEXT NOT NULL,
  trigger_px     TEXT NOT NULL,
  status         TEXT NOT NULL,
  created_at     TEXT NOT NULL,
  updated_at     TEXT NOT NULL,
  detail         TEXT NOT NULL DEFAULT ''
);
)sql",
    // 1 -> 2: a mode per instrument ("normal", "take_profit_only", "paused") with its reason.
    R"sql(
CREATE TABLE instrument_modes (
  inst_id    TEXT PRIMARY KEY,
  mode       TEXT NOT NULL,
  reason     TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
)sql",
    // 2 -> 3: the unit each order was sized from, so a cycle keeps the size it was opened with.
    R"sql(
ALTER TABLE orders ADD COLUMN unit_sz REAL;
)sql",
};

}  // namespace

std::string journal_stamp(std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  const std::tm utc = utc_calendar(seconds);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(ms));
  return buf;
}

namespace {

std::string stamp_for_file_name() {
  const std::time_t seconds = std::time(nullptr);
  const std::tm utc = utc_calendar(seconds);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return buf;
}

// A BUSY or LOCKED write is tried again this many times, a little later each time.
constexpr int kBusyAttempts = 4;
constexpr std::chrono::milliseconds kBusyPause{50};
// How long one statement waits for another connection's lock before it reports BUSY.
constexpr int kBusyTimeoutMs = 1000;

// "SQLITE_FULL" for the codes a user may meet; the number otherwise.
std::string code_name(int code) {
  switch (code & 0xff) {
    case SQLITE_BUSY: return "SQLITE_BUSY";
    case SQLITE_LOCKED: return "SQLITE_LOCKED";
    case SQLITE_READONLY: return "SQLITE_READONLY";
    case SQLITE_IOERR: return "SQLITE_IOERR";
    case SQLITE_CORRUPT: return "SQLITE_CORRUPT";
    case SQLITE_FULL: return "SQLITE_FULL";
    case SQLITE_CANTOPEN: return "SQLITE_CANTOPEN";
    case SQLITE_NOTADB: return "SQLITE_NOTADB";
    case SQLITE_NOMEM: return "SQLITE_NOMEM";
    default: return "SQLite " + std::to_string(code & 0xff);
  }
}

// "database or disk is full (SQLITE_FULL 13)": SQLite's text with its extended code.
std::string reason_of(sqlite3* db) {
  if (db == nullptr) return "out of memory (SQLITE_NOMEM 7)";
  const int code = sqlite3_extended_errcode(db);
  return std::string(sqlite3_errmsg(db)) + " (" + code_name(code) + " " + std::to_string(code) + ")";
}

[[noreturn]] void fail(sqlite3* db, const std::string& what) {
  throw JournalError("journal " + what + ": " + reason_of(db),
                     db ? sqlite3_extended_errcode(db) : SQLITE_NOMEM);
}

bool busy(const JournalError& e) {
  const int primary = e.code() & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// One prepared statement; parameters are always bound, never spliced into the text.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) fail(db, "prepare");
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int i, const std::string& text) {
    check(sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
    return *this;
  }
  Statement& bind(int i, double value) {
    check(sqlite3_bind_double(stmt_, i, value));
    return *this;
  }
  Statement& bind(int i, std::int64_t value) {
    check(sqlite3_bind_int64(stmt_, i, value));
    return *this;
  }
  Statement& bind(int i, int value) { return bind(i, static_cast<std::int64_t>(value)); }
  Statement& bind(int i, const std::optional<std::int64_t>& value) {
    if (value) return bind(i, *value);
    check(sqlite3_bind_null(stmt_, i));
    return *this;
  }

  // True while a row is available.
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(db_, "step");
  }
  void run() {
    while (step()) {
    }
  }

  std::string text(int col) const {
    const auto* p = sqlite3_column_text(stmt_, col);
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)))
             : std::string();
  }
  double real(int col) const { return sqlite3_column_double(stmt_, col); }
  std::int64_t integer(int col) const { return sqlite3_column_int64(stmt_, col); }
  int small(int col) const { return sqlite3_column_int(stmt_, col); }
  std::optional<std::int64_t> maybe(int col) const {
    if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
    return integer(col);
  }

 private:
  void check(int rc) const {
    if (rc != SQLITE_OK) fail(db_, "bind");
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

void exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(db, "exec");
}

// BEGIN IMMEDIATE ... COMMIT; rolled back when left by an exception.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) { exec(db, "BEGIN IMMEDIATE"); }
  ~Transaction() {
    if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit() {
    exec(db_, "COMMIT");
    done_ = true;
  }

 private:
  sqlite3* db_;
  bool done_ = false;
};

sqlite3* open_connection(const std::filesystem::path& path, int flags) {
  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(path_utf8(path).c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    const std::string why = reason_of(db);
    const int code = db ? sqlite3_extended_errcode(db) : SQLITE_NOMEM;
    sqlite3_close(db);
    throw JournalError("journal open " + path_utf8(path) + ": " + why, code);
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  return db;
}

// SQLite maps the -shm and writes into it: a page it cannot get (a full disk under a file with
// holes) ends the process with SIGBUS, no line. Its pages are claimed first, where a refusal is
// an error like any other.
void claim_shm(const std::filesystem::path& path) {
  const std::string shm = path.string() + "-shm";
  const int fd = ::open(shm.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return;  // SQLite makes it, writing each page as it grows
    const int err = errno;
    throw JournalError("journal " + shm + ": " + std::strerror(err) + " (SQLITE_READONLY 8)",
                       SQLITE_READONLY);
  }
  struct stat st {};
  int err = 0;
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if (st.st_size > 0) {
    // Allocates what holes there are; the bytes already there stay as they are. (Not
    // posix_fallocate: its fallback writes zeros where another connection may be writing.)
    if (::fallocate(fd, 0, 0, st.st_size) != 0 && errno != EOPNOTSUPP && errno != ENOSYS)
      err = errno;
  }
  ::close(fd);
  if (err != 0)
    throw JournalError("journal " + shm + ": " + std::strerror(err) + " (SQLITE_IOERR_SHMSIZE " +
                           std::to_string(SQLITE_IOERR_SHMSIZE) + ")",
                       err == ENOSPC ? SQLITE_FULL : SQLITE_IOERR_SHMSIZE);
}

// The integrity check, on a connection that cannot write: a damaged file stays as it is (a
// writer's close would checkpoint its -wal into it). Throws JournalError, damaged() when SQLite
// finds it corrupt or no database.
void check_integrity(const std::filesystem::path& path) {
  sqlite3* db = open_connection(path, SQLITE_OPEN_READONLY);
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &stmt, nullptr);
  std::string result;
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(stmt, 0);
      result = text ? reinterpret_cast<const char*>(text) : "";
    }
  }
  const int code = sqlite3_extended_errcode(db);
  const std::string why = reason_of(db);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  if (rc == SQLITE_ROW && result == "ok") return;
  if (rc == SQLITE_ROW)  // the check ran and found damage: its first finding
    throw JournalError("journal " + path.string() + ": integrity check failed: " + result +
                           " (SQLITE_CORRUPT 11)",
                       SQLITE_CORRUPT);
  throw JournalError("journal " + path.string() + ": integrity check failed: " + why, code);
}

std::filesystem::path free_name(const std::filesystem::path& base) {
  std::filesystem::path candidate = base;
  for (int n = 2; std::filesystem::exists(candidate); ++n)
    candidate = utf8_path(path_utf8(base) + "-" + std::to_string(n));
  return candidate;
}

void write_ladder(sqlite3* db, const std::string& inst_id, const LadderState& s,
                  const std::optional<std::int64_t>& cycle_id, const std::string& at) {
  Statement(db,
            "INSERT INTO ladders (inst_id, step, step0_price, step1_price, step2_price, cycle_id, "
            "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(inst_id) DO UPDATE SET "
            "step = ?2, step0_price = ?3, step1_price = ?4, step2_price = ?5, cycle_id = ?6, "
            "updated_at = ?7")
      .bind(1, inst_id)
      .bind(2, s.step)
      .bind(3, s.step0_price)
      .bind(4, s.step1_price)
      .bind(5, s.step2_price)
      .bind(6, cycle_id)
      .bind(7, at)
      .run();
}

void end_cycle(sqlite3* db, std::int64_t cycle_id, CycleEnd end, const std::string& at) {
  Statement(db, "UPDATE cycles SET status = ?1, ended_at = ?2 WHERE id = ?3")
      .bind(1, journal_text(end))
      .bind(2, at)
      .bind(3, cycle_id)
      .run();
}

std::optional<JournalLadder> read_ladder(sqlite3* db, const std::string& inst_id) {
  Statement q(db,
              "SELECT step, step0_price, step1_price, step2_price, cycle_id FROM ladders "
              "WHERE inst_id = ?1");
  q.bind(1, inst_id);
  if (!q.step()) return std::nullopt;
  JournalLadder out;
  out.inst_id = inst_id;
  out.state.step = q.small(0);
  out.state.step0_price = q.real(1);
  out.state.step1_price = q.real(2);
  out.state.step2_price = q.real(3);
  out.cycle_id = q.maybe(4);
  return out;
}

constexpr const char* kOrderColumns =
    "id, client_id, inst_id, action, side, units, sz, trigger_px, step, step0_price, step1_price, "
    "step2_price, filled_step, filled_step0_price, filled_step1_price, filled_step2_price, "
    "cycle_id, created_at, outcome, reply, unit_sz";

JournalOutcome outcome_from_text(const std::string& t) {
  for (auto o : {JournalOutcome::pending, JournalOutcome::accepted, JournalOutcome::rejected,
                 JournalOutcome::not_placed, JournalOutcome::unknown})
    if (journal_text(o) == t) return o;
  return JournalOutcome::unknown;
}

HandOffStatus hand_off_status_from_text(const std::string& t) {
  if (t == "filled") return HandOffStatus::filled;
  if (t == "gone") return HandOffStatus::gone;
  return HandOffStatus::waiting;
}

std::vector<JournalOrder> read_orders(sqlite3* db, const std::string& where,
                                      const std::string& inst_id) {
  const std::string sql =
      std::string("SELECT ") + kOrderColumns + " FROM orders WHERE " + where + " ORDER BY id";
  Statement q(db, sql.c_str());
  q.bind(1, inst_id);
  std::vector<JournalOrder> out;
  while (q.step()) {
    JournalOrder o;
    o.id = q.integer(0);
    o.order.client_id = q.text(1);
    o.order.inst_id = q.text(2);
    o.order.action = action_kind_from_text(q.text(3)).value_or(LadderActionKind::buy1);
    o.order.side = q.text(4);
    o.order.units = q.small(5);
    o.order.sz = q.text(6);
    o.order.trigger_px = q.text(7);
    o.order.state = {q.small(8), q.real(9), q.real(10), q.real(11)};
    o.order.filled_state = {q.small(12), q.real(13), q.real(14), q.real(15)};
    o.cycle_id = q.maybe(16);
    o.created_at = q.text(17);
    o.outcome = outcome_from_text(q.text(18));
    o.reply = q.text(19);
    o.order.unit_sz = q.real(20);  // NULL (written before units were kept) reads 0
    out.push_back(std::move(o));
  }
  return out;
}

std::vector<JournalHandOff> read_hand_offs(sqlite3* db, const char* sql, const std::string& inst_id) {
  Statement q(db, sql);
  q.bind(1, inst_id);
  std::vector<JournalHandOff> out;
  while (q.step()) {
    JournalHandOff h;
    h.id = q.integer(0);
    h.algo_client_id = q.text(1);
    h.inst_id = q.text(2);
    h.cycle_id = q.maybe(3);
    h.units = q.small(4);
    h.sz = q.text(5);
    h.trigger_px = q.text(6);
    h.status = hand_off_status_from_text(q.text(7));
    h.detail = q.text(8);
    out.push_back(std::move(h));
  }
  return out;
}

}  // namespace

std::string journal_text(JournalOutcome outcome) {
  switch (outcome) {
    case JournalOutcome::pending: return "pending";
    case JournalOutcome::accepted: return "accepted";
    case JournalOutcome::rejected: return "rejected";
    case JournalOutcome::not_placed: return "not_placed";
    case JournalOutcome::unknown: return "unknown";
  }
  return "unknown";
}

std::string journal_text(HandOffStatus status) {
  switch (status) {
    case HandOffStatus::waiting: return "waiting";
    case HandOffStatus::filled: return "filled";
    case HandOffStatus::gone: return "gone";
  }
  return "waiting";
}

std::string journal_text(CycleEnd end) {
  switch (end) {
    case CycleEnd::none: return "open";
    case CycleEnd::sold: return "sold";
    case CycleEnd::handed_off: return "handed_off";
    case CycleEnd::closed_outside: return "closed_outside";
    case CycleEnd::abandoned: return "abandoned";
  }
  return "open";
}

namespace {
constexpr std::array<std::pair<LadderActionKind, const char*>, 7> kActionNames{{
    {LadderActionKind::buy1, "buy1"},
    {LadderActionKind::sell1, "sell1"},
    {LadderActionKind::buy2, "buy2"},
    {LadderActionKind::sell2, "sell2"},
    {LadderActionKind::buy3, "buy3"},
    {LadderActionKind::sell3, "sell3"},
    {LadderActionKind::hand_off, "hand_off"},
}};
}  // namespace

std::string journal_text(LadderActionKind kind) {
  for (const auto& [k, name] : kActionNames)
    if (k == kind) return name;
  return "buy1";
}

std::optional<LadderActionKind> action_kind_from_text(const std::string& text) {
  for (const auto& [k, name] : kActionNames)
    if (text == name) return k;
  return std::nullopt;
}

bool JournalError::damaged() const {
  const int primary = code_ & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

Journal::Opened Journal::open(const std::filesystem::path& path, WallClock clock) {
  Opened out;
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    claim_shm(path);
    check_integrity(path);
  } else if (std::filesystem::exists(path.string() + "-wal", ec)) {
    // A -wal without its file: SQLite would replay another file's pages into a new one.
    throw JournalError("journal " + path.string() + " is missing but its -wal is there",
                       SQLITE_CORRUPT);
  }
  sqlite3* db = open_connection(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  std::unique_ptr<Journal> journal(new Journal(path, db, std::move(clock)));
  journal->migrate();
  journal->checkpoint();  // the schema in the file itself, as every record after it
  {
    Statement q(db,
                "SELECT (SELECT count(*) FROM ladders) + (SELECT count(*) FROM orders) + "
                "(SELECT count(*) FROM hand_offs) + (SELECT count(*) FROM instrument_modes)");
    out.empty = q.step() && q.integer(0) == 0;
  }
  out.journal = std::move(journal);
  return out;
}

std::filesystem::path Journal::set_aside(const std::filesystem::path& path) {
  const std::filesystem::path aside = free_name(path.string() + ".broken-" + stamp_for_file_name());
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    std::filesystem::rename(path, aside, ec);
    if (ec) throw JournalError("journal move aside " + path.string() + ": " + ec.message());
  }
  // The write-ahead files belong to the old file, not to the new one.
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::filesystem::path side = path.string() + suffix;
    if (std::filesystem::exists(side, ec)) std::filesystem::rename(side, aside.string() + suffix, ec);
  }
  return aside;
}

Journal::Journal(std::filesystem::path path, sqlite3* db, WallClock clock)
    : path_(std::move(path)), clock_(std::move(clock)), db_(db) {}

void Journal::check_not_moved() {
  int moved = 0;
  const int rc = sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved);
  std::error_code ec;
  if ((rc == SQLITE_OK && moved) || !std::filesystem::exists(path_, ec))
    throw JournalError("journal " + path_.string() + ": the file was deleted or replaced while open",
                       0, true);
}

template <class Write>
auto Journal::busy_retried(Write&& write) {
  for (int attempt = 1;; ++attempt) {
    try {
      return write();
    } catch (const JournalError& e) {
      if (!busy(e) || attempt == kBusyAttempts) throw;
    }
    std::this_thread::sleep_for(kBusyPause * attempt);
  }
}

void Journal::checkpoint() {
  std::lock_guard lock(mutex_);
  check_not_moved();  // records checkpointed into a deleted file would be lost all the same
  busy_retried([&] {
    // A reader still on older frames leaves them for the next pass: no error.
    const int rc = sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    // BUSY: another connection is checkpointing right now.
    if (rc != SQLITE_OK && (rc & 0xff) != SQLITE_BUSY) fail(db_, "checkpoint");
  });
}

void Journal::probe() {
  std::lock_guard lock(mutex_);
  check_not_moved();
  busy_retried([&] {
    Transaction tx(db_);
    // Rewrites the header's version with its own value: a real write, and no change.
    exec(db_, ("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
    tx.commit();
  });
  busy_retried([&] {
    const int rc = sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    // BUSY: another connection is checkpointing right now.
    if (rc != SQLITE_OK && (rc & 0xff) != SQLITE_BUSY) fail(db_, "checkpoint");
  });
}

std::string Journal::now_text() const {
  return journal_stamp(clock_ ? clock_() : std::chrono::system_clock::now());
}

Journal::~Journal() { sqlite3_close(db_); }

void Journal::migrate() {
  // The version is read before anything is written: a newer program's file stays as it is.
  int version = 0;
  {
    Statement q(db_, "PRAGMA user_version");
    if (q.step()) version = q.small(0);
  }
  if (version > kSchemaVersion)
    throw JournalError("journal " + path_utf8(path_) + ": schema version " +
                       std::to_string(version) + " is newer than this program's " +
                       std::to_string(kSchemaVersion));
  {
    Statement mode(db_, "PRAGMA journal_mode=WAL");
    if (!mode.step() || mode.text(0) != "wal")
      throw JournalError("journal " + path_utf8(path_) + ": WAL mode refused");
  }
  exec(db_, "PRAGMA synchronous=FULL");
  // The -wal keeps no room beyond its last transaction once checkpointed: a disk that fills shows
  // at the next write, where nothing has been sent yet.
  exec(db_, "PRAGMA journal_size_limit=0");
  Transaction tx(db_);
  {
    Statement q(db_, "PRAGMA user_version");
    if (q.step()) version = q.small(0);
  }
  for (int v = version; v < kSchemaVersion; ++v) exec(db_, kMigrations[static_cast<std::size_t>(v)]);
  if (version != kSchemaVersion)
    exec(db_, ("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
  tx.commit();
}

std::optional<JournalLadder> Journal::ladder(const std::string& inst_id) {
  std::lock_guard lock(mutex_);
  return read_ladder(db_, inst_id);
}

std::int64_t Journal::record_order(const NewOrder& o) {
  std::lock_guard lock(mutex_);
  // An order is written to the file at the path or not at all: a deleted or replaced file would
  // take its row with it.
  check_not_moved();
  return busy_retried([&] { return insert_order(o); });
}

std::int64_t Journal::insert_order(const NewOrder& o) {
  Transaction tx(db_);
  const auto ladder = read_ladder(db_, o.inst_id);
  Statement(db_,
            "INSERT INTO orders (client_id, inst_id, cycle_id, action, side, units, sz, "
            "trigger_px, step, step0_price, step1_price, step2_price, filled_step, "
            "filled_step0_price, filled_step1_price, filled_step2_price, created_at, outcome, "
            "unit_sz) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, "
            "?16, ?17, ?18, ?19)")
      .bind(1, o.client_id)
      .bind(2, o.inst_id)
      .bind(3, ladder ? ladder->cycle_id : std::nullopt)
      .bind(4, journal_text(o.action))
      .bind(5, o.side)
      .bind(6, o.units)
      .bind(7, o.sz)
      .bind(8, o.trigger_px)
      .bind(9, o.state.step)
      .bind(10, o.state.step0_price)
      .bind(11, o.state.step1_price)
      .bind(12, o.state.step2_price)
      .bind(13, o.filled_state.step)
      .bind(14, o.filled_state.step0_price)
      .bind(15, o.filled_state.step1_price)
      .bind(16, o.filled_state.step2_price)
      .bind(17, now_text())
      .bind(18, journal_text(JournalOutcome::pending))
      .bind(19, o.unit_sz)
      .run();
  const std::int64_t id = sqlite3_last_insert_rowid(db_);
  tx.commit();
  return id;
}

bool Journal::settle_order(const OrderSettlement& s) {
  std::lock_guard lock(mutex_);
  return busy_retried([&] { return write_settlement(s); });
}

bool Journal::write_settlement(const OrderSettlement& s) {
  const std::string at = now_text();
  Transaction tx(db_);
  Statement row(db_,
                "SELECT inst_id, units, sz, trigger_px, client_id FROM orders "
                "WHERE id = ?1 AND outcome = 'pending'");
  row.bind(1, s.order_id);
  if (!row.step()) return false;
  const std::string inst_id = row.text(0);
  const int units = row.small(1);
  const std::string sz = row.text(2);
  const std::string trigger = row.text(3);
  const std::string client_id = row.text(4);

  const auto ladder = read_ladder(db_, inst_id);
  std::optional<std::int64_t> cycle = ladder ? ladder->cycle_id : std::nullopt;
  if (!cycle && s.state.step > 0) {
    Statement(db_, "INSERT INTO cycles (inst_id, status, opened_at) VALUES (?1, 'open', ?2)")
        .bind(1, inst_id)
        .bind(2, at)
        .run();
    cycle = sqlite3_last_insert_rowid(db_);
  }
  Statement(db_,
            "UPDATE orders SET outcome = ?1, reply = ?2, decided_at = ?3, cycle_id = ?4 "
            "WHERE id = ?5")
      .bind(1, journal_text(s.outcome))
      .bind(2, s.reply)
      .bind(3, at)
      .bind(4, cycle)
      .bind(5, s.order_id)
      .run();
  if (s.cycle_end == CycleEnd::handed_off) {
    Statement(db_,
              "INSERT INTO hand_offs (algo_client_id, inst_id, cycle_id, units, sz, trigger_px, "
              "status, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'waiting', ?7, ?7)")
        .bind(1, client_id)
        .bind(2, inst_id)
        .bind(3, cycle)
        .bind(4, units)
        .bind(5, sz)
        .bind(6, trigger)
        .bind(7, at)
        .run();
  }
  if (s.cycle_end != CycleEnd::none || s.state.step == 0) {
    if (cycle) end_cycle(db_, *cycle, s.cycle_end == CycleEnd::none ? CycleEnd::sold : s.cycle_end, at);
    cycle.reset();
  }
  write_ladder(db_, inst_id, s.state, cycle, at);
  tx.commit();
  return true;
}

std::vector<JournalOrder> Journal::pending_orders(const std::string& inst_id) {
  std::lock_guard lock(mutex_);
  return read_orders(db_, "inst_id = ?1 AND outcome = 'pending'", inst_id);
}

std::vector<JournalOrder> Journal::orders(const std::string& inst_id) {
  std::lock_guard lock(mutex_);
  return read_orders(db_, "inst_id = ?1", inst_id);
}

std::vector<JournalOrder> Journal::cycle_orders(const std::string& inst_id) {
  std::lock_guard lock(mutex_);
  return read_orders(db_,
                     "cycle_id = (SELECT cycle_id FROM ladders WHERE inst_id = ?1) AND "
                     "outcome = 'accepted'",
                     inst_id);
}

std::vector<JournalHandOff> Journal::waiting_hand_offs(const std::string& inst_id) {
  std::lock_guard lock(mutex_);
  return read_hand_offs(db_,
                        "SELECT id, algo_client_id, inst_id, cycle_id, units, sz, trigger_px, "
                        "status, detail FROM hand_offs WHERE inst_id = ?1 AND status = 'waiting' "
                        "ORDER BY id",
                        inst_id);
}

std::vector<JournalHandOff> Journal::hand_offs(const std::string& inst_id) {
  std::lock_guard lock(mutex_);
  return read_hand_offs(db_,
                        "SELECT id, algo_client_id, inst_id, cycle_id, units, sz, trigger_px, "
                        "status, detail FROM hand_offs WHERE inst_id = ?1 ORDER BY id",
                        inst_id);
}

void Journal::settle_hand_off(std::int64_t id, HandOffStatus status, const std::string& detail) {
  std::lock_guard lock(mutex_);
  busy_retried([&] {
    Transaction tx(db_);
    Statement(db_, "UPDATE hand_offs SET status = ?1, detail = ?2, updated_at = ?3 WHERE id = ?4")
        .bind(1, journal_text(status))
        .bind(2, detail)
        .bind(3, now_text())
        .bind(4, id)
        .run();
    tx.commit();
  });
}

void Journal::reset_ladder(const std::string& inst_id, CycleEnd end) {
  std::lock_guard lock(mutex_);
  busy_retried([&] {
    const std::string at = now_text();
    Transaction tx(db_);
    const auto ladder = read_ladder(db_, inst_id);
    LadderState state = ladder ? ladder->state : LadderState{};
    state.step = 0;
    if (ladder && ladder->cycle_id) end_cycle(db_, *ladder->cycle_id, end, at);
    write_ladder(db_, inst_id, state, std::nullopt, at);
    tx.commit();
  });
}

LadderModeSetting Journal::mode(const std::string& inst_id) {
  std::lock_guard lock(mutex_);
  Statement q(db_, "SELECT mode, reason FROM instrument_modes WHERE inst_id = ?1");
  q.bind(1, inst_id);
  LadderModeSetting out;
  if (!q.step()) return out;
  // A key this program does not know pauses rather than trades.
  out.mode = ladder_mode_from_key(q.text(0)).value_or(LadderMode::paused);
  out.reason = q.text(1);
  return out;
}

void Journal::set_mode(const std::string& inst_id, const LadderModeSetting& mode) {
  std::lock_guard lock(mutex_);
  busy_retried([&] {
    Transaction tx(db_);
    Statement(db_,
              "INSERT INTO instrument_modes (inst_id, mode, reason, updated_at) VALUES (?1, ?2, ?3, "
              "?4) ON CONFLICT(inst_id) DO UPDATE SET mode = ?2, reason = ?3, updated_at = ?4")
        .bind(1, inst_id)
        .bind(2, std::string(ladder_mode_key(mode.mode)))
        .bind(3, mode.reason)
        .bind(4, now_text())
        .run();
    tx.commit();
  });
}

}  // namespace korvane
