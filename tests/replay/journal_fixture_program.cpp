// Writes what the journal comparison tests run on into a folder, for trying the command by hand
// and for the README's picture: btc.csv (the walk's minutes), clean.db (the engine's journal on the
// fake exchange) and refused.db (the same with the engine's second buy refused, sCode 51008).
#include <filesystem>
#include <fstream>
#include <iostream>

#include "live_engine.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using namespace korvane::replay;
  if (argc != 2) {
    std::cerr << "usage: replay_journal_fixture DIR\n";
    return 2;
  }
  const fs::path dir = argv[1];
  fs::create_directories(dir);
  for (const char* name : {"clean.db", "refused.db"})
    if (fs::exists(dir / name)) {
      std::cerr << "replay_journal_fixture: " << (dir / name).string() << " exists\n";
      return 1;
    }
  testing::LiveRun run;
  run.ids = {"BTC-USDT-SWAP"};
  run.series = {testing::random_walk(11)};
  {
    std::ofstream csv(dir / "btc.csv");
    write_candle_csv(csv, run.series[0].bars);
  }
  run.journal = dir / "clean.db";
  const auto sent = testing::live_orders(run);
  int market = 0, buys = 0;
  for (const auto& o : sent) {
    if (std::get<0>(o) != "order") continue;
    if (std::get<2>(o) == "buy" && ++buys == 2) break;
    ++market;
  }
  run.journal = dir / "refused.db";
  run.refuse_order = market;
  testing::live_orders(run);
  std::cout << "written " << (dir / "btc.csv").string() << ", clean.db (" << sent.size()
            << " orders) and refused.db (market order " << market << " refused)\n";
  return 0;
}
