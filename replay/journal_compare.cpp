#include "korvane/replay/journal_compare.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <map>
#include <memory>
#include <set>

#include <nlohmann/json.hpp>

#include "korvane/engine/decimal_text.h"
#include "korvane/engine/instrument_rules.h"
#include "korvane/engine/journal.h"
#include "korvane/engine/number_text.h"
#include "korvane/platform/platform.h"

namespace korvane::replay {

namespace {

// A later start-up settles an order left in flight: an outcome decided this long after its row
// was written was not the run that sent it.
constexpr std::int64_t kSettledByAStartUpMs = 60'000;

struct Closer {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Database = std::unique_ptr<sqlite3, Closer>;

class Query {
 public:
  Query(sqlite3* db, const char* sql, const std::string& file) : db_(db), file_(file) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) fail();
  }
  ~Query() { sqlite3_finalize(stmt_); }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail();
  }
  std::string text(int col) const {
    const auto* p = sqlite3_column_text(stmt_, col);
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)))
             : std::string();
  }
  double real(int col) const { return sqlite3_column_double(stmt_, col); }
  int small(int col) const { return sqlite3_column_int(stmt_, col); }
  std::int64_t integer(int col) const { return sqlite3_column_int64(stmt_, col); }
  bool null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

 private:
  [[noreturn]] void fail() const {
    const int code = sqlite3_errcode(db_);
    if (code == SQLITE_NOTADB) throw ReplayError("journal " + file_ + ": not an SQLite database");
    throw ReplayError("journal " + file_ + ": " + sqlite3_errmsg(db_));
  }
  sqlite3* db_;
  std::string file_;
  sqlite3_stmt* stmt_ = nullptr;
};

// The path as a file: URI's path, so no character of it reads as a query or a fragment.
std::string uri_path(const std::filesystem::path& path) {
  static const char* const hex = "0123456789ABCDEF";
  std::string out;
  // Forward slashes, and a drive letter after one more (file:/C:/...), as SQLite's URIs take them.
  const std::u8string generic = std::filesystem::absolute(path).generic_u8string();
  std::string text(generic.begin(), generic.end());
  if (!text.empty() && text.front() != '/') text.insert(text.begin(), '/');
  for (const unsigned char ch : text) {
    if (std::isalnum(ch) || ch == '/' || ch == ':' || ch == '-' || ch == '_' || ch == '.' ||
        ch == '~') {
      out += static_cast<char>(ch);
    } else {
      out += '%';
      out += hex[ch >> 4];
      out += hex[ch & 15];
    }
  }
  return out;
}

std::int64_t stamp_or_throw(const std::string& text, const std::string& file, const char* what) {
  const auto ts = parse_journal_stamp(text);
  if (!ts) throw ReplayError("journal " + file + ": unreadable " + what + " \"" + text + "\"");
  return *ts;
}

std::int64_t minute_of(std::int64_t ts) {
  return ts - ((ts % minute_ms) + minute_ms) % minute_ms;
}

bool same_state(const LadderState& a, const LadderState& b) {
  const auto near = [](double x, double y) { return std::abs(x - y) <= 1e-9 * std::max(1.0, std::abs(x)); };
  return a.step == b.step && near(a.step0_price, b.step0_price) && near(a.step1_price, b.step1_price) &&
         near(a.step2_price, b.step2_price);
}

// What the ladder was after the order, as far as the journal's row tells.
LadderState after(const JournalOrderRow& o) {
  return o.outcome == journal_text(JournalOutcome::accepted) ? o.filled_state : o.state;
}

// Number text on the instrument's grid, as the other commands' trades.csv writes it.
std::string grid_number(double value, const std::string& step) {
  return number_text(round_to_tick(value, step));
}

std::string on_grid(const std::string& text, const std::string& step) {
  if (text.empty()) return text;
  const auto v = parse_candle_decimal(text);
  return v ? grid_number(*v, step) : text;
}

// What the exchange does on its own (a parked trigger, a liquidation) is no order of the ladder.
bool is_order(TradeKind kind) {
  return kind != TradeKind::parked_fill && kind != TradeKind::parked_stop && kind != TradeKind::liquidation;
}

