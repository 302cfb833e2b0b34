#include "korvane/replay/funding.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>
#include <string_view>

#include "korvane/engine/decimal_text.h"
#include "korvane/engine/okx_reply.h"
#include "korvane/replay/minute_series.h"
#include "history_paging.h"

namespace korvane::replay {

using nlohmann::json;

namespace {

bool read_int(std::string_view text, std::int64_t& value) {
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && ec == std::errc() && ptr == text.data() + text.size();
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '"')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '"' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> split(std::string_view line) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto comma = line.find(',');
    out.push_back(trimmed(line.substr(0, comma)));
    if (comma == std::string_view::npos) return out;
    line.remove_prefix(comma + 1);
  }
}

// The spacing of the rows (the smallest), else 8 hours.
std::int64_t period_of(const std::vector<FundingEvent>& rows) {
  std::int64_t period = 0;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const std::int64_t d = rows[i].ts - rows[i - 1].ts;
    if (d > 0 && (period == 0 || d < period)) period = d;
  }
  return period > 0 ? period : kDefaultFundingPeriodMs;
}

// A rate cell: realizedRate, or fundingRate while the former is empty.
std::optional<double> row_rate(const json& row) {
  for (const char* key : {"realizedRate", "fundingRate"}) {
    const auto it = row.find(key);
    if (it == row.end()) continue;
    const std::string text = field_text(*it);
    if (text.empty()) continue;
    return parse_candle_decimal(text);
  }
  return std::nullopt;
}

}  // namespace

FundingHistory read_funding_csv(std::istream& in, const std::string& source) {
  FundingHistory h;
  std::optional<std::pair<std::int64_t, std::int64_t>> covers;
  std::string line;
  std::size_t number = 0;
  const auto fail = [&](const std::string& what) {
    throw ReplayError(source + ":" + std::to_string(number) + ": " + what);
  };
  while (std::getline(in, line)) {
    ++number;
    if (trimmed(line).empty()) continue;
    const auto f = split(line);
    if (f[0] == "#covers") {
      std::int64_t a = 0, b = 0;
      if (f.size() != 3 || !read_int(f[1], a) || !read_int(f[2], b) || b < a) fail("bad #covers line");
      covers.emplace(a, b);
      continue;
    }
    std::int64_t ts = 0;
    if (h.rows.empty() && !read_int(f[0], ts)) continue;  // the header line
    if (f.size() != 2) fail(std::to_string(f.size()) + " columns, expected 2 (fundingTime,fundingRate)");
    if (!read_int(f[0], ts)) fail("bad number in column fundingTime");
    const auto rate = parse_candle_decimal(f[1]);
    if (!rate) fail("bad number in column fundingRate: \"" + std::string(f[1].substr(0, 40)) + "\"");
    h.rows.push_back({ts, *rate, false});
  }
  if (in.bad()) throw ReplayError(source + ": read failed");
  std::sort(h.rows.begin(), h.rows.end(),
            [](const FundingEvent& a, const FundingEvent& b) { return a.ts < b.ts; });
  for (std::size_t i = 1; i < h.rows.size(); ++i)
    if (h.rows[i].ts == h.rows[i - 1].ts)
      throw ReplayError(source + ": two rates for " + utc_minute(h.rows[i].ts));
  if (covers) {
    h.covers_from = covers->first;
    h.covers_to = covers->second;
  } else if (!h.rows.empty()) {
    h.covers_from = h.rows.front().ts;
    h.covers_to = h.rows.back().ts + period_of(h.rows);
  }
  return h;
}

FundingHistory read_funding_csv_file(const std::string& path) {
  std::ifstream in = open_history_file(path);
  return read_funding_csv(in, path);
}

void write_funding_csv(std::ostream& out, const FundingHistory& history) {
  out << "#covers," << history.covers_from << ',' << history.covers_to << '\n';
  out << "fundingTime,fundingRate\n";
  char buffer[64];
  for (const auto& r : history.rows) {
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, r.rate).ptr;
    out << r.ts << ',' << std::string_view(buffer, static_cast<std::size_t>(end - buffer)) << '\n';
  }
}

FundingHistory fetch_funding_history(ExchangeClient& client, const std::string& inst_id,
                                     std::int64_t from_ts, std::int64_t to_ts,
                                     const HistoryFetchOptions& options) {
  if (!valid_inst_id(inst_id)) throw ReplayError("not an instrument id: \"" + inst_id + "\"");
  const std::string name =
      inst_id + "-funding-" + std::to_string(from_ts) + "-" + std::to_string(to_ts) + ".csv";
  std::filesystem::path file = options.cache_dir / name;
  std::error_code ec;
  if (std::filesystem::is_regular_file(file, ec)) return read_funding_csv_file(file.string());

  const std::int64_t now = options.now_ms ? options.now_ms() : system_now_ms();
  std::map<std::int64_t, double> rows;
  const PagedHistory walk = page_backwards(
      "funding-rate-history", from_ts, to_ts,
      [&](const std::string& after) {
        return client.get_funding_rate_history(inst_id, after, options.page_rows);
      },
      [&](const json& row, const std::string& page) {
        std::int64_t ts = 0;
        const auto rate = row.is_object() ? row_rate(row) : std::nullopt;
        if (!row.is_object() || !row.contains("fundingTime") ||
            !read_int(field_text(row["fundingTime"]), ts) || !rate)
          throw ReplayError(page + ": unreadable row " + bounded_dump(row, 120));
        if (ts >= from_ts && ts < to_ts) rows[ts] = *rate;
        return ts;
      });
  FundingHistory h;
  h.covers_from = std::max(walk.oldest, from_ts);
  h.covers_to = to_ts;
  for (const auto& [ts, rate] : rows) h.rows.push_back({ts, rate, false});

  // A range that reaches past now may still gain rates: fetched again next time.
  if (to_ts > now) file = options.cache_dir / (name + ".uncached.csv");
  write_cache_file(options.cache_dir, file, [&](std::ostream& out) { write_funding_csv(out, h); });
  return h;
}

std::vector<FundingEvent> funding_schedule(const FundingHistory& history, std::int64_t from_ts,
                                           std::int64_t to_ts, double fallback_rate) {
  std::vector<FundingEvent> out;
  const auto covered = [&](std::int64_t t) {
    return t >= history.covers_from && t < history.covers_to;
  };
  for (const auto& row : history.rows)
    if (row.ts >= from_ts && row.ts < to_ts && covered(row.ts)) out.push_back(row);
  const std::int64_t period = period_of(history.rows);
  for (std::int64_t t = (from_ts / period + (from_ts % period > 0)) * period; t < to_ts; t += period)
    if (!covered(t)) out.push_back({t, fallback_rate, true});
  std::sort(out.begin(), out.end(),
            [](const FundingEvent& x, const FundingEvent& y) { return x.ts < y.ts; });
  return out;
}

}  // namespace korvane::replay
