// One engine run in a working folder, against the position-keeping exchange kept in the folder's
// "exchange.json". It kills itself (SIGKILL, no clean stop) at the named point of the order path, or
// at the exchange's "placed" (the order is on the exchange, its reply has not left), on the given
// occurrence; otherwise it stops after the given number of passes.
//
//   journal_crash_program <folder> <point|none> <occurrence> <passes> [fresh] [sz=<size>] [symbols...]
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "korvane/engine/korvane_engine.h"
#include "position_exchange.h"

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  const std::filesystem::path folder = argv[1];
  const std::string kill_point = argv[2];
  const int occurrence = std::atoi(argv[3]);
  const int passes = std::atoi(argv[4]);
  bool fresh = false;
  double sz = 1.0;
  std::vector<std::string> symbols;
  for (int i = 5; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "fresh")
      fresh = true;
    else if (arg.rfind("sz=", 0) == 0)
      sz = std::atof(arg.c_str() + 3);
    else
      symbols.emplace_back(argv[i]);
  }
  if (symbols.empty()) symbols = {"BTC-USDT-SWAP", "ETH-USDT-SWAP"};

  int seen = 0;
  auto at = [&](const std::string& point) {
    if (point == kill_point && ++seen == occurrence) ::raise(SIGKILL);
  };
  auto exchange = std::make_shared<korvane::testing::PositionExchange>(folder / "exchange.json");
  exchange->hook = at;

  // Each line goes straight to the file, so a kill loses none that was logged.
  const int lines_fd = ::open((folder / "lines.txt").c_str(), O_CREAT | O_WRONLY | O_APPEND | O_CLOEXEC, 0600);
  if (lines_fd < 0) return 3;

  std::shared_ptr<korvane::KorvaneEngine> engine;
  int polls = 0;
  korvane::EngineOptions options;
  options.client = exchange;
  options.log_dir = folder / "logs";
  options.journal_path = folder / "korvane.db";
  options.start_fresh = fresh;
  options.order_path_hook = at;
  options.sleep = [&](std::chrono::milliseconds d) {
    if (d == std::chrono::milliseconds(3000) && ++polls > passes) engine->stop();
  };
  std::filesystem::create_directories(folder / "logs");
  engine = std::make_shared<korvane::KorvaneEngine>(
      "key", "secret", "passphrase", symbols, sz, 5,
      [lines_fd](const std::string& line) {
        const std::string out = line + "\n";
        if (::write(lines_fd, out.data(), out.size()) < 0) std::_Exit(4);
      },
      [](double) {}, options);
  engine->start();
  return 0;
}