std::string pad(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string state_text(const LadderState& s, const InstrumentRules& rules) {
  if (s.step == 0) return "fresh (state 0)";
  std::string out = "state " + std::to_string(s.step) + ", rungs at";
  const double prices[] = {s.step0_price, s.step1_price, s.step2_price};
  for (int k = 0; k < s.step && k < 3; ++k)
    out += std::string(k ? ", " : " ") + grid_number(prices[k], rules.tick_sz);
  return out;
}

// The exchange's verdict in a reply as stored: "sCode 51008 Order failed ...".
std::string refusal_text(const std::string& reply) {
  const auto j = nlohmann::json::parse(reply, nullptr, false);
  if (j.is_object() && j.contains("data") && j["data"].is_array() && !j["data"].empty() &&
      j["data"][0].is_object()) {
    const auto& row = j["data"][0];
    const std::string code = row.value("sCode", "");
    const std::string msg = row.value("sMsg", "");
    if (!code.empty()) return "sCode " + code + (msg.empty() ? "" : " " + msg);
  }
  if (j.is_object() && j.value("code", "") != "" && j.value("code", "") != "0")
    return "code " + j.value("code", "") + " " + j.value("msg", "");
  return reply.size() > 120 ? reply.substr(0, 120) + "..." : reply;
}

}  // namespace

std::optional<std::int64_t> parse_journal_stamp(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  char tail = 0;
  if (text.size() != 24 ||
      std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c", &y, &mo, &d, &h, &mi, &s, &ms, &tail) != 8 ||
      tail != 'Z' || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60)
    return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return static_cast<std::int64_t>(utc_seconds(tm)) * 1000 + ms;
}

