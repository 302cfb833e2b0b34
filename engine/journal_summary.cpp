// A read-only look at the journal's open work, for the desk's question before a fresh start.
#include "korvane/engine/journal_summary.h"

#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>

#include "korvane/engine/decimal_text.h"
#include "korvane/engine/instrument_rules.h"
#include "korvane/engine/journal.h"
#include "korvane/engine/number_text.h"

namespace korvane {

namespace {

struct Closer {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct Finalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

[[noreturn]] void fail(sqlite3* db, const std::filesystem::path& path) {
  throw JournalError("journal " + path.string() + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

// Rows of `sql` with ?1 bound to the instrument; `row` is called for each.
template <typename Row>
void each_row(sqlite3* db, const std::filesystem::path& path, const char* sql,
              const std::string& inst_id, Row row) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) fail(db, path);
  std::unique_ptr<sqlite3_stmt, Finalizer> stmt(raw);
  sqlite3_bind_text(raw, 1, inst_id.data(), static_cast<int>(inst_id.size()), SQLITE_TRANSIENT);
  for (;;) {
    const int rc = sqlite3_step(raw);
    if (rc == SQLITE_DONE) return;
    if (rc != SQLITE_ROW) fail(db, path);
    row(raw);
  }
}

std::string text(sqlite3_stmt* s, int col) {
  const auto* p = sqlite3_column_text(s, col);
  return p ? std::string(reinterpret_cast<const char*>(p),
                         static_cast<std::size_t>(sqlite3_column_bytes(s, col)))
           : std::string();
}

bool has_table(sqlite3* db, const std::filesystem::path& path, const char* name) {
  bool found = false;
  each_row(db, path, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1", name,
           [&](sqlite3_stmt*) { found = true; });
  return found;
}

}  // namespace

std::string add_decimal_texts(const std::vector<std::string>& texts) {
  if (texts.empty()) return "";
  double sum = 0;
  std::size_t decimals = 0;
  for (const auto& t : texts) {
    sum += parse_reply_decimal(t).value_or(0);
    const auto point = t.find('.');
    if (point != std::string::npos && t.find_first_of("eE") == std::string::npos)
      decimals = std::max(decimals, t.size() - point - 1);
  }
  const std::string step = decimals == 0 ? "1" : "0." + std::string(decimals - 1, '0') + "1";
  return number_text(round_to_tick(sum, step));
}

std::vector<OpenLadder> read_open_ladders(const std::filesystem::path& journal,
                                          const std::vector<std::string>& instruments) {
  std::vector<OpenLadder> out;
  std::error_code ec;
  if (!std::filesystem::exists(journal, ec)) return out;
  sqlite3* raw = nullptr;
  // Read-only and never created; a running engine's writes are read through its write-ahead log.
  const int rc = sqlite3_open_v2(journal.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  std::unique_ptr<sqlite3, Closer> db(raw);
  if (rc != SQLITE_OK) fail(raw, journal);
  // The window waits on this: a journal locked for longer is reported, not waited for.
  sqlite3_busy_timeout(raw, 1000);
  if (!has_table(raw, journal, "ladders")) return out;
  const bool modes = has_table(raw, journal, "instrument_modes");
  std::set<std::string> seen;
  for (const auto& inst : instruments) {
    if (!seen.insert(inst).second) continue;
    OpenLadder open;
    open.inst_id = inst;
    std::string cycle;
    each_row(raw, journal, "SELECT step, cycle_id FROM ladders WHERE inst_id = ?1", inst,
             [&](sqlite3_stmt* s) {
               open.step = sqlite3_column_int(s, 0);
               cycle = text(s, 1);
             });
    if (open.step > 0 && !cycle.empty()) {
      std::vector<std::string> bought;
      each_row(raw, journal,
               "SELECT sz, cycle_id FROM orders WHERE inst_id = ?1 AND side = 'buy' AND "
               "outcome = 'accepted' ORDER BY id",
               inst, [&](sqlite3_stmt* s) {
                 if (text(s, 1) == cycle) bought.push_back(text(s, 0));
               });
      open.cycle_contracts = add_decimal_texts(bought);
    }
    each_row(raw, journal,
             "SELECT count(*) FROM orders WHERE inst_id = ?1 AND outcome = 'pending'", inst,
             [&](sqlite3_stmt* s) { open.pending_orders = sqlite3_column_int(s, 0); });
    std::vector<std::string> handed;
    each_row(raw, journal,
             "SELECT sz FROM hand_offs WHERE inst_id = ?1 AND status = 'waiting' ORDER BY id", inst,
             [&](sqlite3_stmt* s) { handed.push_back(text(s, 0)); });
    open.waiting_hand_offs = static_cast<int>(handed.size());
    open.hand_off_contracts = add_decimal_texts(handed);
    if (modes)
      each_row(raw, journal,
               "SELECT reason FROM instrument_modes WHERE inst_id = ?1 AND mode = 'paused'", inst,
               [&](sqlite3_stmt* s) { open.hold_reason = text(s, 0); });
    out.push_back(std::move(open));
  }
  return out;
}

}  // namespace korvane
