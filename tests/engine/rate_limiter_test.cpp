// Pacing: a limiter per endpoint on an injected clock, through the client against the loopback
// server, and what the client does when the exchange still refuses for the rate.
#include "korvane/engine/rate_limiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_pacing_clock.h"
#include "loopback_http_server.h"
#include "korvane/engine/okx_rest_client.h"

namespace {

using korvane::ExchangeError;
using korvane::OkxClientOptions;
using korvane::OkxPacer;
using korvane::OkxRestClient;
using korvane::RateLimiter;
using korvane::testing::FakePacingClock;
using korvane::testing::HttpRequest;
using korvane::testing::HttpResponse;
using korvane::testing::LoopbackHttpServer;
using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The most requests any 2 s span holds, and how many fixed 2 s windows they touch.
struct Spread {
  std::size_t most_in_two_seconds = 0;
  std::size_t windows = 0;
};

Spread spread_of(std::vector<std::chrono::milliseconds> times) {
  std::sort(times.begin(), times.end());
  Spread s;
  for (std::size_t i = 0, j = 0; i < times.size(); ++i) {
    while (times[i] - times[j] >= 2000ms) ++j;
    s.most_in_two_seconds = std::max(s.most_in_two_seconds, i - j + 1);
  }
  std::vector<long long> windows;
  for (auto t : times) windows.push_back(t.count() / 2000);
  windows.erase(std::unique(windows.begin(), windows.end()), windows.end());
  s.windows = windows.size();
  return s;
}

std::size_t paced_ceiling(int limit) {
  return static_cast<std::size_t>(std::ceil(limit * korvane::kOkxPacingMargin));
}

// A loopback server that notes the fake clock's time of every request it gets.
struct PacedServer {
  FakePacingClock clock;
  LoopbackHttpServer server;
  std::mutex mutex;
  std::map<std::string, std::vector<std::chrono::milliseconds>> arrivals;  // by target
  std::vector<std::string> notices;

