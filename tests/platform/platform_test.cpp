#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "korvane/platform/platform.h"

namespace korvane {
namespace {

struct UtcCase {
  const char* name;
  std::time_t seconds;
  int year, month, day, hour, minute, second, weekday, yearday;
};

class UtcCalendar : public ::testing::TestWithParam<UtcCase> {};

TEST_P(UtcCalendar, FieldsAndBackAgree) {
  const UtcCase& c = GetParam();
  const std::tm tm = utc_calendar(c.seconds);
  EXPECT_EQ(tm.tm_year + 1900, c.year);
  EXPECT_EQ(tm.tm_mon + 1, c.month);
  EXPECT_EQ(tm.tm_mday, c.day);
  EXPECT_EQ(tm.tm_hour, c.hour);
  EXPECT_EQ(tm.tm_min, c.minute);
  EXPECT_EQ(tm.tm_sec, c.second);
  EXPECT_EQ(tm.tm_wday, c.weekday);
  EXPECT_EQ(tm.tm_yday, c.yearday);
  EXPECT_EQ(utc_seconds(tm), c.seconds);
}

INSTANTIATE_TEST_SUITE_P(
    Platform, UtcCalendar,
    ::testing::Values(UtcCase{"Epoch", 0, 1970, 1, 1, 0, 0, 0, 4, 0},
                      UtcCase{"BeforeEpoch", -1, 1969, 12, 31, 23, 59, 59, 3, 364},
                      UtcCase{"LeapDay2000", 951782400, 2000, 2, 29, 0, 0, 0, 2, 59},
                      UtcCase{"LastSecondOf2024", 1735689599, 2024, 12, 31, 23, 59, 59, 2, 365},
                      UtcCase{"After2038", 2147483648, 2038, 1, 19, 3, 14, 8, 2, 18},
                      UtcCase{"Year2100NotLeap", 4107542400, 2100, 3, 1, 0, 0, 0, 1, 59}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(UtcSeconds, CarriesFieldsOutsideTheirRangesAsTimegmDoes) {
  std::tm tm{};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 12;  // January of the next year
  tm.tm_mday = 0;  // the day before the first: 31 December 2024
  tm.tm_hour = 24;
  EXPECT_EQ(utc_seconds(tm), 1735689600);  // 2025-01-01T00:00:00Z
  tm = {};
  tm.tm_year = 2025 - 1900;
  tm.tm_mon = -1;  // December of the year before
  tm.tm_mday = 31;
  EXPECT_EQ(utc_seconds(tm), 1735603200);  // 2024-12-31T00:00:00Z
}

TEST(Utf8Paths, NonAsciiNamesRoundTrip) {
  const std::string text = "\xe6\x95\xb0\xe6\x8d\xae/korvane.db";  // 数据/korvane.db
  const std::filesystem::path path = utf8_path(text);
  EXPECT_EQ(path_utf8(path), path_utf8(utf8_path("\xe6\x95\xb0\xe6\x8d\xae") / "korvane.db"));
  EXPECT_EQ(path_utf8(path.filename()), "korvane.db");
  EXPECT_EQ(path_utf8(path.parent_path()), "\xe6\x95\xb0\xe6\x8d\xae");
}

TEST(Platform, ThisProcessHasCoresAFileAndAnId) {
  EXPECT_GE(platform::usable_cores(), 1u);
  EXPECT_NE(platform::process_id(), 0ul);
  const std::filesystem::path program = platform::running_program();
  ASSERT_FALSE(program.empty());
  EXPECT_TRUE(std::filesystem::is_regular_file(program));
}

}  // namespace
}  // namespace korvane
