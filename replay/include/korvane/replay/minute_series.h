#pragma once

#include <cstdint>
#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvane::replay {

inline constexpr std::int64_t minute_ms = 60'000;

// A failure the program reports on one line and exits on (bad input, refused fetch).
class ReplayError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One 1-minute bar; only what the replay and the candle tables use.
struct MinuteBar {
  std::int64_t ts = 0;  // bar open, Unix milliseconds
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  double volume = 0;
};

// Minutes that a CSV lacked and that were bridged by the last close.
struct Gap {
  std::int64_t after_ts = 0;  // the last bar before the gap
  std::int64_t missing = 0;   // minutes bridged
};

// Consecutive 1-minute bars, oldest first, one per minute.
struct MinuteSeries {
  std::vector<MinuteBar> bars;
  std::vector<Gap> gaps;
};

// Reads OKX's column order (ts, o, h, l, c, vol, volCcy, volCcyQuote, confirm); a header line is
// allowed. A missing column, a bad number, a bar off the minute grid, a duplicate, an unsorted row
// or (without allow_gaps) a missing minute throws ReplayError naming `source` and the line.
// Rows out of order are reported before any gap. The file reader says why a file cannot be read
// as the system does ("No such file or directory", "is a directory").
MinuteSeries read_candle_csv(std::istream& in, const std::string& source, bool allow_gaps);
MinuteSeries read_candle_csv_file(const std::string& path, bool allow_gaps);

// "1 minute", "3 minutes".
std::string minutes_text(std::int64_t n);

// The bars as a CSV the reader takes back (the cache file's form).
void write_candle_csv(std::ostream& out, const std::vector<MinuteBar>& bars);

// UTC calendar dates: "2026-11-01" <-> Unix milliseconds of its midnight.
std::int64_t parse_utc_date(const std::string& text);  // throws ReplayError
std::string utc_date(std::int64_t ms);                  // "2026-11-01"
std::string utc_minute(std::int64_t ms);                // "2026-11-01 13:05"

}  // namespace korvane::replay
