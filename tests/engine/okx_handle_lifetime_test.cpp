// The client's libcurl handles against the buffers whose addresses libcurl keeps (error text, body
// sink, header list, POST body). This binary stands between the client and libcurl: it keeps, per
// handle, where those options point, and when a handle whose last transfer failed is destroyed it
// writes into the error buffer, as libcurl may while the handle lives. A buffer gone before its
// handle is then a use after scope for AddressSanitizer (KORVANE_SANITIZE=address,undefined).
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "fake_pacing_clock.h"
#include "loopback_http_server.h"
#include "korvane/engine/okx_rest_client.h"

namespace {

struct Borrowed {
  void* error_buffer = nullptr;
  void* write_data = nullptr;
  void* header_list = nullptr;
  void* post_fields = nullptr;
  CURLcode last_transfer = CURLE_OK;

  bool points_anywhere() const {
    return error_buffer != nullptr || write_data != nullptr || header_list != nullptr ||
           post_fields != nullptr;
  }
};

struct HandleBook {
  std::mutex mutex;
  std::map<CURL*, Borrowed> live;
  bool wrote_into_a_failed_handle = false;
};

HandleBook& book() {
  static HandleBook b;
  return b;
}

template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

CURLcode curl_easy_setopt(CURL* h, CURLoption option, ...) {
  using Setopt = CURLcode (*)(CURL*, CURLoption, ...);
  static const Setopt setopt = real<Setopt>("curl_easy_setopt");
  va_list args;
  va_start(args, option);
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    rc = setopt(h, option, va_arg(args, long));
  } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
    rc = setopt(h, option, va_arg(args, curl_off_t));
  } else {
    void* value = va_arg(args, void*);
    {
      std::lock_guard lock(book().mutex);
      Borrowed& b = book().live[h];
      if (option == CURLOPT_ERRORBUFFER) b.error_buffer = value;
      if (option == CURLOPT_WRITEDATA) b.write_data = value;
      if (option == CURLOPT_HTTPHEADER) b.header_list = value;
      if (option == CURLOPT_POSTFIELDS) b.post_fields = value;
    }
    rc = setopt(h, option, value);
  }
  va_end(args);
  return rc;
}

void curl_easy_reset(CURL* h) {
  static const auto reset = real<void (*)(CURL*)>("curl_easy_reset");
  {
    std::lock_guard lock(book().mutex);
    book().live[h] = Borrowed{};
  }
  reset(h);
}

CURLcode curl_easy_perform(CURL* h) {
  static const auto perform = real<CURLcode (*)(CURL*)>("curl_easy_perform");
  const CURLcode rc = perform(h);
  std::lock_guard lock(book().mutex);
  book().live[h].last_transfer = rc;
  return rc;
}

void curl_easy_cleanup(CURL* h) {
  static const auto cleanup = real<void (*)(CURL*)>("curl_easy_cleanup");
  {
    std::lock_guard lock(book().mutex);
    const auto it = book().live.find(h);
    if (it != book().live.end()) {
      if (it->second.last_transfer != CURLE_OK && it->second.error_buffer != nullptr) {
        static const char kText[] = "connection closed";
        std::memcpy(it->second.error_buffer, kText, sizeof kText);
        book().wrote_into_a_failed_handle = true;
      }
      book().live.erase(it);
    }
  }
  cleanup(h);
}

}  // extern "C"

namespace {

using korvane::ExchangeError;
using korvane::OkxClientOptions;
using korvane::OkxRestClient;
using korvane::OrderRequest;
using korvane::testing::HttpResponse;
using korvane::testing::LoopbackHttpServer;
using namespace std::chrono_literals;

const OrderRequest kOrder{"BTC-USDT-SWAP", "cross", "L1s3k9", "T", "long", "buy", "market", "1"};

// Every request read and left unanswered: libcurl's own resend of a GET meets the same.
void drop_all(LoopbackHttpServer& server) {
  server.on([](const korvane::testing::HttpRequest&) {
    HttpResponse r;
    r.drop = true;
    return r;
  });
}

struct Request {
  const char* name;
  std::function<void(LoopbackHttpServer&)> script;
  std::function<void(OkxRestClient&)> call;
  bool fails;
};

void PrintTo(const Request& r, std::ostream* os) { *os << r.name; }

class HandleLifetime : public ::testing::TestWithParam<Request> {};

// After any request, a handle kept for the next one points into no finished call; a handle
// destroyed after a failure is destroyed while that call's buffers still live.
TEST_P(HandleLifetime, NoHandleOutlivesTheBuffersItPointsAt) {
  LoopbackHttpServer server;
  korvane::testing::FakePacingClock clock;
  OkxClientOptions options;
  options.clock = clock.pacing();
  options.request_timeout = 2s;
  OkxRestClient client("key", "secret", "passphrase", server.base_url(), options);
  client.get_balance("USDT");  // a kept handle with a connection, taken by the next request
  {
    std::lock_guard lock(book().mutex);
    book().wrote_into_a_failed_handle = false;
  }
  if (GetParam().script) GetParam().script(server);
  bool failed = false;
  try {
    GetParam().call(client);
  } catch (const ExchangeError&) {
    failed = true;
  }
  EXPECT_EQ(failed, GetParam().fails);
  std::lock_guard lock(book().mutex);
  EXPECT_EQ(book().wrote_into_a_failed_handle, GetParam().fails);
  for (const auto& [handle, borrowed] : book().live)
    EXPECT_FALSE(borrowed.points_anywhere()) << "a kept handle points into a finished request";
}

INSTANTIATE_TEST_SUITE_P(
    Okx, HandleLifetime,
    ::testing::Values(
        Request{"get", nullptr, [](OkxRestClient& c) { c.get_balance("USDT"); }, false},
        Request{"order", nullptr, [](OkxRestClient& c) { c.place_order(kOrder); }, false},
        Request{"get_dropped", drop_all,
                [](OkxRestClient& c) { c.get_balance("USDT"); }, true},
        Request{"order_dropped", drop_all,
                [](OkxRestClient& c) { c.place_order(kOrder); }, true},
        Request{"get_cut_mid_reply",
                [](LoopbackHttpServer& s) {
                  s.on([](const korvane::testing::HttpRequest&) {
                    HttpResponse cut;
                    cut.truncate_after = 5;
                    return cut;
                  });
                },
                [](OkxRestClient& c) { c.get_balance("USDT"); }, true}),
    [](const ::testing::TestParamInfo<Request>& c) { return std::string(c.param.name); });

}  // namespace
