#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace korvane::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A folder of this process in memory-backed storage where there is some (/dev/shm), else in the
// temporary folder; removed when the process ends.
const std::filesystem::path& scratch_dir();

// Writes `bytes` as the whole of `file`.
void write_file(const std::filesystem::path& file, std::string_view bytes);

// Cuts every file in `dir` to zero length, so that a long campaign's log lines do not fill the disk.
void empty_files_in(const std::filesystem::path& dir);

// A broken promise of the code under test: the fuzzer reports it as a crash, with this text.
[[noreturn]] void broken(const char* what);

}  // namespace korvane::fuzz
