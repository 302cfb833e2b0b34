#include "korvane/engine/program_folder.h"

#include <cstdint>
#include <string>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace korvane {

std::filesystem::path log_dir_beside_program() {
  std::filesystem::path program;
#if defined(_WIN32)
  std::wstring buf(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  buf.resize(n);
  program = buf;
#elif defined(__APPLE__)
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string buf(size, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) == 0) program = buf.c_str();
#else
  std::error_code ec;
  program = std::filesystem::read_symlink("/proc/self/exe", ec);
#endif
  if (program.empty()) return std::filesystem::current_path() / "logs";
  return program.parent_path() / "logs";
}

void ensure_log_dir() { std::filesystem::create_directories(log_dir_beside_program()); }

}  // namespace korvane
