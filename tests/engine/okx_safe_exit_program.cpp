// Returns from main while another thread is inside a request (signing, reading), as a program
// that links the engine and does not end with _Exit would. Exits 0 unless something crashes.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "loopback_http_server.h"
#include "korvane/engine/okx_rest_client.h"

// The threads are left running on purpose; under ThreadSanitizer that is no finding.
extern "C" const char* __tsan_default_options() { return "report_thread_leaks=0"; }

int main() {
  using namespace std::chrono_literals;
  // Never destroyed: it must keep answering while the process exits.
  auto* server = new korvane::testing::LoopbackHttpServer();
  server->set_recording(false);
  server->on([](const korvane::testing::HttpRequest&) {
    korvane::testing::HttpResponse r;
    r.delay = 1ms;
    return r;
  });
  korvane::OkxClientOptions options;
  options.pace = false;  // as many signatures and connections as possible while exiting
  auto client = std::make_shared<korvane::OkxRestClient>("exit-key", "exit-secret", "exit-pass",
                                                         server->base_url(), options);
  for (int i = 0; i < 2; ++i)
    std::thread([client] {
      for (;;) {
        try {
          client->get_max_size("BTC-USDT-SWAP", "cross", "USDT");
          client->place_order({"BTC-USDT-SWAP", "cross", "X1", "T", "long", "buy", "market", "1"});
        } catch (...) {
        }
      }
    }).detach();
  server->wait_for_requests(40, 5s);  // both threads are busy by now
  return 0;
}
