#include "command_line.h"

#include <exception>
#include <fstream>
#include <string>
#include <system_error>

namespace korvane::replay {

int run_command(std::ostream& err, const char* usage, const std::function<int()>& command) {
  try {
    return command();
  } catch (const UsageError& e) {
    if (*e.what()) err << "korvane-replay: " << e.what() << '\n';
    err << usage;
    return *e.what() ? 2 : 0;
  } catch (const std::exception& e) {
    err << "korvane-replay: " << e.what() << '\n';
    return 1;
  }
}

void prepare_out_dir(const std::filesystem::path& dir, bool force,
                     std::span<const char* const> owned) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::exists(dir, ec) && !fs::is_directory(dir, ec))
    throw ReplayError("--out " + dir.string() + ": not a folder");
  if (fs::is_directory(dir, ec) && !fs::is_empty(dir, ec)) {
    if (!force)
      throw ReplayError("--out " + dir.string() +
                        " is not empty (an earlier run?): give a new folder, or --force to replace "
                        "the replay's files there");
    for (const char* name : owned) {
      fs::remove(dir / name, ec);
      if (ec) throw ReplayError("cannot remove " + (dir / name).string() + ": " + ec.message());
    }
  }
  fs::create_directories(dir, ec);
  if (ec) throw ReplayError("cannot create " + dir.string() + ": " + ec.message());
}

void write_file(const std::filesystem::path& path, const std::function<void(std::ostream&)>& body) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw ReplayError("cannot write " + path.string());
  body(out);
  out.close();
  if (!out) throw ReplayError("cannot write " + path.string());
}

}  // namespace korvane::replay
