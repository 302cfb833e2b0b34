#include "korvane/platform/platform.h"

#include <chrono>

namespace korvane {

std::tm utc_calendar(std::time_t seconds) {
  using namespace std::chrono;
  const sys_seconds t{std::chrono::seconds{seconds}};
  const sys_days day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<std::chrono::seconds> clock{t - day};
  std::tm out{};
  out.tm_year = static_cast<int>(ymd.year()) - 1900;
  out.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
  out.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
  out.tm_hour = static_cast<int>(clock.hours().count());
  out.tm_min = static_cast<int>(clock.minutes().count());
  out.tm_sec = static_cast<int>(clock.seconds().count());
  out.tm_wday = static_cast<int>(weekday{day}.c_encoding());
  out.tm_yday = static_cast<int>((day - sys_days{ymd.year() / January / 1}).count());
  return out;
}

std::time_t utc_seconds(const std::tm& utc) {
  using namespace std::chrono;
  // Month and day may lie outside their ranges, as timegm allows: carried into the year.
  long long month = utc.tm_mon;
  long long year = 1900LL + utc.tm_year + month / 12;
  month %= 12;
  if (month < 0) {
    month += 12;
    --year;
  }
  const sys_days first{std::chrono::year{static_cast<int>(year)} /
                       std::chrono::month{static_cast<unsigned>(month + 1)} / 1};
  const auto total = first.time_since_epoch() + days{utc.tm_mday - 1} + hours{utc.tm_hour} +
                     minutes{utc.tm_min} + seconds{utc.tm_sec};
  return static_cast<std::time_t>(duration_cast<seconds>(total).count());
}

std::string path_utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace korvane