JournalContents read_journal(const std::filesystem::path& path) {
  const std::string file = path_utf8(path);
  sqlite3* raw = nullptr;
  // Read-only and never created: a missing file is an error, not a new empty journal. Without a
  // write-ahead file no engine has the journal open and the file holds every commit: it is read
  // as immutable, so not even the -wal and -shm files a reader makes appear beside it. With one
  // (an engine running, or one that crashed) it is read through the write-ahead log.
  std::error_code ec;
  const bool settled = !std::filesystem::exists(utf8_path(file + "-wal"), ec);
  const std::string uri = "file:" + uri_path(path) + (settled ? "?immutable=1" : "");
  const int rc = sqlite3_open_v2(uri.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
  Database db(raw);
  if (rc != SQLITE_OK)
    throw ReplayError("journal " + file + ": " + (raw ? sqlite3_errmsg(raw) : "out of memory") +
                      (std::filesystem::exists(path) ? "" : " (no such file)"));
  sqlite3_busy_timeout(raw, 5000);
  JournalContents out;
  {
    Query q(raw, "PRAGMA user_version", file);
    if (q.step()) out.schema_version = q.small(0);
  }
  if (out.schema_version > Journal::kSchemaVersion)
    throw ReplayError("journal " + file + ": schema version " + std::to_string(out.schema_version) +
                      " is newer than this program's " + std::to_string(Journal::kSchemaVersion));
  std::set<std::string> tables;
  {
    Query q(raw, "SELECT name FROM sqlite_master WHERE type = 'table'", file);
    while (q.step()) tables.insert(q.text(0));
  }
  for (const char* needed : {"ladders", "cycles", "orders"})
    if (!tables.count(needed))
      throw ReplayError("journal " + file + ": not an order journal (no " + needed + " table)");

  std::set<std::string> seen;
  const auto name = [&](const std::string& id) {
    if (seen.insert(id).second) out.instruments.push_back(id);
  };
  {
    Query q(raw,
            "SELECT id, inst_id, action, side, units, sz, trigger_px, step, step0_price, "
            "step1_price, step2_price, filled_step, filled_step0_price, filled_step1_price, "
            "filled_step2_price, created_at, decided_at, outcome, reply FROM orders ORDER BY id",
            file);
    while (q.step()) {
      JournalOrderRow o;
      o.id = q.integer(0);
      o.inst_id = q.text(1);
      o.action = q.text(2);
      o.side = q.text(3);
      o.units = q.small(4);
      o.sz = q.text(5);
      o.trigger_px = q.text(6);
      o.state = {q.small(7), q.real(8), q.real(9), q.real(10)};
      o.filled_state = {q.small(11), q.real(12), q.real(13), q.real(14)};
      o.created_ts = stamp_or_throw(q.text(15), file, "created_at");
      if (!q.null(16)) o.decided_ts = stamp_or_throw(q.text(16), file, "decided_at");
      o.outcome = q.text(17);
      o.reply = q.text(18);
      name(o.inst_id);
      out.orders.push_back(std::move(o));
    }
  }
  {
    Query q(raw, "SELECT inst_id FROM ladders ORDER BY inst_id", file);
    while (q.step()) name(q.text(0));
  }
  {
    Query q(raw, "SELECT inst_id, status, opened_at, ended_at FROM cycles ORDER BY id", file);
    while (q.step()) {
      JournalCycleRow c{q.text(0), q.text(1), stamp_or_throw(q.text(2), file, "opened_at"), {}};
      if (!q.null(3)) c.ended_ts = stamp_or_throw(q.text(3), file, "ended_at");
      out.cycles.push_back(std::move(c));
    }
  }
  // A first-version journal has no modes: every instrument traded normally.
  if (tables.count("instrument_modes")) {
    Query q(raw, "SELECT inst_id, mode, reason, updated_at FROM instrument_modes", file);
    while (q.step())
      out.modes.push_back({q.text(0), q.text(1), q.text(2), stamp_or_throw(q.text(3), file, "updated_at")});
  }
  return out;
}

JournalSpan journal_span(const JournalContents& journal, std::optional<std::int64_t> from,
                         std::optional<std::int64_t> to) {
  std::int64_t first = std::numeric_limits<std::int64_t>::max(), last = std::numeric_limits<std::int64_t>::min();
  for (const auto& o : journal.orders) {
    if ((from && o.created_ts < *from) || (to && o.created_ts >= *to)) continue;
    first = std::min(first, minute_of(o.created_ts));
    last = std::max(last, minute_of(o.created_ts));
  }
  if (first > last)
    throw ReplayError(journal.orders.empty() ? "the journal holds no order"
                                             : "the journal holds no order between --from and --to");
  JournalSpan span{first, last + minute_ms};
  if (from) span.from_ts = std::max(span.from_ts, *from);
  if (to) span.to_ts = std::min(span.to_ts, *to);
  return span;
}

LadderState journal_start_state(const JournalContents& journal, const std::string& inst_id,
                                const JournalSpan& span) {
  std::optional<LadderState> before;
  for (const auto& o : journal.orders) {
    if (o.inst_id != inst_id || o.created_ts >= span.to_ts) continue;
    if (o.created_ts >= span.from_ts) return o.state;
    before = after(o);
  }
  return before.value_or(LadderState{});
}

std::string live_price_text(const JournalOrderRow& order, const InstrumentRules& rules) {
  if (!order.trigger_px.empty()) return on_grid(order.trigger_px, rules.tick_sz);
  const auto j = nlohmann::json::parse(order.reply, nullptr, false);
  if (j.is_object() && j.contains("data") && j["data"].is_array() && !j["data"].empty() &&
      j["data"][0].is_object())
    for (const char* key : {"avgPx", "fillPx"}) {
      const auto& row = j["data"][0];
      if (row.contains(key) && row[key].is_string() && !row[key].get<std::string>().empty())
        return on_grid(row[key].get<std::string>(), rules.tick_sz);
    }
  return "";
}

std::string replay_price_text(const Trade& trade, const InstrumentRules& rules) {
  if (trade.kind == TradeKind::hand_off) return on_grid(trade.trigger_text, rules.tick_sz);
  return grid_number(trade.price, rules.tick_sz);
}

namespace {

// Why the row parts, from what the journal records: its own outcome first, then what happened to
// the instrument before it (a start-up, a mode), then the governor, else the minute itself.
Divergence explain(const JournalComparison& c, const JournalContents& journal, std::size_t index,
                   const std::vector<std::vector<std::int64_t>>& hold_minutes,
                   const GovernorSettings& governor) {
  const ComparedOrder& row = c.rows[index];
  const std::string& id = c.ids[row.instrument];
  const JournalOrderRow* live = row.live ? &c.live[*row.live] : nullptr;
  const Trade* replay = row.replay ? &c.replay[*row.replay] : nullptr;
  Divergence d{index, "", ""};
  if (live && (live->outcome == "rejected" || live->outcome == "not_placed")) {
    d.cause = "rejection";
    d.detail = "the live " + live->action + " was " + live->outcome + " by the exchange (" +
               refusal_text(live->reply) + "); the replay's filled";
    return d;
  }
  if (live && (live->outcome == "pending" || live->outcome == "unknown")) {
    d.cause = "restart";
    d.detail = "the live " + live->action + "'s outcome is " + live->outcome +
               " in the journal: the engine stopped with it in flight";
    return d;
  }

  // The instrument's previous live order in the span, and what happened since.
  const JournalOrderRow* previous = nullptr;
  for (const auto& o : c.live)
    if (o.inst_id == id && minute_of(o.created_ts) <= row.ts && &o != live &&
        (!live || o.id < live->id))
      previous = &o;
  const std::int64_t since = previous ? previous->created_ts : c.span.from_ts;
  for (const auto& cy : journal.cycles) {
    if (cy.inst_id != id || !cy.ended_ts || *cy.ended_ts < since || *cy.ended_ts >= row.ts + minute_ms) continue;
    if (cy.status == "closed_outside" || cy.status == "abandoned") {
      d.cause = "restart";
      d.detail = "the cycle opened " + utc_minute(cy.opened_ts) + " ended " + cy.status + " at " +
                 utc_minute(*cy.ended_ts) +
                 (cy.status == "abandoned" ? " (a fresh start)" : " (a start-up found the position gone)");
      return d;
    }
  }
  if (previous && previous->decided_ts && *previous->decided_ts - previous->created_ts > kSettledByAStartUpMs) {
    d.cause = "restart";
    d.detail = "the live " + previous->action + " of " + utc_minute(previous->created_ts) +
               " was settled only at " + utc_minute(*previous->decided_ts) + ", by a later start-up";
    return d;
  }
  if (live && previous && !same_state(after(*previous), live->state)) {
    d.cause = "restart";
    d.detail = "the live ladder went from state " + std::to_string(after(*previous).step) +
               " to state " + std::to_string(live->state.step) +
               " with no order between (a start-up reconciled it)";
    return d;
  }
  for (const auto& m : journal.modes) {
    if (m.inst_id != id) continue;
    const bool changed_in_span = m.updated_ts >= c.span.from_ts && m.updated_ts < row.ts + minute_ms;
    const bool held_all_along = m.updated_ts < c.span.from_ts && m.mode != "normal" && replay && !live;
    if (changed_in_span || held_all_along) {
      d.cause = "mode change";
      d.detail = "the live instrument's mode is " + m.mode + " since " + utc_minute(m.updated_ts) +
                 (m.reason.empty() ? "" : " (" + m.reason + ")");
      return d;
    }
  }
  const bool live_buy = live && live->side == "buy" && !replay;
  const bool replay_buy = replay && replay->side == "buy" && !live;
  const auto near = [&](std::int64_t t) { return std::abs(t - row.ts) <= minute_ms; };
  if (live_buy)
    for (const auto& r : c.refused)
      if (r.instrument == row.instrument && near(r.ts)) {
        d.cause = "rejection";
        d.detail = "the replay refused the " + live->action +
                   " for want of margin (51008) where the live exchange took it: is --equity the "
                   "account's?";
        return d;
      }
  if (live_buy) {
    const auto& held = hold_minutes[row.instrument];
    if (std::any_of(held.begin(), held.end(), [&](std::int64_t t) { return std::abs(t - row.ts) <= minute_ms; })) {
      d.cause = "governor hold";
      d.detail = "the replay's governor held the " + live->action + " the live side sent";
      return d;
    }
  }
  if (replay_buy && governor_enabled(governor)) {
    d.cause = "governor hold";
    d.detail = "the live side sent no " + std::string(trade_kind_name(replay->kind)) +
               " where the replay did; the journal records no holds, and the governor is on";
    return d;
  }
  d.cause = "move inside a minute";
  if (live && replay) {
    const std::int64_t lm = minute_of(live->created_ts);
    d.detail = lm != replay->ts ? "the same " + live->action + " one minute apart (live " + utc_minute(lm) +
                                      ", replay " + utc_minute(replay->ts) + ")"
                                : "the same decision, another size or trigger";
  } else if (live) {
    d.detail = "the live pass sent a " + live->action +
               " on a price inside the minute that its close did not confirm";
  } else {
    d.detail = "the replay's " + std::string(trade_kind_name(replay->kind)) +
               " came from the minute's close, which the live pass did not act on";
  }
  return d;
}

}  // namespace

JournalComparison compare_journal(const JournalContents& journal, std::span<const InstrumentData> data,
                                  const PortfolioConfig& config, const JournalSpan& span) {
  const std::size_t n = data.size();
  if (config.instruments.size() != n) throw ReplayError("compare_journal: one config per instrument");
  JournalComparison c;
  c.span = span;
  const PortfolioConfig& run = config;
  std::map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& id = config.instruments[i].rules.inst_id;
    c.ids.push_back(id);
    c.rules.push_back(config.instruments[i].rules);
    index[id] = i;
    c.start.push_back(journal_start_state(journal, id, span));
  }
  for (const auto& o : journal.orders)
    if (index.count(o.inst_id) && o.created_ts >= span.from_ts && o.created_ts < span.to_ts)
      c.live.push_back(o);

  // The replay from the journal's states, noting the minutes in which the governor held a buy.
  std::vector<std::vector<std::int64_t>> hold_minutes(n);
  std::vector<std::size_t> holds(n, 0);
  PortfolioStart start;
  start.ladders = c.start;
  start.after_step = [&](std::int64_t ts, const ReplayAccount& account) {
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t now = 0;
      for (const auto h : account.governor_holds(i)) now += h;
      if (now > holds[i]) hold_minutes[i].push_back(ts);
      holds[i] = now;
    }
  };
  PortfolioResult replayed = run_portfolio(data, run, span.from_ts, span.to_ts, true, start);
  c.replay_holds = holds;
  c.refused = std::move(replayed.refused);
  for (auto& t : replayed.trades)
    if (is_order(t.kind)) c.replay.push_back(std::move(t));

  // Per instrument, both sides in time order: a pair when the action agrees within a minute.
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<std::size_t> live, replay;
    for (std::size_t k = 0; k < c.live.size(); ++k)
      if (c.live[k].inst_id == c.ids[i]) live.push_back(k);
    for (std::size_t k = 0; k < c.replay.size(); ++k)
      if (c.replay[k].instrument == i) replay.push_back(k);
    std::size_t a = 0, b = 0;
    while (a < live.size() || b < replay.size()) {
      ComparedOrder row;
      row.instrument = i;
      const JournalOrderRow* l = a < live.size() ? &c.live[live[a]] : nullptr;
      const Trade* r = b < replay.size() ? &c.replay[replay[b]] : nullptr;
      const std::int64_t lm = l ? minute_of(l->created_ts) : 0;
      if (l && r && l->action == trade_kind_name(r->kind) && std::abs(lm - r->ts) <= minute_ms) {
        row.live = live[a++];
        row.replay = replay[b++];
        row.ts = std::min(lm, r->ts);
        const InstrumentRules& rules = c.rules[i];
        row.match = lm == r->ts && l->outcome == journal_text(JournalOutcome::accepted) &&
                    on_grid(l->sz, rules.lot_sz) == on_grid(r->size_text, rules.lot_sz) &&
                    on_grid(l->trigger_px, rules.tick_sz) == on_grid(r->trigger_text, rules.tick_sz);
      } else if (l && (!r || lm <= r->ts)) {
        row.live = live[a++];
        row.ts = lm;
      } else {
        row.replay = replay[b++];
        row.ts = r->ts;
      }
      c.matched += row.match;
      c.rows.push_back(row);
    }
  }
  std::stable_sort(c.rows.begin(), c.rows.end(),
                   [](const ComparedOrder& x, const ComparedOrder& y) { return x.ts < y.ts; });
  for (std::size_t k = 0; k < c.rows.size(); ++k)
    if (!c.rows[k].match) {
      c.divergence = explain(c, journal, k, hold_minutes, run.governor);
      break;
    }
  return c;
}

