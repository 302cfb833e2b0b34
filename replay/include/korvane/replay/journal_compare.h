#pragma once

// The live engine's order journal beside the replay of the same minutes: which orders both sent,
// and where and why they first part.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "korvane/engine/account_governor.h"
#include "korvane/engine/ladder.h"
#include "korvane/replay/portfolio_run.h"

namespace korvane::replay {

// One row of the journal's orders table.
struct JournalOrderRow {
  std::int64_t id = 0;
  std::string inst_id;
  std::string action;  // "buy1" ... "hand_off", as stored
  std::string side;
  int units = 0;
  std::string sz;
  std::string trigger_px;
  LadderState state;         // the ladder when the order was decided
  LadderState filled_state;  // where it goes when the order fills
  std::int64_t created_ts = 0;  // Unix milliseconds
  std::optional<std::int64_t> decided_ts;
  std::string outcome;  // "pending", "accepted", "rejected", "not_placed", "unknown"
  std::string reply;
};

struct JournalCycleRow {
  std::string inst_id;
  std::string status;  // "open", "sold", "handed_off", "closed_outside", "abandoned"
  std::int64_t opened_ts = 0;
  std::optional<std::int64_t> ended_ts;
};

struct JournalModeRow {
  std::string inst_id;
  std::string mode;
  std::string reason;
  std::int64_t updated_ts = 0;
};

// What a journal holds, read without writing to it.
struct JournalContents {
  int schema_version = 0;
  std::vector<std::string> instruments;  // as their first order appears, then ladders without one
  std::vector<JournalOrderRow> orders;   // oldest first
  std::vector<JournalCycleRow> cycles;
  std::vector<JournalModeRow> modes;
};

// Opens the journal read-only (never created, never migrated). Throws ReplayError when the file
// is missing, not a database, not an order journal or of a newer schema than this program's.
JournalContents read_journal(const std::filesystem::path& path);

// A journal stamp ("2026-11-01T00:05:00.000Z") as Unix milliseconds; none when unreadable.
std::optional<std::int64_t> parse_journal_stamp(const std::string& text);

// The minutes the journal's orders cover, [first order's minute, last order's minute + 1),
// clipped to [from, to). Throws ReplayError when no order falls inside.
struct JournalSpan {
  std::int64_t from_ts = 0, to_ts = 0;
};
JournalSpan journal_span(const JournalContents& journal, std::optional<std::int64_t> from,
                         std::optional<std::int64_t> to);

// Where each instrument's ladder starts: the state its first order in the span was decided in;
// without one there, what its last earlier order left (the filled state when accepted); fresh
// (state 0) when it has no order before the span's end.
LadderState journal_start_state(const JournalContents& journal, const std::string& inst_id,
                                const JournalSpan& span);

// One row of the comparison: a live order, a replayed one, or both side by side.
struct ComparedOrder {
  std::size_t instrument = 0;
  std::optional<std::size_t> live;    // index in JournalComparison::live
  std::optional<std::size_t> replay;  // index in JournalComparison::replay
  bool match = false;
  std::int64_t ts = 0;  // the earlier side's minute
};

struct Divergence {
  std::size_t row = 0;  // in JournalComparison::rows
  // "rejection", "restart", "mode change", "governor hold" or "move inside a minute".
  std::string cause;
  std::string detail;
};

struct JournalComparison {
  std::vector<std::string> ids;
  std::vector<InstrumentRules> rules;
  JournalSpan span;
  std::vector<LadderState> start;
  std::vector<JournalOrderRow> live;  // the span's orders of these instruments
  std::vector<Trade> replay;          // the replay's orders (the exchange's own fills left out)
  std::vector<ComparedOrder> rows;    // by minute
  std::optional<Divergence> divergence;  // the first row that is not a match
  std::vector<std::size_t> replay_holds;  // buys the replay's governor held, per instrument
  std::vector<RefusedBuy> refused;        // buys the replay refused for want of margin
  std::size_t matched = 0;
};

// Replays the span for `data` (indicators computed over it; instruments[i] trades data[i], their
// ladders starting as journal_start_state says) and sets each journal order beside the replay's.
// Orders match when they fall in the same minute with the same action, size and trigger and the
// live one was accepted.
JournalComparison compare_journal(const JournalContents& journal, std::span<const InstrumentData> data,
                                  const PortfolioConfig& config, const JournalSpan& span);

// trades.csv: inst, live_time, live_action, live_size, live_price, replay_time, replay_action,
// replay_size, replay_price, match.
void write_comparison_csv(std::ostream& out, const JournalComparison& c);
// The table and the first divergence as the command prints them.
std::vector<std::string> comparison_lines(const JournalComparison& c, const std::string& journal_name);

// A side's price as the table shows it: the hand-off's trigger, a market order's fill price
// (live: the journal's reply when it holds one, else empty).
std::string live_price_text(const JournalOrderRow& order, const InstrumentRules& rules);
std::string replay_price_text(const Trade& trade, const InstrumentRules& rules);

}  // namespace korvane::replay
