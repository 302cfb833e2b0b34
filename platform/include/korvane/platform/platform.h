#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

// The few things the operating systems do differently, one definition per platform
// (platform_posix.cpp, platform_windows.cpp). Everything else in the project is portable C++.
namespace korvane::platform {

// The calendar fields of a time in the local time zone (localtime_r / localtime_s).
std::tm local_calendar(std::time_t seconds);

// The cores this process may run on (its affinity mask), at least 1.
unsigned usable_cores();

// This process's id, for names of temporary files.
unsigned long process_id();

// The running program's own file, empty when the system does not say.
std::filesystem::path running_program();

// The account's home folder from the user database (not from HOME); empty when unknown.
std::filesystem::path account_home();

// Windows: the user's roaming application-data folder (%APPDATA%). Elsewhere empty: the XDG
// rules apply there.
std::filesystem::path app_data_dir();

// Windows: the user's local application-data folder (%LOCALAPPDATA%), for caches. Elsewhere
// empty.
std::filesystem::path local_app_data_dir();

// TLS checks peers against the operating system's certificate store rather than a bundle file
// (Windows ships no bundle file; libcurl's CURLSSLOPT_NATIVE_CA reads the system store there).
bool tls_uses_system_store();

}  // namespace korvane::platform

namespace korvane {

// UTC calendar fields of a time, and back; the same on every platform (no gmtime_r / timegm).
std::tm utc_calendar(std::time_t seconds);
std::time_t utc_seconds(const std::tm& utc);

// A path as UTF-8 text, and UTF-8 text as a path. On Windows a path is wide and string() would
// use the ANSI code page; SQLite, Qt's fromUtf8 and our texts speak UTF-8.
std::string path_utf8(const std::filesystem::path& path);
std::filesystem::path utf8_path(std::string_view text);

}  // namespace korvane
