#include "thread_count.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

namespace korvane::testing {

namespace {

std::string first_line(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

std::size_t plain_thread_count() {
  const std::string own = first_line("/proc/self/comm");
  std::size_t n = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
       it.increment(error)) {
    // A thread that has just ended has no name left to read and is not counted.
    if (first_line(it->path() / "comm") == own) ++n;
  }
  return n;
}

std::size_t plain_thread_baseline() {
  std::thread([] {}).join();
  return plain_thread_count();
}

bool wait_for_plain_threads(std::size_t count, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (plain_thread_count() > count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace korvane::testing
