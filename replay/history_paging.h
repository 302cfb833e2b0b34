#pragma once

// What the candle and the funding-rate history fetches share: OKX's history endpoints page
// backwards from a time, and a fetched range is cached in a file that is written whole or not at
// all.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

namespace korvane::replay {

std::int64_t system_now_ms();

// Opens a history file to read; throws ReplayError naming `path` when it cannot.
std::ifstream open_history_file(const std::string& path);

struct PagedHistory {
  std::int64_t oldest = 0;  // the oldest row's time, or to_ts when no row came
  std::size_t pages = 0;    // pages the exchange answered
};

// Pages back from `to_ts` until the exchange has nothing older, a page reaches no further back, or
// one reaches `from_ts`. `fetch(after)` asks `what` for the page older than `after`;
// `read_row(row, page)` takes one row and gives its time, throwing ReplayError that starts with
// `page` when it cannot read it; `page_read` runs after each page of rows.
PagedHistory page_backwards(
    const std::string& what, std::int64_t from_ts, std::int64_t to_ts,
    const std::function<nlohmann::json(const std::string& after)>& fetch,
    const std::function<std::int64_t(const nlohmann::json& row, const std::string& page)>& read_row,
    const std::function<void()>& page_read = nullptr);

// Writes `file` through a part file beside it and a rename, creating `cache_dir` first.
void write_cache_file(const std::filesystem::path& cache_dir, const std::filesystem::path& file,
                      const std::function<void(std::ostream&)>& write);

}  // namespace korvane::replay
