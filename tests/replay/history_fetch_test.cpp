// The history fetch through the real OKX client against a loopback server: paging back, pacing on
// the client's clock, the cache, a refused page.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "korvane/replay/history_fetch.h"
#include "loopback_http_server.h"
#include "korvane/engine/okx_rest_client.h"
#include "temp_dir.h"

namespace korvane::replay {
namespace {

using nlohmann::json;
using testing::HttpRequest;
using testing::HttpResponse;
using testing::LoopbackHttpServer;
using testing::TempDir;

constexpr std::int64_t t0 = 1793491200000;  // 2026-11-01 00:00 UTC

std::map<std::string, std::string> query_of(const std::string& target) {
  std::map<std::string, std::string> q;
  const auto mark = target.find('?');
  if (mark == std::string::npos) return q;
  std::size_t start = mark + 1;
  while (start < target.size()) {
    auto end = target.find('&', start);
    if (end == std::string::npos) end = target.size();
    const std::string pair = target.substr(start, end - start);
    const auto eq = pair.find('=');
    q[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
    start = end + 1;
  }
  return q;
}

// The exchange's 1-minute history: bars from `first` up to (not including) `end`, served newest
// first, `limit` rows earlier than `after`; close = 100 + minute index / 100.
HttpResponse history_page(const HttpRequest& request, std::int64_t first, std::int64_t end) {
  const auto q = query_of(request.target);
  const std::int64_t after = q.count("after") ? std::stoll(q.at("after")) : end;
  const int limit = std::stoi(q.at("limit"));
  json data = json::array();
  for (std::int64_t ts = std::min(after, end) - minute_ms; ts >= first && data.size() < static_cast<std::size_t>(limit);
       ts -= minute_ms) {
    const std::string c = std::to_string(100 + static_cast<double>((ts - t0) / minute_ms) / 100);
    data.push_back({std::to_string(ts), c, c, c, c, "3", "0.03", "300", "1"});
  }
  HttpResponse r;
  r.body = json{{"code", "0"}, {"msg", ""}, {"data", data}}.dump();
  return r;
}

// The client's pacing clock, advanced only by the waits it asks for.
struct FakeClock {
  std::mutex mutex;
  PacingClock::Clock::time_point now{};
  std::chrono::nanoseconds waited{0};
  PacingClock clock() {
    PacingClock c;
    c.now = [this] {
      std::lock_guard lock(mutex);
      return now;
    };
    c.sleep = [this](PacingClock::Clock::duration d) {
      std::lock_guard lock(mutex);
      now += d;
      waited += d;
    };
    return c;
  }
};

class HistoryFetchTest : public ::testing::Test {
 protected:
  HistoryFetchTest() {
    OkxClientOptions options;
    options.clock = clock_.clock();
    client_ = std::make_unique<OkxRestClient>("", "", "", server_.base_url(), options);
    fetch_options_.cache_dir = dir_.path() / "cache";
    fetch_options_.now_ms = [] { return t0 + 10LL * 86'400'000; };
  }

  LoopbackHttpServer server_;
  FakeClock clock_;
  std::unique_ptr<OkxRestClient> client_;
  TempDir dir_;
  HistoryFetchOptions fetch_options_;
};

TEST_F(HistoryFetchTest, PagesBackPacedAndIsReusedFromTheCache) {
  const std::int64_t from = t0, to = t0 + 250 * minute_ms;
  server_.on([&](const HttpRequest& r) { return history_page(r, t0 - 1000 * minute_ms, to + 5 * minute_ms); });

  const auto first = fetch_history(*client_, "BTC-USDT-SWAP", from, to, fetch_options_);
  EXPECT_FALSE(first.from_cache);
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  const std::vector<std::int64_t> afters = {to, to - 100 * minute_ms, to - 200 * minute_ms};
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const auto q = query_of(requests[i].target);
    EXPECT_EQ(requests[i].target.substr(0, requests[i].target.find('?')), "/api/v5/market/history-candles");
    EXPECT_EQ(q.at("instId"), "BTC-USDT-SWAP");
    EXPECT_EQ(q.at("bar"), "1m");
    EXPECT_EQ(q.at("limit"), "100");
    EXPECT_EQ(q.at("after"), std::to_string(afters[i]));
    EXPECT_FALSE(requests[i].has_header("OK-ACCESS-KEY"));  // public data, no key
  }
  // 20 requests per 2 s: at least 100 ms between consecutive pages, waited on the client's clock.
  EXPECT_GE(clock_.waited, std::chrono::milliseconds(200));

  const auto series = read_candle_csv_file(first.file.string(), false);
  ASSERT_EQ(series.bars.size(), 250u);
  EXPECT_EQ(series.bars.front().ts, from);
  EXPECT_EQ(series.bars.back().ts, to - minute_ms);
  EXPECT_DOUBLE_EQ(series.bars[17].close, 100.17);

  const auto second = fetch_history(*client_, "BTC-USDT-SWAP", from, to, fetch_options_);
  EXPECT_TRUE(second.from_cache);
  EXPECT_EQ(second.file, first.file);
  EXPECT_EQ(server_.request_count(), 3u);
}

TEST_F(HistoryFetchTest, StopsWhereTheExchangeHistoryEnds) {
  const std::int64_t to = t0 + 500 * minute_ms;
  server_.on([&](const HttpRequest& r) { return history_page(r, t0 + 380 * minute_ms, to); });
  const auto fetched = fetch_history(*client_, "ETH-USDT-SWAP", t0, to, fetch_options_);
  EXPECT_EQ(fetched.pages, 3u);  // 100, 20, then an empty page
  EXPECT_EQ(read_candle_csv_file(fetched.file.string(), false).bars.size(), 120u);
}

TEST_F(HistoryFetchTest, RefusedPageFailsAndCachesNothing) {
  const std::int64_t to = t0 + 250 * minute_ms;
  int calls = 0;
  server_.on([&](const HttpRequest& r) {
    if (++calls == 2) {
      HttpResponse refused;
      refused.body = R"({"code":"50026","msg":"System error, try again later","data":[]})";
      return refused;
    }
    return history_page(r, t0, to);
  });
  try {
    fetch_history(*client_, "BTC-USDT-SWAP", t0, to, fetch_options_);
    FAIL() << "no error";
  } catch (const ReplayError& e) {
    EXPECT_EQ(std::string(e.what()),
              "history-candles page before 2026-11-01 02:30 refused: code 50026 System error, try "
              "again later");
  }
  EXPECT_TRUE(!std::filesystem::exists(fetch_options_.cache_dir) ||
              std::filesystem::is_empty(fetch_options_.cache_dir));
}

TEST_F(HistoryFetchTest, RangeNotYetClosedIsNotCached) {
  const std::int64_t to = t0 + 150 * minute_ms;
  fetch_options_.now_ms = [&] { return to - 30 * minute_ms; };
  server_.on([&](const HttpRequest& r) { return history_page(r, t0, to - 30 * minute_ms); });
  const auto a = fetch_history(*client_, "BTC-USDT-SWAP", t0, to, fetch_options_);
  const auto b = fetch_history(*client_, "BTC-USDT-SWAP", t0, to, fetch_options_);
  EXPECT_FALSE(b.from_cache);
  EXPECT_GT(server_.request_count(), 2u);
  EXPECT_EQ(a.file, b.file);
}

TEST(HistoryFetchInput, InstrumentIdCannotReachThePath) {
  for (const char* bad : {"../etc", "BTC/USDT", "", "BTC--USDT", "-BTC", "BTC USDT"})
    EXPECT_FALSE(valid_inst_id(bad)) << bad;
  EXPECT_TRUE(valid_inst_id("BTC-USDT-SWAP"));
  FakeClock unused;
  HistoryFetchOptions o;
  o.cache_dir = "/nonexistent";
  OkxRestClient client("", "", "", "http://127.0.0.1:1");
  EXPECT_THROW(fetch_history(client, "../../x", t0, t0 + minute_ms, o), ReplayError);
}

}  // namespace
}  // namespace korvane::replay
