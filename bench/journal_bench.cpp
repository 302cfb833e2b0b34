// What the order journal adds to one order: the row written ahead (one fsync'd transaction) and
// the outcome settled with the ladder (another). Runs in a folder beside the binary, on the disk
// the desk's working folder would be on, not on a tmpfs.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "korvane/engine/journal.h"

namespace {

using korvane::CycleEnd;
using korvane::Journal;
using korvane::JournalOutcome;
using korvane::LadderActionKind;
using korvane::LadderState;
using korvane::NewOrder;

class Folder {
 public:
  Folder() : path_(std::filesystem::current_path() / "journal_bench.tmp") {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~Folder() { std::filesystem::remove_all(path_); }
  std::filesystem::path db() const { return path_ / "korvane.db"; }

 private:
  std::filesystem::path path_;
};

NewOrder order(long long n) {
  NewOrder o;
  o.client_id = "kbench" + std::to_string(n);
  o.inst_id = "BTC-USDT-SWAP";
  o.action = n % 2 == 0 ? LadderActionKind::buy1 : LadderActionKind::sell1;
  o.side = n % 2 == 0 ? "buy" : "sell";
  o.units = 1;
  o.sz = "1.0";
  o.state = n % 2 == 0 ? LadderState{} : LadderState{1, 100.0, 0, 0};
  o.filled_state = n % 2 == 0 ? LadderState{1, 100.0, 0, 0} : LadderState{0, 100.0, 0, 0};
  return o;
}

const std::string kReply =
    R"({"code":"0","data":[{"clOrdId":"kbench","ordId":"680800019749904384","sCode":"0","sMsg":"","tag":"7f0a93c6e1d4WXYZ","ts":"1695190491421"}],"inTime":"1695190491421339","msg":"","outTime":"1695190491423240"})";

// The write ahead alone: one committed row.
void BM_RecordOrder(benchmark::State& state) {
  Folder folder;
  auto journal = Journal::open(folder.db()).journal;
  long long n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(journal->record_order(order(n++)));
}
BENCHMARK(BM_RecordOrder)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One order's whole journal cost: the row ahead, then its outcome with the ladder's new state.
void BM_OrderRoundTrip(benchmark::State& state) {
  Folder folder;
  auto journal = Journal::open(folder.db()).journal;
  long long n = 0;
  for (auto _ : state) {
    const NewOrder o = order(n++);
    const auto id = journal->record_order(o);
    journal->settle_order({id, JournalOutcome::accepted, kReply, o.filled_state,
                           o.side == "sell" ? CycleEnd::sold : CycleEnd::none});
  }
}
BENCHMARK(BM_OrderRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