void write_comparison_csv(std::ostream& out, const JournalComparison& c) {
  out << "inst,live_time,live_action,live_size,live_price,replay_time,replay_action,replay_size,"
         "replay_price,match\n";
  for (const auto& row : c.rows) {
    const InstrumentRules& rules = c.rules[row.instrument];
    out << c.ids[row.instrument] << ',';
    if (row.live) {
      const auto& l = c.live[*row.live];
      out << utc_minute(minute_of(l.created_ts)) << ',' << l.action << ',' << on_grid(l.sz, rules.lot_sz)
          << ',' << live_price_text(l, rules) << ',';
    } else {
      out << ",,,,";
    }
    if (row.replay) {
      const auto& r = c.replay[*row.replay];
      out << utc_minute(r.ts) << ',' << trade_kind_name(r.kind) << ',' << on_grid(r.size_text, rules.lot_sz)
          << ',' << replay_price_text(r, rules) << ',';
    } else {
      out << ",,,,";
    }
    out << (row.match ? "yes" : "no") << '\n';
  }
}

std::vector<std::string> comparison_lines(const JournalComparison& c, const std::string& journal_name) {
  std::vector<std::string> lines;
  std::string ids;
  for (const auto& id : c.ids) ids += (ids.empty() ? "" : ", ") + id;
  lines.push_back("Live against replay: " + journal_name + ", " + ids + ", " + utc_minute(c.span.from_ts) +
                  " to " + utc_minute(c.span.to_ts) + " (UTC)");
  for (std::size_t i = 0; i < c.ids.size(); ++i)
    lines.push_back("start " + c.ids[i] + ": " + state_text(c.start[i], c.rules[i]));
  lines.push_back("");
  std::size_t id_width = 4;
  for (const auto& id : c.ids) id_width = std::max(id_width, id.size() + 2);
  const auto side = [](const std::string& time, const std::string& action, const std::string& size,
                       const std::string& price) {
    return pad(time, 18) + pad(action, 10) + pad(size, 8) + pad(price, 11);
  };
  lines.push_back(pad("inst", id_width) + side("live", "", "", "") + "| " + side("replay", "", "", "") + "match");
  for (std::size_t k = 0; k < c.rows.size(); ++k) {
    const ComparedOrder& row = c.rows[k];
    const InstrumentRules& rules = c.rules[row.instrument];
    std::string line = pad(c.ids[row.instrument], id_width);
    if (row.live) {
      const auto& l = c.live[*row.live];
      const std::string price = live_price_text(l, rules);
      line += side(utc_minute(minute_of(l.created_ts)), l.action, on_grid(l.sz, rules.lot_sz),
                   price.empty() ? "market" : price);
    } else {
      line += side("-", "", "", "");
    }
    line += "| ";
    if (row.replay) {
      const auto& r = c.replay[*row.replay];
      line += side(utc_minute(r.ts), trade_kind_name(r.kind), on_grid(r.size_text, rules.lot_sz),
                   replay_price_text(r, rules));
    } else {
      line += side("-", "", "", "");
    }
    line += row.match ? "yes" : "no";
    if (c.divergence && c.divergence->row == k) line += "   <- first divergence";
    lines.push_back(line);
  }
  lines.push_back("");
  lines.push_back("orders: " + std::to_string(c.live.size()) + " live, " + std::to_string(c.replay.size()) +
                  " replayed, " + std::to_string(c.matched) + " matched");
  if (!c.divergence) {
    lines.push_back("first divergence: none (every order matched)");
  } else {
    const ComparedOrder& row = c.rows[c.divergence->row];
    const std::string action = row.live ? c.live[*row.live].action
                                        : std::string(trade_kind_name(c.replay[*row.replay].kind));
    lines.push_back("first divergence: " + utc_minute(row.ts) + " " + c.ids[row.instrument] + " " + action +
                    ": " + c.divergence->cause + " (" + c.divergence->detail + ")");
  }
  return lines;
}

}  // namespace korvane::replay
