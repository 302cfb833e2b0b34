// Stands in for the desk program in the launcher's tests. It takes the credential as the desk
// does, then starts a program of its own (itself, in its reporting role) and records, in a new
// file in the folder named by KORVANE_STAND_IN_OUT (one file per process):
//   the credential it got, the handover failure (empty when none), its own command line as
//   /proc/self/cmdline holds it, its working folder, the handover pipe it was given, and the
//   environment and open descriptors of the program it started; then its arguments.
// Each text is written as its byte length on one line, then the bytes and a line break, so any
// character survives. The file appears under its final name only when complete.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "korvane/credentials/credential_handover.h"

extern char** environ;

namespace {

void write_text(std::ofstream& out, const std::string& text) {
  out << text.size() << '\n' << text << '\n';
}

std::string file_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The reporting role: this process's environment and the targets of its open descriptors.
int report_child(const char* out_file) {
  std::string descriptors;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    descriptors += std::filesystem::read_symlink(entry.path(), error).string() + "\n";
  }
  std::ofstream out(out_file, std::ios::binary);
  write_text(out, file_bytes("/proc/self/environ"));
  write_text(out, descriptors);
  return out ? 0 : 3;
}

// "pipe:[inode]" of the descriptor the handover variable names, as /proc shows it.
std::string handover_pipe() {
  const char* number = std::getenv(korvane::CREDENTIAL_FD_VARIABLE);
  if (number == nullptr) return {};
  struct stat info {};
  if (::fstat(std::atoi(number), &info) != 0) return {};
  return "pipe:[" + std::to_string(info.st_ino) + "]";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--report-child") return report_child(argv[2]);

  const std::string pipe = handover_pipe();
  korvane::ApiCredentials credentials;
  std::string failure;
  try {
    credentials = korvane::desk_start_credentials(argc, argv);
  } catch (const std::exception& e) {
    failure = e.what();
  }

  const char* out_dir = std::getenv("KORVANE_STAND_IN_OUT");
  if (out_dir == nullptr || *out_dir == '\0') return 2;
  std::random_device random;
  const std::string stem = std::to_string(random()) + "-" + std::to_string(random());
  const std::filesystem::path dir(out_dir);
  const std::filesystem::path partial = dir / (stem + ".part");
  const std::filesystem::path child_report = dir / (stem + ".child");

  std::string child_environment;
  std::string child_descriptors;
  {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string report = child_report.string();
    char role[] = "--report-child";
    std::vector<char*> child_argv{argv[0], role, const_cast<char*>(report.c_str()), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, child_argv.data(), environ) == 0) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      std::ifstream in(child_report, std::ios::binary);
      for (std::string* text : {&child_environment, &child_descriptors}) {
        size_t size = 0;
        in >> size;
        in.get();
        text->resize(size);
        in.read(text->data(), static_cast<std::streamsize>(size));
        in.get();
      }
      std::filesystem::remove(child_report);
    }
  }

  {
    std::ofstream out(partial, std::ios::binary);
    write_text(out, credentials.api_key);
    write_text(out, credentials.secret_key);
    write_text(out, credentials.passphrase);
    write_text(out, failure);
    write_text(out, file_bytes("/proc/self/cmdline"));
    write_text(out, std::filesystem::current_path().string());
    write_text(out, pipe);
    write_text(out, child_environment);
    write_text(out, child_descriptors);
    out << argc - 1 << '\n';
    for (int i = 1; i < argc; ++i) write_text(out, argv[i]);
    if (!out) return 3;
  }
  std::filesystem::rename(partial, dir / (stem + ".out"));
  return 0;
}