  PacedServer() {
    server.set_recording(false);
    server.on([this](const HttpRequest& r) {
      std::lock_guard lock(mutex);
      arrivals[r.target].push_back(clock.elapsed_ms());
      return HttpResponse{};
    });
  }
  OkxRestClient client() {
    OkxClientOptions options;
    options.clock = clock.pacing();
    options.notice = [this](const std::string& line) {
      std::lock_guard lock(mutex);
      notices.push_back(line);
    };
    return OkxRestClient("key", "secret", "pass", server.base_url(), std::move(options));
  }
};

// ---- the limiter --------------------------------------------------------------------------------

TEST(RateLimiter, BurstOfAHundredSpreadsEvenlyOverThreeWindows) {
  FakePacingClock clock;
  RateLimiter limiter(40, 2000ms);
  std::vector<std::chrono::milliseconds> sent;
  for (int i = 0; i < 100; ++i) {
    limiter.acquire(clock.pacing());
    sent.push_back(clock.elapsed_ms());
  }
  const Spread s = spread_of(sent);
  EXPECT_EQ(s.most_in_two_seconds, paced_ceiling(40));
  EXPECT_EQ(s.windows, 3u);  // 100 at 36.8 per 2 s
  for (std::size_t i = 1; i < sent.size(); ++i)
    EXPECT_GE(sent[i] - sent[i - 1], 54ms) << i;  // evenly, no burst
}

TEST(RateLimiter, IdleTimeIsNotSavedUpForABurst) {
  FakePacingClock clock;
  RateLimiter limiter(10, 2000ms);
  limiter.acquire(clock.pacing());
  clock.advance(60s);
  const auto before = clock.now();
  limiter.acquire(clock.pacing());  // free slot: no wait
  EXPECT_EQ(clock.now(), before);
  limiter.acquire(clock.pacing());  // the next waits a whole interval
  EXPECT_EQ(clock.now() - before, limiter.interval());
}

TEST(RateLimiter, TwoThreadsShareOneBudget) {
  RateLimiter limiter(20, 2000ms);
  const Clock::time_point start{};
  std::vector<Clock::time_point> a, b;
  std::thread ta([&] { for (int i = 0; i < 200; ++i) a.push_back(limiter.reserve(start)); });
  std::thread tb([&] { for (int i = 0; i < 200; ++i) b.push_back(limiter.reserve(start)); });
  ta.join();
  tb.join();
  std::vector<Clock::time_point> all = a;
  all.insert(all.end(), b.begin(), b.end());
  std::sort(all.begin(), all.end());
  for (std::size_t i = 0; i < all.size(); ++i)
    EXPECT_EQ(all[i] - start, limiter.interval() * static_cast<long>(i)) << i;
}

TEST(OkxPacer, OneBudgetPerEndpointAndPerInstrumentWhereOkxCountsSo) {
  OkxPacer pacer;
  auto* candles_btc = pacer.limiter("GET", "/api/v5/market/candles", "BTC-USDT-SWAP");
  EXPECT_EQ(candles_btc, pacer.limiter("GET", "/api/v5/market/candles", "ETH-USDT-SWAP"));
  EXPECT_NE(candles_btc, pacer.limiter("GET", "/api/v5/account/positions", ""));
  auto* order_btc = pacer.limiter("POST", "/api/v5/trade/order", "BTC-USDT-SWAP");
  EXPECT_EQ(order_btc, pacer.limiter("POST", "/api/v5/trade/order", "BTC-USDT-SWAP"));
  EXPECT_NE(order_btc, pacer.limiter("POST", "/api/v5/trade/order", "ETH-USDT-SWAP"));
  EXPECT_NE(order_btc, pacer.limiter("GET", "/api/v5/trade/order", "BTC-USDT-SWAP"));
  EXPECT_EQ(pacer.limiter("GET", "/api/v5/unknown", ""), nullptr);
}

// ---- through the client -------------------------------------------------------------------------

struct Burst {
  const char* name;
  std::function<void(OkxRestClient&, int)> call;  // the i-th request of the burst
  int limit;                                      // published, per 2 s
  std::size_t budgets;                            // targets that have a budget each
};

void PrintTo(const Burst& b, std::ostream* os) { *os << b.name; }

class ClientBurst : public ::testing::TestWithParam<Burst> {};

TEST_P(ClientBurst, StaysUnderThePublishedLimitPerBudget) {
  PacedServer paced;
  OkxRestClient client = paced.client();
  const int n = 3 * GetParam().limit;
  for (int i = 0; i < n; ++i) GetParam().call(client, i);
  ASSERT_EQ(paced.arrivals.size(), GetParam().budgets);
  for (const auto& [target, times] : paced.arrivals) {
    const Spread s = spread_of(times);
    EXPECT_EQ(s.most_in_two_seconds, paced_ceiling(GetParam().limit)) << target;
    EXPECT_LE(s.most_in_two_seconds, static_cast<std::size_t>(GetParam().limit)) << target;
  }
}

const char* kInstruments[] = {"BTC-USDT-SWAP", "ETH-USDT-SWAP"};

INSTANTIATE_TEST_SUITE_P(
    Okx, ClientBurst,
    ::testing::Values(
        Burst{"candles", [](OkxRestClient& c, int) { c.get_candles("BTC-USDT-SWAP", "1m", 200); },
              40, 1},
        Burst{"positions", [](OkxRestClient& c, int) { c.get_positions("SWAP", "BTC-USDT-SWAP"); },
              10, 1},
        Burst{"balance", [](OkxRestClient& c, int) { c.get_balance("USDT"); }, 10, 1},
        Burst{"history_candles",
              [](OkxRestClient& c, int) { c.get_history_candles("BTC-USDT-SWAP", "1m", "", 100); },
              20, 1},
        Burst{"funding_rate_history",
              [](OkxRestClient& c, int) { c.get_funding_rate_history("BTC-USDT-SWAP", "", 100); },
              10, 1},
        Burst{"leverage", [](OkxRestClient& c, int) { c.set_leverage("BTC-USDT-SWAP", 5, "cross"); },
              20, 1},
        Burst{"orders",
              [](OkxRestClient& c, int i) {
                c.place_order({"BTC-USDT-SWAP", "cross", "C" + std::to_string(i), "T", "long",
                               "buy", "market", "1"});
              },
              60, 1},
        Burst{"algo_orders",
              [](OkxRestClient& c, int i) {
                c.place_algo_order({"BTC-USDT-SWAP", "cross", "T", "A" + std::to_string(i), "long",
                                    "sell", "conditional", "1", "2", "-1"});
              },
              20, 1}),
    [](const ::testing::TestParamInfo<Burst>& c) { return std::string(c.param.name); });

TEST(ClientPacing, CandlesOfAllInstrumentsShareOneBudget) {
  PacedServer paced;
  OkxRestClient client = paced.client();
  for (int i = 0; i < 120; ++i) client.get_candles(kInstruments[i % 2], "1m", 200);
  std::vector<std::chrono::milliseconds> all;
  for (const auto& [target, times] : paced.arrivals) all.insert(all.end(), times.begin(), times.end());
  EXPECT_EQ(spread_of(all).most_in_two_seconds, paced_ceiling(40));
}

TEST(ClientPacing, OrdersOfTwoInstrumentsHaveABudgetEach) {
  PacedServer paced;
  OkxRestClient client = paced.client();
  for (int i = 0; i < 100; ++i)
    client.place_order({kInstruments[i % 2], "cross", "C1", "T", "long", "buy", "market", "1"});
  // 50 per instrument at 55 per 2 s each: the whole burst fits in one window.
  EXPECT_LT(paced.clock.elapsed_ms(), 2000ms);
}

// Each thread on a clock of its own that moves only when that thread waits: a request goes out at
// its thread's time when the call returns, so the two threads' requests must fill the shared candle
// budget's slots one after another, never two in one slot. A budget per thread, or slots handed out
// without the lock, would put two requests at one time.
Clock::time_point& this_threads_time() {
  thread_local Clock::time_point time{};
  return time;
}

TEST(ClientPacing, TwoThreadsShareTheClientsBudget) {
  LoopbackHttpServer server;
  server.set_recording(false);
  std::atomic<int> requests{0};
  server.on([&](const HttpRequest&) {
    ++requests;
    return HttpResponse{};
  });
  OkxClientOptions options;
  options.clock = korvane::PacingClock{[] { return this_threads_time(); },
                                       [](Clock::duration d) { this_threads_time() += d; }};
  OkxRestClient client("key", "secret", "pass", server.base_url(), std::move(options));
  std::mutex mutex;
  std::vector<Clock::time_point> sent;
  auto worker = [&] {
    for (int i = 0; i < 3; ++i) {
      client.get_candles("BTC-USDT-SWAP", "1m", 200);
      std::lock_guard lock(mutex);
      sent.push_back(this_threads_time());
    }
  };
  std::thread a(worker), b(worker);
  a.join();
  b.join();
  ASSERT_EQ(requests.load(), 6);
  std::sort(sent.begin(), sent.end());
  const auto slot = RateLimiter(40, 2000ms).interval();
  for (std::size_t i = 0; i < sent.size(); ++i)
    EXPECT_EQ(sent[i] - Clock::time_point{}, slot * static_cast<long>(i)) << i;
}

// ---- refusals for the rate ----------------------------------------------------------------------

HttpResponse too_many(int status = 429) {
  HttpResponse r;
  r.status = status;
  r.body = R"({"msg":"Too Many Requests","code":"50011"})";
  return r;
}

struct Refusal {
  const char* name;
  std::function<HttpResponse()> response;
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class RateRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(RateRefusal, GetIsRetriedThreeTimesWithGrowingWaitsThenFails) {
  PacedServer paced;
  paced.server.on([&](const HttpRequest&) { return GetParam().response(); });
  OkxRestClient client = paced.client();
  std::string text;
  try {
    client.get_candles("BTC-USDT-SWAP", "1m", 200);
    ADD_FAILURE() << "no failure";
  } catch (const ExchangeError& e) {
    text = e.what();
  }
  EXPECT_EQ(paced.server.request_count(), 4u);
  EXPECT_NE(text.find("rate limited"), std::string::npos) << text;
  EXPECT_NE(text.find("gave up after 3 retries"), std::string::npos) << text;
  EXPECT_NE(text.find("/api/v5/market/candles"), std::string::npos) << text;
  std::vector<Clock::duration> backoff;
  for (auto d : paced.clock.sleeps())
    if (d >= 500ms) backoff.push_back(d);
  EXPECT_EQ(backoff, (std::vector<Clock::duration>{500ms, 1000ms, 2000ms}));
  ASSERT_EQ(paced.notices.size(), 1u);  // once a minute per endpoint
  EXPECT_NE(paced.notices[0].find("GET /api/v5/market/candles"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Okx, RateRefusal,
    ::testing::Values(Refusal{"code_50011_http_429", [] { return too_many(429); }},
                      Refusal{"code_50011_http_200", [] { return too_many(200); }},
                      Refusal{"http_429_html",
                              [] {
                                HttpResponse r;
                                r.status = 429;
                                r.content_type = "text/html";
                                r.body = "<html>429 Too Many Requests</html>";
                                return r;
                              }}),
    [](const ::testing::TestParamInfo<Refusal>& c) { return std::string(c.param.name); });

TEST(RateRefusal, RetriedGetReturnsTheLaterReply) {
  PacedServer paced;
  paced.server.queue(too_many());
  paced.server.queue(HttpResponse{});
  OkxRestClient client = paced.client();
  EXPECT_EQ(client.get_balance("USDT")["code"], "0");
  EXPECT_EQ(paced.server.request_count(), 2u);
}

TEST(RateRefusal, OrderIsNeverSentAgain) {
  PacedServer paced;
  paced.server.on([](const HttpRequest&) { return too_many(); });
  OkxRestClient client = paced.client();
  const json r = client.place_order({"BTC-USDT-SWAP", "cross", "C1", "T", "long", "buy", "market", "1"});
  EXPECT_EQ(r["code"], "50011");
  const json a = client.place_algo_order(
      {"BTC-USDT-SWAP", "cross", "T", "A1", "long", "sell", "conditional", "1", "2", "-1"});
  EXPECT_EQ(a["code"], "50011");
  EXPECT_EQ(paced.server.request_count(), 2u);
  EXPECT_EQ(paced.notices.size(), 2u);  // one per endpoint
}

TEST(RateRefusal, NoticeRepeatsAfterAMinute) {
  PacedServer paced;
  paced.server.queue(too_many());
  paced.server.queue(HttpResponse{});
  paced.server.queue(too_many());
  paced.server.queue(HttpResponse{});
  paced.server.queue(too_many());
  paced.server.queue(HttpResponse{});
  OkxRestClient client = paced.client();
  client.get_balance("USDT");
  client.get_balance("USDT");  // within the minute: no second line
  EXPECT_EQ(paced.notices.size(), 1u);
  paced.clock.advance(61s);
  client.get_balance("USDT");
  EXPECT_EQ(paced.notices.size(), 2u);
}

}  // namespace
