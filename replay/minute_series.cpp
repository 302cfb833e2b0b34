#include "korvane/replay/minute_series.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <string_view>

#include "history_paging.h"

namespace korvane::replay {

namespace {

constexpr std::size_t csv_columns = 9;
const char* const column_names[csv_columns] = {"ts",  "o",      "h",           "l",      "c",
                                               "vol", "volCcy", "volCcyQuote", "confirm"};

[[noreturn]] void fail(const std::string& source, std::size_t line, const std::string& what) {
  throw ReplayError(source + ":" + std::to_string(line) + ": " + what);
}

std::vector<std::string_view> split(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const auto comma = line.find(',', start);
    std::string_view field = line.substr(start, comma == std::string_view::npos ? comma : comma - start);
    while (!field.empty() && (field.front() == ' ' || field.front() == '"')) field.remove_prefix(1);
    while (!field.empty() && (field.back() == ' ' || field.back() == '"')) field.remove_suffix(1);
    fields.push_back(field);
    if (comma == std::string_view::npos) return fields;
    start = comma + 1;
  }
}

bool read_int(std::string_view text, std::int64_t& value) {
  if (text.empty()) return false;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && ptr == text.data() + text.size();
}

bool read_number(std::string_view text, double& value) {
  if (text.empty() || text.front() == '+') return false;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && ptr == text.data() + text.size() && std::isfinite(value);
}

// Howard Hinnant's days_from_civil / civil_from_days.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

std::string two(unsigned v) {
  return std::string(1, static_cast<char>('0' + v / 10)) + static_cast<char>('0' + v % 10);
}

std::string shortest(double v) {
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, r.ptr);
}

}  // namespace

MinuteSeries read_candle_csv(std::istream& in, const std::string& source, bool allow_gaps) {
  // The rows first, then their order, then the gaps: two swapped rows are out of order, not a gap
  // followed by a step back.
  std::vector<MinuteBar> rows;
  std::vector<std::size_t> lines;
  std::string line;
  std::size_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    const auto fields = split(line);
    std::int64_t ts = 0;
    if (rows.empty() && number == 1 && !read_int(fields[0], ts)) continue;  // the header line
    if (fields.size() < csv_columns)
      fail(source, number, "missing column " + std::string(column_names[fields.size()]) + " (" +
                               std::to_string(fields.size()) + " of 9)");
    if (fields.size() > csv_columns)
      fail(source, number, std::to_string(fields.size()) + " columns, expected 9");
    if (!read_int(fields[0], ts)) fail(source, number, "bad number in column ts");
    if (ts % minute_ms != 0) fail(source, number, "ts " + std::to_string(ts) + " is not on a minute");
    double v[7];
    for (std::size_t c = 1; c <= 7; ++c) {
      if (!read_number(fields[c], v[c - 1]))
        fail(source, number, "bad number in column " + std::string(column_names[c]) + ": \"" +
                                 std::string(fields[c].substr(0, 40)) + "\"");
    }
    if (fields[8] != "0" && fields[8] != "1")
      fail(source, number, "confirm is \"" + std::string(fields[8].substr(0, 40)) +
                               "\", expected 0 or 1");
    MinuteBar bar{ts, v[0], v[1], v[2], v[3], v[4]};
    if (!(bar.low > 0) || bar.high < bar.low || bar.open > bar.high || bar.open < bar.low ||
        bar.close > bar.high || bar.close < bar.low)
      fail(source, number, "prices out of order (low must be positive and at most o, c, h)");
    rows.push_back(bar);
    lines.push_back(number);
  }
  if (in.bad()) throw ReplayError(source + ": read failed");

  for (std::size_t i = 1; i < rows.size(); ++i) {
    const std::int64_t ts = rows[i].ts, prev = rows[i - 1].ts;
    if (ts == prev) fail(source, lines[i], "duplicate bar " + utc_minute(ts));
    if (ts < prev) fail(source, lines[i], "unsorted: " + utc_minute(ts) + " after " + utc_minute(prev));
  }

  MinuteSeries series;
  series.bars.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0 && rows[i].ts - rows[i - 1].ts > minute_ms) {
      const std::int64_t prev = rows[i - 1].ts;
      const std::int64_t missing = (rows[i].ts - prev) / minute_ms - 1;
      if (!allow_gaps)
        fail(source, lines[i], "gap of " + minutes_text(missing) + " after " + utc_minute(prev) +
                                   " (--allow-gaps bridges it)");
      series.gaps.push_back({prev, missing});
      const double last = rows[i - 1].close;
      for (std::int64_t t = prev + minute_ms; t < rows[i].ts; t += minute_ms)
        series.bars.push_back({t, last, last, last, last, 0});
    }
    series.bars.push_back(rows[i]);
  }
  return series;
}

MinuteSeries read_candle_csv_file(const std::string& path, bool allow_gaps) {
  std::ifstream in = open_history_file(path);
  return read_candle_csv(in, path, allow_gaps);
}

std::string minutes_text(std::int64_t n) {
  return std::to_string(n) + (n == 1 ? " minute" : " minutes");
}

void write_candle_csv(std::ostream& out, const std::vector<MinuteBar>& bars) {
  out << "ts,o,h,l,c,vol,volCcy,volCcyQuote,confirm\n";
  for (const auto& b : bars)
    out << b.ts << ',' << shortest(b.open) << ',' << shortest(b.high) << ',' << shortest(b.low)
        << ',' << shortest(b.close) << ',' << shortest(b.volume) << ",0,0,1\n";
}

std::int64_t parse_utc_date(const std::string& text) {
  std::int64_t y = 0, m = 0, d = 0;
  const auto bad = [&] { return ReplayError("bad date \"" + text + "\", expected YYYY-MM-DD"); };
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') throw bad();
  if (!read_int(std::string_view(text).substr(0, 4), y) ||
      !read_int(std::string_view(text).substr(5, 2), m) ||
      !read_int(std::string_view(text).substr(8, 2), d))
    throw bad();
  if (m < 1 || m > 12 || d < 1 || d > 31) throw bad();
  const std::int64_t days = days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
  if (civil_from_days(days).day != static_cast<unsigned>(d)) throw bad();  // 2026-02-30
  return days * 86'400'000;
}

std::string utc_date(std::int64_t ms) {
  const Civil c = civil_from_days(floor_div(ms, 86'400'000));
  return std::to_string(c.year) + "-" + two(c.month) + "-" + two(c.day);
}

std::string utc_minute(std::int64_t ms) {
  const std::int64_t in_day = ms - floor_div(ms, 86'400'000) * 86'400'000;
  const auto minutes = static_cast<unsigned>(in_day / minute_ms);
  return utc_date(ms) + " " + two(minutes / 60) + ":" + two(minutes % 60);
}

}  // namespace korvane::replay
