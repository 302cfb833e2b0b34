#include "korvane/replay/history_fetch.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>

#include "korvane/engine/decimal_text.h"
#include "korvane/engine/okx_reply.h"
#include "korvane/platform/platform.h"
#include "history_paging.h"

namespace korvane::replay {

using nlohmann::json;

namespace {

// A numeric candle cell, read as the engine reads the live candles.
bool cell_number(const json& cell, double& out) {
  const auto value = cell.is_number()   ? std::optional<double>(cell.get<double>())
                     : cell.is_string() ? parse_candle_decimal(cell.get_ref<const std::string&>())
                                        : std::nullopt;
  if (value) out = *value;
  return value.has_value();
}

bool cell_int(const json& cell, std::int64_t& out) {
  if (cell.is_number_integer()) {
    out = cell.get<std::int64_t>();
    return true;
  }
  if (!cell.is_string()) return false;
  const auto& s = cell.get_ref<const std::string&>();
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && ptr == s.data() + s.size() && !s.empty();
}

}  // namespace

std::filesystem::path default_cache_dir() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && *xdg && std::filesystem::path(xdg).is_absolute())
    return std::filesystem::path(xdg) / "korvane";
  const char* home = std::getenv("HOME");
  if (home && *home && std::filesystem::path(home).is_absolute())
    return std::filesystem::path(home) / ".cache" / "korvane";
  // Windows has neither variable as a rule: its local application data.
  const std::filesystem::path local = platform::local_app_data_dir();
  if (!local.empty()) return local / "Korvane" / "cache";
  throw ReplayError("no cache folder: neither XDG_CACHE_HOME nor HOME is an absolute path");
}

bool valid_inst_id(const std::string& inst_id) {
  if (inst_id.empty() || inst_id.size() > 64) return false;
  char prev = '-';
  for (const char c : inst_id) {
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum && c != '-') return false;
    if (c == '-' && prev == '-') return false;
    prev = c;
  }
  return prev != '-';
}

HistoryFetch fetch_history(ExchangeClient& client, const std::string& inst_id,
                           std::int64_t from_ts, std::int64_t to_ts,
                           const HistoryFetchOptions& options) {
  if (!valid_inst_id(inst_id)) throw ReplayError("not an instrument id: \"" + inst_id + "\"");
  if (from_ts >= to_ts) throw ReplayError("empty range to fetch");
  const std::string name =
      inst_id + "-1m-" + std::to_string(from_ts) + "-" + std::to_string(to_ts) + ".csv";
  HistoryFetch fetch;
  fetch.file = options.cache_dir / name;
  std::error_code ec;
  if (std::filesystem::is_regular_file(fetch.file, ec)) {
    fetch.from_cache = true;
    return fetch;
  }

  const std::int64_t now = options.now_ms ? options.now_ms() : system_now_ms();
  const bool cacheable = to_ts <= now - now % minute_ms;
  const auto expected = static_cast<std::size_t>((to_ts - from_ts) / minute_ms);
  std::map<std::int64_t, MinuteBar> rows;
  fetch.pages = page_backwards(
      "history-candles", from_ts, to_ts,
      [&](const std::string& after) {
        return client.get_history_candles(inst_id, "1m", after, options.page_rows);
      },
      [&](const json& row, const std::string& page) {
        MinuteBar bar;
        if (!row.is_array() || row.size() < 9 || !cell_int(row[0], bar.ts) ||
            !cell_number(row[1], bar.open) || !cell_number(row[2], bar.high) ||
            !cell_number(row[3], bar.low) || !cell_number(row[4], bar.close) ||
            !cell_number(row[5], bar.volume))
          throw ReplayError(page + ": unreadable row " + bounded_dump(row, 120));
        // A bar still forming is not history.
        if (field_text(row[8]) == "1" && bar.ts >= from_ts && bar.ts < to_ts) rows[bar.ts] = bar;
        return bar.ts;
      },
      [&] {
        if (options.progress) options.progress(rows.size(), expected);
      }).pages;

  if (!cacheable) fetch.file = options.cache_dir / (name + ".uncached.csv");
  write_cache_file(options.cache_dir, fetch.file, [&](std::ostream& out) {
    std::vector<MinuteBar> ordered;
    ordered.reserve(rows.size());
    for (const auto& [ts, bar] : rows) ordered.push_back(bar);
    write_candle_csv(out, ordered);
  });
  return fetch;
}

}  // namespace korvane::replay
