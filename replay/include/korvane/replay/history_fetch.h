#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "korvane/engine/exchange_client.h"
#include "korvane/replay/minute_series.h"

namespace korvane::replay {

// The replay's cache folder: $XDG_CACHE_HOME/korvane, else ~/.cache/korvane. Relative values of
// either variable are ignored, as the XDG rules ask. Throws ReplayError when neither is usable.
std::filesystem::path default_cache_dir();

// Letters, digits and single dashes ("BTC-USDT-SWAP"): the id becomes part of a file name.
bool valid_inst_id(const std::string& inst_id);

struct HistoryFetchOptions {
  std::filesystem::path cache_dir;
  // Rows per page; OKX serves at most 100 reliably on older 1-minute history.
  int page_rows = 100;
  // Now, Unix ms: a range that reaches past the last closed minute is not cached.
  std::function<std::int64_t()> now_ms;
  // Rows fetched so far, of about `expected`.
  std::function<void(std::size_t rows, std::size_t expected)> progress;
};

struct HistoryFetch {
  std::filesystem::path file;  // the cache file (or, for an uncacheable range, a fresh temporary)
  bool from_cache = false;
  std::size_t pages = 0;
};

// The closed 1-minute bars of [from_ts, to_ts) from GET /api/v5/market/history-candles, paged back
// from to_ts, written as a candle CSV. The client paces the pages within the endpoint's limit and
// asks again after a rate refusal; this only pages. A cache file for the same instrument and range is used
// without any request. A refused page throws ReplayError naming the page, its code and message;
// nothing is cached then.
HistoryFetch fetch_history(ExchangeClient& client, const std::string& inst_id,
                           std::int64_t from_ts, std::int64_t to_ts,
                           const HistoryFetchOptions& options);

}  // namespace korvane::replay
