// Funding rates: the schedule that fills what the rates do not reach, the rate file, and the
// history fetch through the real OKX client against a loopback server.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "korvane/engine/okx_rest_client.h"
#include "korvane/replay/funding.h"
#include "loopback_http_server.h"
#include "temp_dir.h"

namespace korvane::replay {
namespace {

using testing::HttpRequest;
using testing::HttpResponse;

constexpr std::int64_t t0 = 1793491200000;  // 2026-11-01 00:00 UTC
constexpr std::int64_t hour = 3'600'000;

struct Expected {
  std::int64_t ts;
  double rate;
  bool fallback;
};

void expect_events(const std::vector<FundingEvent>& got, const std::vector<Expected>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].ts, want[i].ts);
    EXPECT_EQ(got[i].rate, want[i].rate);
    EXPECT_EQ(got[i].fallback, want[i].fallback);
  }
}

TEST(FundingSchedule, FallbackFillsWhatTheRatesDoNotReach) {
  // Served from 11-02 00:00 on; the range starts a day earlier, mid-period.
  FundingHistory h;
  h.rows = {{t0 + 24 * hour, 0.0003, false}, {t0 + 32 * hour, -0.0001, false}};
  h.covers_from = t0 + 24 * hour;
  h.covers_to = t0 + 40 * hour;
  expect_events(funding_schedule(h, t0 + 5 * hour, t0 + 48 * hour + 1, 0.0001),
                {{t0 + 8 * hour, 0.0001, true},
                 {t0 + 16 * hour, 0.0001, true},
                 {t0 + 24 * hour, 0.0003, false},
                 {t0 + 32 * hour, -0.0001, false},
                 {t0 + 40 * hour, 0.0001, true},
                 {t0 + 48 * hour, 0.0001, true}});
}

TEST(FundingSchedule, TheRatesOwnSpacingAndNoRateInsideTheirSpan) {
  // A 4-hour swap; its span without a row at 08:00 had no funding then.
  FundingHistory h;
  h.rows = {{t0 + 4 * hour, 0.0002, false}, {t0 + 12 * hour, 0.0001, false}};
  h.covers_from = t0 + 4 * hour;
  h.covers_to = t0 + 16 * hour;
  expect_events(funding_schedule(h, t0, t0 + 20 * hour, 0.00005),
                {{t0, 0.00005, true},
                 {t0 + 4 * hour, 0.0002, false},
                 {t0 + 12 * hour, 0.0001, false},
                 {t0 + 16 * hour, 0.00005, true}});
  expect_events(funding_schedule(FundingHistory{}, t0, t0 + 9 * hour, 0.0001),
                {{t0, 0.0001, true}, {t0 + 8 * hour, 0.0001, true}});
}

TEST(FundingCsv, ReadsRowsAndItsSpanAndRefusesABadLine) {
  std::istringstream good("fundingTime,fundingRate\n" + std::to_string(t0 + 8 * hour) +
                          ",-0.0001\n" + std::to_string(t0) + ",0.0003\n");
  const auto h = read_funding_csv(good, "rates.csv");
  ASSERT_EQ(h.rows.size(), 2u);
  EXPECT_EQ(h.rows[0].ts, t0);  // sorted
  EXPECT_EQ(h.rows[1].rate, -0.0001);
  EXPECT_EQ(h.covers_from, t0);
  EXPECT_EQ(h.covers_to, t0 + 16 * hour);  // one period past the last

  std::ostringstream out;
  write_funding_csv(out, h);
  std::istringstream back(out.str());
  const auto again = read_funding_csv(back, "cache.csv");
  EXPECT_EQ(again.covers_to, h.covers_to);
  EXPECT_EQ(again.rows.size(), 2u);

  std::istringstream bad(std::to_string(t0) + ",0.0003\n" + std::to_string(t0 + 8 * hour) + ",1e\n");
  try {
    read_funding_csv(bad, "rates.csv");
    FAIL() << "no error";
  } catch (const ReplayError& e) {
    EXPECT_EQ(std::string(e.what()), "rates.csv:2: bad number in column fundingRate: \"1e\"");
  }
}

TEST(FundingFetch, PagesBackToWhereTheHistoryEndsAndIsCached) {
  testing::LoopbackHttpServer server;
  testing::TempDir dir;
  // The exchange serves the rates of 11-03 00:00 to 11-04 16:00, two rows a page.
  std::vector<std::int64_t> times;
  for (std::int64_t t = t0 + 48 * hour; t <= t0 + 88 * hour; t += 8 * hour) times.push_back(t);
  server.on([&](const HttpRequest& r) {
    const auto at = r.target.find("after=");
    const std::int64_t after = std::stoll(r.target.substr(at + 6));
    nlohmann::json data = nlohmann::json::array();
    for (auto it = times.rbegin(); it != times.rend() && data.size() < 2; ++it)
      if (*it < after)
        data.push_back({{"instId", "BTC-USDT-SWAP"}, {"fundingRate", "0.0002"},
                        {"realizedRate", *it == t0 + 48 * hour ? "" : "0.00015"},
                        {"fundingTime", std::to_string(*it)}});
    HttpResponse response;
    response.body = nlohmann::json{{"code", "0"}, {"msg", ""}, {"data", data}}.dump();
    return response;
  });
  OkxRestClient client("", "", "", server.base_url());
  HistoryFetchOptions options;
  options.cache_dir = dir.path() / "cache";
  options.page_rows = 2;
  options.now_ms = [] { return t0 + 400 * hour; };
  const std::int64_t from = t0, to = t0 + 96 * hour;
  const auto h = fetch_funding_history(client, "BTC-USDT-SWAP", from, to, options);
  EXPECT_EQ(server.request_count(), 4u);  // 2 + 2 + 2 rows, then an empty page
  EXPECT_EQ(server.requests()[0].target.find("/api/v5/public/funding-rate-history?instId=BTC-USDT-SWAP"), 0u);
  ASSERT_EQ(h.rows.size(), 6u);
  EXPECT_EQ(h.rows.front().rate, 0.0002);  // no realizedRate yet: its fundingRate
  EXPECT_EQ(h.rows.back().rate, 0.00015);
  EXPECT_EQ(h.covers_from, t0 + 48 * hour);  // the rest of the range is the fallback's
  EXPECT_EQ(h.covers_to, to);

  const auto cached = fetch_funding_history(client, "BTC-USDT-SWAP", from, to, options);
  EXPECT_EQ(server.request_count(), 4u);
  EXPECT_EQ(cached.covers_from, h.covers_from);
  EXPECT_EQ(cached.rows.size(), 6u);
}

}  // namespace
}  // namespace korvane::replay
