// The journal comparison's reader of an order journal: the bytes are the whole file. A file it
// takes must give orders whose span and start states the comparison can work from.
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "fuzz_support.h"
#include "korvane/replay/journal_compare.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvane::replay;
  static const std::filesystem::path file = korvane::fuzz::scratch_dir() / "journal.db";
  korvane::fuzz::write_file(file, korvane::fuzz::as_text(data, size));
  JournalContents journal;
  try {
    journal = read_journal(file);
  } catch (const ReplayError&) {
    return 0;  // refused with a line: what a damaged or foreign file must get
  }
  JournalSpan span;
  try {
    span = journal_span(journal, std::nullopt, std::nullopt);
  } catch (const ReplayError&) {
    if (!journal.orders.empty()) korvane::fuzz::broken("orders read but no span");
    return 0;
  }
  if (span.from_ts >= span.to_ts) korvane::fuzz::broken("an empty span around the orders");
  for (const auto& inst : journal.instruments) journal_start_state(journal, inst, span);
  return 0;
}
