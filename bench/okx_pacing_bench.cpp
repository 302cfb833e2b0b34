// The engine's requests against a loopback exchange that enforces OKX's published limits (fixed
// 2 s windows per endpoint, per instrument for orders; HTTP 429 + 50011 beyond them), with an
// injected round trip. One run: engine construction, 5 cycles of the engine's loop (position query
// + evaluation pass), one profit refresh. Reports the refused requests per endpoint and the pass time against its
// floor, max(4N candle reads at the published rate, the pass's requests one round trip each).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "korvane/common/bounded_json.h"
#include "korvane/engine/korvane_engine.h"
#include "loopback_http_server.h"
#include "korvane/engine/okx_rest_client.h"
#include "korvane/engine/rate_limiter.h"

namespace {

using korvane::testing::HttpRequest;
using korvane::testing::HttpResponse;
using korvane::testing::LoopbackHttpServer;
using Clock = std::chrono::steady_clock;

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(KORVANE_TEST_DATA_DIR) + "/okx/" + name);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string query_value(const std::string& target, const std::string& key) {
  const auto at = target.find(key + "=");
  if (at == std::string::npos) return "";
  const auto start = at + key.size() + 1;
  return target.substr(start, target.find('&', start) - start);
}

// The exchange's side of the limits: counts per endpoint (and instrument) per fixed window.
class LimitedExchange {
 public:
  explicit LimitedExchange(std::chrono::milliseconds round_trip) : round_trip_(round_trip) {
    // Read once: the answering thread does no file I/O inside the measured round trips.
    for (const auto& [path, file] : std::initializer_list<std::pair<const char*, const char*>>{
             {"/api/v5/market/candles", "market_candles_btc_usdt_swap_1m.json"},
             {"/api/v5/account/max-size", "account_max_size.json"},
             {"/api/v5/account/positions", "account_positions.json"},
             {"/api/v5/account/balance", "account_balance.json"},
             {"/api/v5/account/positions-history", "account_positions_history.json"},
             {"/api/v5/account/set-leverage", "account_set_leverage.json"},
             {"/api/v5/trade/order", "trade_order.json"},
             {"/api/v5/trade/order-algo", "trade_order_algo.json"}})
      bodies_.emplace(path, fixture(file));
    server_.set_recording(false);
    server_.on([this](const HttpRequest& r) { return answer(r); });
  }
  std::string base_url() const { return server_.base_url(); }
  std::map<std::string, int> refused() {
    std::lock_guard lock(mutex_);
    return refused_;
  }
  std::map<std::string, int> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  HttpResponse answer(const HttpRequest& r) {
    const std::string path = r.target.substr(0, r.target.find('?'));
    const std::string endpoint = r.method + " " + path;
    const korvane::OkxEndpointLimit* limit = korvane::okx_endpoint_limit(r.method, path);
    std::string key = endpoint;
    if (limit != nullptr && limit->split_by == "instId")
      key += "|" + (r.method == "GET" ? query_value(r.target, "instId")
                                      : korvane::parse_bounded_json(r.body).value("instId", ""));
    const long long window =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count() / 2000;
    HttpResponse out;
    out.delay = round_trip_;
    {
      std::lock_guard lock(mutex_);
      ++sent_[endpoint];
      if (limit != nullptr && ++counts_[{key, window}] > limit->per_two_seconds) {
        ++refused_[endpoint];
        out.status = 429;
        out.body = R"({"msg":"Too Many Requests","code":"50011"})";
        return out;
      }
    }
    out.body = body_for(path, r);
    return out;
  }

  std::string body_for(const std::string& path, const HttpRequest& r) const {
    if (path == "/api/v5/public/instruments")
      return R"({"code":"0","msg":"","data":[{"instType":"SWAP","instId":")" +
             query_value(r.target, "instId") +
             R"(","ctVal":"0.01","ctValCcy":"BTC","lotSz":"0.01","minSz":"0.01","tickSz":"0.1","state":"live"}]})";
    const auto it = bodies_.find(path);
    return it != bodies_.end() ? it->second : R"({"code":"0","msg":"","data":[]})";
  }

  std::chrono::milliseconds round_trip_;
  Clock::time_point start_ = Clock::now();
  std::map<std::string, std::string> bodies_;  // by path
  LoopbackHttpServer server_;
  std::mutex mutex_;
  std::map<std::pair<std::string, long long>, int> counts_;
  std::map<std::string, int> refused_;
  std::map<std::string, int> sent_;
};

