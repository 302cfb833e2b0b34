// The candle CSV: what it accepts, and every refusal naming its line.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>

#include "korvane/replay/minute_series.h"
#include "temp_dir.h"

namespace korvane::replay {
namespace {

// 2026-11-01 00:00 UTC and the next minutes.
constexpr std::int64_t t0 = 1793491200000;
std::string row(std::int64_t minute, const char* close = "100.5") {
  return std::to_string(t0 + minute * minute_ms) + ",100,101,99," + close + ",12,0.12,1206,1\n";
}

TEST(CandleCsv, ReadsRowsWithAHeaderAndWindowsLineEnds) {
  std::istringstream in("ts,o,h,l,c,vol,volCcy,volCcyQuote,confirm\r\n" + row(0) + row(1, "99.5"));
  const auto s = read_candle_csv(in, "bars.csv", false);
  ASSERT_EQ(s.bars.size(), 2u);
  EXPECT_EQ(s.bars[1].ts, t0 + minute_ms);
  EXPECT_EQ(s.bars[1].close, 99.5);
  EXPECT_EQ(s.bars[0].high, 101);
  EXPECT_TRUE(s.gaps.empty());
}

TEST(CandleCsv, AllowedGapIsBridgedByTheLastClose) {
  std::istringstream in(row(0, "100.5") + row(3));
  const auto s = read_candle_csv(in, "bars.csv", true);
  ASSERT_EQ(s.bars.size(), 4u);
  for (int i = 1; i <= 2; ++i) {
    EXPECT_EQ(s.bars[static_cast<std::size_t>(i)].ts, t0 + i * minute_ms);
    EXPECT_EQ(s.bars[static_cast<std::size_t>(i)].low, 100.5);
    EXPECT_EQ(s.bars[static_cast<std::size_t>(i)].volume, 0);
  }
  ASSERT_EQ(s.gaps.size(), 1u);
  EXPECT_EQ(s.gaps[0].after_ts, t0);
  EXPECT_EQ(s.gaps[0].missing, 2);
}

struct CsvErrorCase {
  const char* name;
  std::string text;
  std::string message;  // the whole "source:line: ..." prefix and the reason
};
void PrintTo(const CsvErrorCase& c, std::ostream* os) { *os << c.name; }

class CandleCsvError : public ::testing::TestWithParam<CsvErrorCase> {};

TEST_P(CandleCsvError, NamesItsLine) {
  std::istringstream in(GetParam().text);
  try {
    read_candle_csv(in, "bars.csv", false);
    FAIL() << "no error";
  } catch (const ReplayError& e) {
    EXPECT_EQ(std::string(e.what()).substr(0, GetParam().message.size()), GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CandleCsvError,
    ::testing::Values(
        CsvErrorCase{"missing_column", "ts,o,h,l,c\n" + row(0) + "1793491260000,100,101,99,100,12,0.12,1206\n",
                     "bars.csv:3: missing column confirm"},
        CsvErrorCase{"bad_number", row(0) + row(1, "10O.5"), "bars.csv:2: bad number in column c"},
        CsvErrorCase{"empty_number", row(0) + row(1, ""), "bars.csv:2: bad number in column c"},
        CsvErrorCase{"gap", row(0) + row(1) + row(5), "bars.csv:3: gap of 3 minutes after 2026-11-01 00:01"},
        CsvErrorCase{"gap_of_one", row(0) + row(2), "bars.csv:2: gap of 1 minute after 2026-11-01 00:00 ("},
        // Two swapped rows: out of order, not a gap that --allow-gaps would bridge.
        CsvErrorCase{"swapped", row(0) + row(2) + row(1) + row(3),
                     "bars.csv:3: unsorted: 2026-11-01 00:01 after 2026-11-01 00:02"},
        CsvErrorCase{"duplicate", row(0) + row(1) + row(1), "bars.csv:3: duplicate bar 2026-11-01 00:01"},
        CsvErrorCase{"unsorted", row(0) + row(1) + row(2) + row(1), "bars.csv:4: unsorted"},
        CsvErrorCase{"off_the_minute", row(0) + "1793491230000,100,101,99,100,12,0.12,1206,1\n",
                     "bars.csv:2: ts 1793491230000 is not on a minute"},
        CsvErrorCase{"close_above_high", row(0) + row(1, "101.5"), "bars.csv:2: prices out of order"}),
    [](const ::testing::TestParamInfo<CsvErrorCase>& p) { return std::string(p.param.name); });

TEST(CandleCsvFile, UnreadableFileSaysWhyAsTheSystemDoes) {
  testing::TempDir dir;
  const struct {
    std::filesystem::path path;
    const char* reason;
  } cases[] = {{dir.path() / "missing.csv", ": cannot open: No such file or directory"},
               {dir.path(), ": is a directory"}};
  for (const auto& c : cases) {
    try {
      read_candle_csv_file(c.path.string(), false);
      ADD_FAILURE() << c.path << ": no error";
    } catch (const ReplayError& e) {
      EXPECT_EQ(std::string(e.what()), c.path.string() + c.reason);
    }
  }
}

TEST(UtcDate, ReadsAndWritesCalendarDays) {
  EXPECT_EQ(parse_utc_date("2026-11-01"), t0);
  EXPECT_EQ(utc_minute(parse_utc_date("2028-02-29") + 61 * minute_ms), "2028-02-29 01:01");
  EXPECT_THROW(parse_utc_date("2026-02-30"), ReplayError);
  EXPECT_THROW(parse_utc_date("2026-11-1"), ReplayError);
}

}  // namespace
}  // namespace korvane::replay
