// Stands in for the desk program in the launcher's tests: records its arguments and working
// folder in a new file in the folder named by KORVANE_STAND_IN_OUT, one file per process.
// Each text is written as its byte length on one line, then the bytes and a line break, so any
// character survives. The file appears under its final name only when complete.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

void write_text(std::ofstream& out, const std::string& text) {
  out << text.size() << '\n' << text << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  const char* out_dir = std::getenv("KORVANE_STAND_IN_OUT");
  if (out_dir == nullptr || *out_dir == '\0') return 2;

  std::random_device random;
  const std::string stem = std::to_string(random()) + "-" + std::to_string(random());
  const std::filesystem::path dir(out_dir);
  const std::filesystem::path partial = dir / (stem + ".part");
  {
    std::ofstream out(partial, std::ios::binary);
    out << argc - 1 << '\n';
    for (int i = 1; i < argc; ++i) write_text(out, argv[i]);
    write_text(out, std::filesystem::current_path().string());
    if (!out) return 3;
  }
  std::filesystem::rename(partial, dir / (stem + ".out"));
  return 0;
}