std::string counter_name(const std::string& endpoint) {
  std::string name = endpoint.substr(endpoint.find("/api/v5/") + 8);
  std::replace(name.begin(), name.end(), '/', '_');
  return (endpoint.rfind("POST", 0) == 0 ? "refused_post_" : "refused_") + name;
}

// Args: instruments N, round trip d in ms, pacing on (1) or off (0).
void BM_EngineUnderPublishedLimits(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::chrono::milliseconds d(state.range(1));
  const bool pace = state.range(2) != 0;
  const std::vector<std::string> bases = {"BTC", "ETH", "SOL", "XRP", "DOGE", "ADA", "AVAX",
                                          "LINK", "DOT", "LTC"};
  std::vector<std::string> symbols;
  for (int i = 0; i < n; ++i)
    symbols.push_back(bases[static_cast<std::size_t>(i) % bases.size()] +
                      std::to_string(i / 10) + "-USDT-SWAP");
  const auto log_dir = std::filesystem::temp_directory_path() / "korvane_pacing_bench";
  std::filesystem::create_directories(log_dir);

  for (auto _ : state) {
    LimitedExchange exchange(d);
    korvane::OkxClientOptions options;
    options.pace = pace;
    auto client = std::make_shared<korvane::OkxRestClient>("bench-key", "bench-secret",
                                                           "bench-pass", exchange.base_url(),
                                                           options);
    // The loop's 3 s sleep marks the start of each cycle (position query + evaluation pass);
    // the strategy's own waits cost nothing here.
    korvane::KorvaneEngine* running = nullptr;
    std::vector<Clock::time_point> cycle_starts;
    korvane::EngineOptions engine_options;
    engine_options.client = client;
    engine_options.sleep = [&](std::chrono::milliseconds wait) {
      if (wait != std::chrono::milliseconds(3000) || running == nullptr) return;
      cycle_starts.push_back(Clock::now());
      if (cycle_starts.size() == 6) running->stop();
    };
    engine_options.log_dir = log_dir;
    engine_options.journal_path = log_dir / "korvane.db";
    const auto t0 = Clock::now();
    auto engine = std::make_shared<korvane::KorvaneEngine>(
        "bench-key", "bench-secret", "bench-pass", symbols, 1.0, 5,
        [](const std::string&) {}, [](double) {}, engine_options);
    const auto t1 = Clock::now();
    running = engine.get();
    engine->start();
    std::vector<double> pass_ms;
    for (std::size_t i = 1; i < cycle_starts.size(); ++i)
      pass_ms.push_back(
          std::chrono::duration<double, std::milli>(cycle_starts[i] - cycle_starts[i - 1]).count());
    if (pass_ms.empty()) pass_ms.push_back(0.0);
    const auto r0 = Clock::now();
    engine->get_pnl();
    const auto r1 = Clock::now();

    std::sort(pass_ms.begin(), pass_ms.end());
    // A cycle: one position query and 4N candle reads (orders when the ladder acts).
    const double candle_reads = 4.0 * n;
    const double rate_floor = candle_reads * 2000.0 / 40.0;
    const double round_trip_floor = (candle_reads + 1.0) * static_cast<double>(d.count());
    const double floor = std::max(rate_floor, round_trip_floor);
    state.counters["construction_ms"] =
        std::chrono::duration<double, std::milli>(t1 - t0).count();
    state.counters["pass_ms_median"] = pass_ms[pass_ms.size() / 2];
    state.counters["pass_floor_ms"] = floor;
    state.counters["pass_over_floor_pct"] = (pass_ms[pass_ms.size() / 2] / floor - 1.0) * 100.0;
    state.counters["profit_refresh_ms"] =
        std::chrono::duration<double, std::milli>(r1 - r0).count();
    int refused_total = 0;
    for (const auto& [endpoint, count] : exchange.refused()) {
      state.counters[counter_name(endpoint)] = count;
      refused_total += count;
    }
    state.counters["refused_total"] = refused_total;
    int sent_total = 0;
    for (const auto& [endpoint, count] : exchange.sent()) sent_total += count;
    state.counters["requests_total"] = sent_total;
  }
}

BENCHMARK(BM_EngineUnderPublishedLimits)
    ->ArgNames({"N", "d_ms", "pace"})
    ->Args({1, 0, 1})
    ->Args({10, 0, 1})
    ->Args({50, 0, 1})
    ->Args({1, 50, 1})
    ->Args({10, 50, 1})
    ->Args({50, 50, 1})
    ->Args({50, 0, 0})  // without pacing, for comparison
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
