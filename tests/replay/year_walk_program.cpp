// Writes the tests' generated year (200 hours of warm-up, then 2026-01-01 to 2027-01-01 in
// 1-minute bars) as a candle CSV, for the loss limits' figures and the README's pictures.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "year_walk.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using namespace korvane::replay;
  if (argc != 2) {
    std::cerr << "usage: replay_year_walk FILE.csv\n";
    return 2;
  }
  const fs::path file = argv[1];
  if (fs::exists(file)) {
    std::cerr << "replay_year_walk: " << file.string() << " exists\n";
    return 1;
  }
  std::ofstream csv(file);
  write_candle_csv(csv, testing::year_walk().bars);
  csv.close();
  if (!csv) {
    std::cerr << "replay_year_walk: cannot write " << file.string() << "\n";
    return 1;
  }
  std::cout << "written " << file.string() << "\n";
  return 0;
}
