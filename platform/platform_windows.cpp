#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <bit>
#include <thread>

#include "korvane/platform/platform.h"

namespace korvane::platform {

std::tm local_calendar(std::time_t seconds) {
  std::tm out{};
  localtime_s(&out, &seconds);
  return out;
}

unsigned usable_cores() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
    return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process)));
  return std::max(1u, std::thread::hardware_concurrency());
}

unsigned long process_id() { return static_cast<unsigned long>(GetCurrentProcessId()); }

std::filesystem::path running_program() {
  std::wstring buf(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  if (n == 0 || n >= buf.size()) return {};
  buf.resize(n);
  return buf;
}

namespace {

std::filesystem::path known_folder(REFKNOWNFOLDERID id) {
  PWSTR text = nullptr;
  std::filesystem::path out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &text)) && text != nullptr)
    out = text;
  CoTaskMemFree(text);
  return out;
}

}  // namespace

std::filesystem::path account_home() { return known_folder(FOLDERID_Profile); }

std::filesystem::path app_data_dir() { return known_folder(FOLDERID_RoamingAppData); }

std::filesystem::path local_app_data_dir() { return known_folder(FOLDERID_LocalAppData); }

bool tls_uses_system_store() { return true; }

}  // namespace korvane::platform
