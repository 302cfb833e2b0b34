#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace korvane {

// What the journal holds open for one instrument: what a fresh start would abandon.
struct OpenLadder {
  std::string inst_id;
  int step = 0;                       // the open cycle's rung; 0 when none is open
  std::string cycle_contracts;        // what the open cycle's accepted buys sent; empty in state 0
  int pending_orders = 0;             // rows whose outcome no run has decided yet
  int waiting_hand_offs = 0;
  std::string hand_off_contracts;     // what the waiting hand-offs will sell; empty without one
  std::string hold_reason;            // the engine's hold; empty when it holds none

  bool anything() const {
    return step > 0 || pending_orders > 0 || waiting_hand_offs > 0 || !hold_reason.empty();
  }
};

// The journal's open work for `instruments` (each once, in their order), read without writing:
// a missing file gives none, an instrument the journal never saw gives nothing open. Throws
// JournalError when the file cannot be read as a journal.
std::vector<OpenLadder> read_open_ladders(const std::filesystem::path& journal,
                                          const std::vector<std::string>& instruments);

// Decimal texts added on the grid of the finest of them: "0.1" + "0.3" + "0.9" is "1.3".
std::string add_decimal_texts(const std::vector<std::string>& texts);

}  // namespace korvane
