#pragma once

// What the engine's log lines name as the process and the thread, and the line end its log
// writes: each the platform's own.
#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <string>

namespace korvane::testing {

#if defined(_WIN32)
inline std::string os_process_id() { return std::to_string(GetCurrentProcessId()); }
inline std::string os_thread_id() { return std::to_string(GetCurrentThreadId()); }
inline constexpr const char* kLogLineEnd = "\r\n";
#else
inline std::string os_process_id() { return std::to_string(::getpid()); }
inline std::string os_thread_id() { return std::to_string(::syscall(SYS_gettid)); }
inline constexpr const char* kLogLineEnd = "\n";
#endif

}  // namespace korvane::testing
