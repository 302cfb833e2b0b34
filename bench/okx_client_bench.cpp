// Requests per second and median latency of OkxRestClient against a loopback server, with the
// kept connection reused and with a fresh TCP connection per request. On loopback a handshake is
// cheap; over TLS to a distant host the gap is two to three round trips per request.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "loopback_http_server.h"
#include "korvane/engine/okx_rest_client.h"

namespace {

using korvane::OkxClientOptions;
using korvane::OkxRestClient;
using korvane::testing::HttpResponse;
using korvane::testing::LoopbackHttpServer;

std::string balance_reply() {
  std::ifstream in(std::string(KORVANE_TEST_DATA_DIR) + "/okx/account_balance.json");
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

enum class Mode { kReuse, kFreshByClient, kFreshByServer };

void BM_GetBalance(benchmark::State& state, Mode mode) {
  LoopbackHttpServer server;
  server.set_recording(false);
  const std::string body = balance_reply();
  server.on([&body, mode](const korvane::testing::HttpRequest&) {
    HttpResponse r;
    r.body = body;
    r.close = mode == Mode::kFreshByServer;
    return r;
  });
  OkxClientOptions options;
  options.reuse_connections = mode != Mode::kFreshByClient;
  options.pace = false;  // the transport alone; pacing has its own benchmark
  OkxRestClient client("bench-key", "bench-secret", "bench-passphrase", server.base_url(),
                       options);
  client.get_balance("USDT");  // warm-up: first connection, libcurl's lazy set-up

  std::vector<double> latency_us;
  latency_us.reserve(static_cast<std::size_t>(state.max_iterations));
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto reply = client.get_balance("USDT");
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(reply);
    latency_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  std::sort(latency_us.begin(), latency_us.end());
  state.counters["median_us"] = latency_us.empty() ? 0.0 : latency_us[latency_us.size() / 2];
  state.counters["p99_us"] =
      latency_us.empty() ? 0.0 : latency_us[latency_us.size() * 99 / 100];
  state.counters["req_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["connections"] = server.connections_accepted();
}

// Fixed iteration counts: a fresh connection per request leaves one socket in TIME_WAIT each.
BENCHMARK_CAPTURE(BM_GetBalance, reuse, Mode::kReuse)
    ->Iterations(20000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_GetBalance, fresh_connection_client, Mode::kFreshByClient)
    ->Iterations(3000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_GetBalance, fresh_connection_server_closes, Mode::kFreshByServer)
    ->Iterations(3000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
