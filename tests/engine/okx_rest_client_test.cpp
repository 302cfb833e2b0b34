#include "korvane/engine/okx_rest_client.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "fake_pacing_clock.h"
#include "korvane/platform/platform.h"
#include "loopback_http_server.h"
#include "test_data.h"

namespace {

using korvane::AlgoOrderRequest;
using korvane::ExchangeError;
using korvane::OkxClientOptions;
using korvane::OkxRestClient;
using korvane::OrderRequest;
using korvane::testing::HttpRequest;
using korvane::testing::HttpResponse;
using korvane::testing::LoopbackHttpServer;
using nlohmann::json;
using namespace std::chrono_literals;

const std::string kKey = "a1b2c3d4-0000-4e5f-9a8b-7c6d5e4f3a2b";
const std::string kSecret = "22582BD0CFF14C41EDBF1AB98506286D";
const std::string kPassphrase = "Pass-Phrase_2024!";

std::string fixture(const std::string& name) {
  std::string text = korvane::testing::test_data_text("okx/" + name);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

HttpResponse reply(std::string body, int status = 200) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// HMAC-SHA256 through OpenSSL's EVP_MAC and a Base64 written here, apart from the client's code.
std::string independent_signature(const std::string& secret, const std::string& text) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  std::size_t mac_len = 0;
  EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, secret.data(), secret.size(),
            reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, sizeof mac,
            &mac_len);
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < mac_len; i += 3) {
    unsigned v = static_cast<unsigned>(mac[i]) << 16;
    if (i + 1 < mac_len) v |= static_cast<unsigned>(mac[i + 1]) << 8;
    if (i + 2 < mac_len) v |= mac[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < mac_len ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < mac_len ? kAlphabet[v & 63] : '=';
  }
  return out;
}

long long parse_timestamp_ms(const std::string& ts) {
  std::tm tm{};
  int ms = 0;
  std::sscanf(ts.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
              &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms);
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return static_cast<long long>(korvane::utc_seconds(tm)) * 1000 + ms;
}

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Every signed request: the four OK-ACCESS headers, JSON content type, gzip accepted, a
// signature that matches the request as it arrived.
void expect_signed(const HttpRequest& r) {
  EXPECT_EQ(r.header("OK-ACCESS-KEY"), kKey);
  EXPECT_EQ(r.header("OK-ACCESS-PASSPHRASE"), kPassphrase);
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_NE(r.header("Accept-Encoding").find("gzip"), std::string::npos);
  EXPECT_FALSE(r.has_header("x-simulated-trading"));  // live environment
  const std::string ts = r.header("OK-ACCESS-TIMESTAMP");
  EXPECT_TRUE(std::regex_match(ts, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"))) << ts;
  EXPECT_EQ(r.header("OK-ACCESS-SIGN"),
            independent_signature(kSecret, ts + r.method + r.target + r.body));
}

// Pacing runs on a fake clock: these tests are about the wire, not the waits.
OkxRestClient make_client(const LoopbackHttpServer& server, OkxClientOptions options = {}) {
  static korvane::testing::FakePacingClock clock;
  if (!options.clock.now) options.clock = clock.pacing();
  return OkxRestClient(kKey, kSecret, kPassphrase, server.base_url(), std::move(options));
}

const OrderRequest kOrder{"BTC-USDT-SWAP", "cross", "L1s3k9", "7f0a93c6e1d4WXYZ", "long", "buy",
                          "market", "1.0"};
const AlgoOrderRequest kAlgoOrder{"BTC-USDT-SWAP", "cross", "7f0a93c6e1d4WXYZ", "T1s3k9", "long",
                                  "sell", "conditional", "13.0", "99.688", "-1"};

// ---- pure functions ---------------------------------------------------------------------------

struct Vector {
  const char* name;
  const char* secret;
  const char* prehash;
  const char* signature;
};

void PrintTo(const Vector& v, std::ostream* os) { *os << v.name; }

class SignatureVectors : public ::testing::TestWithParam<Vector> {};

TEST_P(SignatureVectors, MatchOkxDocumentation) {
  EXPECT_EQ(korvane::okx_signature(GetParam().secret, GetParam().prehash), GetParam().signature);
  EXPECT_EQ(independent_signature(GetParam().secret, GetParam().prehash), GetParam().signature);
}

INSTANTIATE_TEST_SUITE_P(
    CheckVectors, SignatureVectors,
    ::testing::Values(
        Vector{"balance", "chNOOS4KvNXR_Xq4k4c9qsfoKWvnDecLATCRlcBwyKDYnWgO",
               "2020-12-08T09:08:57.715ZGET/api/v5/account/balance",
               "PJ61e1nb2F2Qd7D8SPiaIcx2gjdELc+o0ygzre9z33k="},
        Vector{"balance_query", "22582BD0CFF14C41EDBF1AB98506286D",
               "2020-12-08T09:08:57.715ZGET/api/v5/account/balance?ccy=BTC",
               "HiZhvSfMtWJA3uUIVXV3a/bSXNPCWvYFXoGCVS8V4zY="},
        Vector{"post_body", "22582BD0CFF14C41EDBF1AB98506286D",
               "2020-12-08T09:08:57.715ZPOST/api/v5/account/set-leverage"
               R"({"instId":"BTC-USDT","lever":"5","mgnMode":"isolated"})",
               "eCnnCgWLjlQ9XnpUkrcny3qNq3WW/81KNrDr/XR6Xv8="}),
    [](const ::testing::TestParamInfo<Vector>& c) { return std::string(c.param.name); });

TEST(OkxTimestamp, IsoUtcWithTruncatedMilliseconds) {
  using namespace std::chrono;
  const system_clock::time_point t{milliseconds(1607418537715)};
  EXPECT_EQ(korvane::okx_timestamp(t), "2020-12-08T09:08:57.715Z");
  EXPECT_EQ(korvane::okx_timestamp(t + microseconds(999)), "2020-12-08T09:08:57.715Z");
  EXPECT_EQ(korvane::okx_timestamp(system_clock::time_point{}), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(korvane::okx_timestamp(system_clock::time_point{milliseconds(951782400000)}),
            "2000-02-29T00:00:00.000Z");
}

TEST(OkxPrehash, ConcatenatesTheFourParts) {
  EXPECT_EQ(korvane::okx_prehash("2020-12-08T09:08:57.715Z", "GET", "/api/v5/account/balance?ccy=BTC",
                                 ""),
            "2020-12-08T09:08:57.715ZGET/api/v5/account/balance?ccy=BTC");
}

TEST(OkxQuery, PercentEncodesValues) {
  EXPECT_EQ(korvane::okx_query({{"instId", "BTC-USDT-SWAP"}, {"bar", "1H"}, {"limit", "200"}}),
            "instId=BTC-USDT-SWAP&bar=1H&limit=200");
  EXPECT_EQ(korvane::okx_query({{"instId", "A B/C&D=E+F"}}), "instId=A%20B%2FC%26D%3DE%2BF");
  EXPECT_EQ(korvane::okx_query({{"x", "\xE4\xB8\xAD"}}), "x=%E4%B8%AD");
}

TEST(OkxBaseUrl, DefaultIsTheGlobalSite) {
  EXPECT_EQ(korvane::default_okx_base_url(), "https://www.okx.com");
}

// ---- the operations on the wire -----------------------------------------------------------------

struct Operation {
  const char* name;
  std::function<json(OkxRestClient&)> call;
  const char* method;
  const char* target;
  const char* body;
  const char* reply_fixture;  // a file under tests/data/okx, or the reply itself
};

void PrintTo(const Operation& op, std::ostream* os) { *os << op.name; }

class Operations : public ::testing::TestWithParam<Operation> {};

constexpr const char* kFundingReply =
    R"({"code":"0","msg":"","data":[{"fundingRate":"0.0001","formulaType":"noRate",)"
    R"("fundingTime":"1703174400000","instId":"BTC-USDT-SWAP","instType":"SWAP",)"
    R"("method":"current_period","realizedRate":"0.00009"}]})";

TEST_P(Operations, SendSignedRequestAndReturnTheWholeReply) {
  const Operation& op = GetParam();
  LoopbackHttpServer server;
  const std::string reply_text = op.reply_fixture;
  const std::string body = reply_text.front() == '{' ? reply_text : fixture(reply_text);
  server.queue(reply(body));
  OkxRestClient client = make_client(server);

  const long long before = now_ms();
  const json result = op.call(client);
  const long long after = now_ms();

  EXPECT_EQ(result, json::parse(body));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const HttpRequest& r = requests[0];
  EXPECT_EQ(r.method, op.method);
  EXPECT_EQ(r.target, op.target);
  EXPECT_EQ(r.body, op.body);
  expect_signed(r);
  const long long ts = parse_timestamp_ms(r.header("OK-ACCESS-TIMESTAMP"));
  EXPECT_GE(ts, before - 1);
  EXPECT_LE(ts, after + 1);
  // The secret key itself never travels.
  for (const auto& [name, value] : r.headers) EXPECT_EQ(value.find(kSecret), std::string::npos);
  EXPECT_EQ(r.body.find(kSecret), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Okx, Operations,
    ::testing::Values(
        Operation{"set_leverage",
                  [](OkxRestClient& c) { return c.set_leverage("BTC-USDT-SWAP", 5, "cross"); },
                  "POST", "/api/v5/account/set-leverage",
                  R"({"instId":"BTC-USDT-SWAP","lever":"5","mgnMode":"cross"})",
                  "account_set_leverage.json"},
        Operation{"max_size",
                  [](OkxRestClient& c) { return c.get_max_size("BTC-USDT-SWAP", "cross", "USDT"); },
                  "GET", "/api/v5/account/max-size?instId=BTC-USDT-SWAP&tdMode=cross&ccy=USDT", "",
                  "account_max_size.json"},
        Operation{"positions",
                  [](OkxRestClient& c) { return c.get_positions("SWAP", "BTC-USDT-SWAP"); }, "GET",
                  "/api/v5/account/positions?instType=SWAP&instId=BTC-USDT-SWAP", "",
                  "account_positions.json"},
        Operation{"all_positions", [](OkxRestClient& c) { return c.get_positions("SWAP", ""); },
                  "GET", "/api/v5/account/positions?instType=SWAP", "", "account_positions.json"},
        Operation{"candles",
                  [](OkxRestClient& c) { return c.get_candles("BTC-USDT-SWAP", "1H", 200); },
                  "GET", "/api/v5/market/candles?instId=BTC-USDT-SWAP&bar=1H&limit=200", "",
                  "market_candles_btc_usdt_swap_1m.json"},
        Operation{"order",
                  [](OkxRestClient& c) {
                    return c.place_order(OrderRequest{"BTC-USDT-SWAP", "cross", "L1s3k9",
                                                      "7f0a93c6e1d4WXYZ", "long", "buy", "market",
                                                      "1.0"});
                  },
                  "POST", "/api/v5/trade/order",
                  R"({"instId":"BTC-USDT-SWAP","tdMode":"cross","clOrdId":"L1s3k9",)"
                  R"("tag":"7f0a93c6e1d4WXYZ","posSide":"long","side":"buy","ordType":"market",)"
                  R"("sz":"1.0"})",
                  "trade_order.json"},
        Operation{"algo_order_with_id",
                  [](OkxRestClient& c) {
                    return c.place_algo_order(AlgoOrderRequest{
                        "BTC-USDT-SWAP", "cross", "7f0a93c6e1d4WXYZ", "T1s3k9", "long", "sell",
                        "conditional", "13.0", "99.688", "-1"});
                  },
                  "POST", "/api/v5/trade/order-algo",
                  R"({"instId":"BTC-USDT-SWAP","tdMode":"cross","tag":"7f0a93c6e1d4WXYZ",)"
                  R"("algoClOrdId":"T1s3k9","posSide":"long","side":"sell","ordType":"conditional",)"
                  R"("sz":"13.0","tpTriggerPx":"99.688","tpOrdPx":"-1"})",
                  "trade_order_algo.json"},
        Operation{"algo_order",
                  [](OkxRestClient& c) {
                    return c.place_algo_order(AlgoOrderRequest{
                        "BTC-USDT-SWAP", "cross", "7f0a93c6e1d4WXYZ", "", "long", "sell",
                        "conditional", "13.0", "37620.567", "-1"});
                  },
                  "POST", "/api/v5/trade/order-algo",
                  R"({"instId":"BTC-USDT-SWAP","tdMode":"cross","tag":"7f0a93c6e1d4WXYZ",)"
                  R"("posSide":"long","side":"sell","ordType":"conditional","sz":"13.0",)"
                  R"("tpTriggerPx":"37620.567","tpOrdPx":"-1"})",
                  "trade_order_algo.json"},
        Operation{"balance", [](OkxRestClient& c) { return c.get_balance("USDT"); }, "GET",
                  "/api/v5/account/balance?ccy=USDT", "", "account_balance.json"},
        Operation{"positions_history",
                  [](OkxRestClient& c) { return c.get_positions_history("SWAP", "ETH-USDT-SWAP"); },
                  "GET", "/api/v5/account/positions-history?instType=SWAP&instId=ETH-USDT-SWAP", "",
                  "account_positions_history.json"},
        Operation{"instruments",
                  [](OkxRestClient& c) { return c.get_instruments("SWAP", "BTC-USDT-SWAP"); },
                  "GET", "/api/v5/public/instruments?instType=SWAP&instId=BTC-USDT-SWAP", "",
                  R"({"code":"0","msg":"","data":[{"instType":"SWAP","instId":"BTC-USDT-SWAP",)"
                  R"("ctVal":"0.01","ctValCcy":"BTC","lotSz":"0.01","minSz":"0.01","tickSz":"0.1",)"
                  R"("state":"live"}]})"},
        Operation{"order_lookup",
                  [](OkxRestClient& c) { return c.get_order("BTC-USDT-SWAP", "L1s3k9"); }, "GET",
                  "/api/v5/trade/order?instId=BTC-USDT-SWAP&clOrdId=L1s3k9", "",
                  R"({"code":"51603","msg":"Order does not exist","data":[]})"},
        Operation{"algo_lookup", [](OkxRestClient& c) { return c.get_algo_order("T1s3k9"); },
                  "GET", "/api/v5/trade/order-algo?algoClOrdId=T1s3k9", "",
                  R"({"code":"0","msg":"","data":[{"algoClOrdId":"T1s3k9","state":"live"}]})"},
        Operation{"history_candles",
                  [](OkxRestClient& c) {
                    return c.get_history_candles("BTC-USDT-SWAP", "1m", "1747094040000", 100);
                  },
                  "GET",
                  "/api/v5/market/history-candles?instId=BTC-USDT-SWAP&bar=1m&after=1747094040000"
                  "&limit=100",
                  "", "market_candles_btc_usdt_swap_1m.json"},
        Operation{"history_candles_newest",
                  [](OkxRestClient& c) {
                    return c.get_history_candles("BTC-USDT-SWAP", "1m", "", 100);
                  },
                  "GET", "/api/v5/market/history-candles?instId=BTC-USDT-SWAP&bar=1m&limit=100",
                  "", "market_candles_btc_usdt_swap_1m.json"},
        Operation{"funding_rate_history",
                  [](OkxRestClient& c) {
                    return c.get_funding_rate_history("BTC-USDT-SWAP", "1703203200000", 100);
                  },
                  "GET",
                  "/api/v5/public/funding-rate-history?instId=BTC-USDT-SWAP&after=1703203200000"
                  "&limit=100",
                  "", kFundingReply},
        Operation{"funding_rate_history_newest",
                  [](OkxRestClient& c) {
                    return c.get_funding_rate_history("ETH-USDT-SWAP", "", 400);
                  },
                  "GET", "/api/v5/public/funding-rate-history?instId=ETH-USDT-SWAP&limit=400", "",
                  kFundingReply}),
    [](const ::testing::TestParamInfo<Operation>& tc) { return std::string(tc.param.name); });

TEST(OkxRestClient, SignsTheQueryAsEncoded) {
  LoopbackHttpServer server;
  OkxRestClient client = make_client(server);
  client.get_positions("SWAP", "ODD ID/1");
  const auto r = server.requests().at(0);
  EXPECT_EQ(r.target, "/api/v5/account/positions?instType=SWAP&instId=ODD%20ID%2F1");
  expect_signed(r);
}

TEST(OkxRestClient, TrailingSlashOfTheBaseUrlIsDropped) {
  LoopbackHttpServer server;
  OkxRestClient client(kKey, kSecret, kPassphrase, server.base_url() + "/");
  client.get_balance("USDT");
  EXPECT_EQ(server.requests().at(0).target, "/api/v5/account/balance?ccy=USDT");
  EXPECT_EQ(client.base_url(), server.base_url());
}

// ---- connections --------------------------------------------------------------------------------

TEST(OkxRestClient, ReusesOneConnectionForSeveralRequests) {
  LoopbackHttpServer server;
  OkxRestClient client = make_client(server);
  client.get_balance("USDT");
  client.get_positions("SWAP", "BTC-USDT-SWAP");
  client.set_leverage("BTC-USDT-SWAP", 3, "cross");
  client.get_candles("BTC-USDT-SWAP", "1m", 200);
  client.get_max_size("BTC-USDT-SWAP", "cross", "USDT");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 5u);
  for (const auto& r : requests) EXPECT_EQ(r.connection, 1);
  EXPECT_EQ(server.connections_accepted(), 1);
}

TEST(OkxRestClient, FreshConnectionOptionOpensOnePerRequest) {
  LoopbackHttpServer server;
  OkxClientOptions options;
  options.reuse_connections = false;
  OkxRestClient client = make_client(server, options);
  for (int i = 0; i < 3; ++i) client.get_balance("USDT");
  EXPECT_EQ(server.connections_accepted(), 3);
}

TEST(OkxRestClient, ReconnectsAfterTheServerClosed) {
  LoopbackHttpServer server;
  HttpResponse closing;
  closing.close = true;
  server.queue(closing);
  OkxRestClient client = make_client(server);
  client.get_balance("USDT");
  client.get_balance("USDT");
  EXPECT_EQ(server.connections_accepted(), 2);
}

TEST(OkxRestClient, TwoThreadsAtOnce) {
  LoopbackHttpServer server;
  server.on([](const HttpRequest& r) {
    HttpResponse out;
    out.delay = 2ms;  // make the two threads' requests overlap
    out.body = json{{"code", "0"}, {"msg", ""}, {"data", json::array({{{"echo", r.target}}})}}.dump();
    return out;
  });
  OkxRestClient client = make_client(server);
  std::atomic<int> wrong{0};
  auto worker = [&](const std::string& ccy) {
    for (int i = 0; i < 25; ++i) {
      const json r = client.get_balance(ccy);
      if (r["data"][0]["echo"] != "/api/v5/account/balance?ccy=" + ccy) ++wrong;
    }
  };
  std::thread a(worker, "USDT");
  std::thread b(worker, "BTC");
  a.join();
  b.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(server.request_count(), 50u);
  EXPECT_LE(server.connections_accepted(), 2);  // one kept connection per concurrent caller
  for (const auto& r : server.requests()) expect_signed(r);
}

// ---- failures -----------------------------------------------------------------------------------

void expect_no_secret(const std::string& text) {
  EXPECT_EQ(text.find(kKey), std::string::npos) << text;
  EXPECT_EQ(text.find(kSecret), std::string::npos) << text;
  EXPECT_EQ(text.find(kPassphrase), std::string::npos) << text;
}

template <typename F>
std::string failure_text(F&& call) {
  try {
    call();
  } catch (const ExchangeError& e) {
    return e.what();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "not an ExchangeError: " << e.what();
    return "";
  }
  ADD_FAILURE() << "no ExchangeError";
  return "";
}

TEST(OkxRestClientFailure, TimeOutIsAnExchangeError) {
  LoopbackHttpServer server;
  HttpResponse slow;
  slow.delay = 5s;
  server.queue(slow);
  OkxClientOptions options;
  options.request_timeout = 200ms;
  OkxRestClient client = make_client(server, options);
  const auto t0 = std::chrono::steady_clock::now();
  const std::string text = failure_text([&] { client.get_balance("USDT"); });
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_NE(text.find("Timeout"), std::string::npos) << text;
  EXPECT_NE(text.find("/api/v5/account/balance"), std::string::npos) << text;
  expect_no_secret(text);
}

// A listener whose accept queue is full and never drained: the handshake never completes, so only
// the connect time-out can end the request. Winsock refuses such a connection instead.
#if !defined(_WIN32)
TEST(OkxRestClientFailure, ConnectTimeOutEndsAHandshakeThatNeverCompletes) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(fd);
  }
  OkxClientOptions options;
  options.connect_timeout = 200ms;
  OkxRestClient client(kKey, kSecret, kPassphrase,
                       "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)), options);
  const auto t0 = std::chrono::steady_clock::now();
  std::string text;
  try {
    client.get_balance("USDT");
    ADD_FAILURE() << "no ExchangeError";
  } catch (const ExchangeError& e) {
    text = e.what();
    EXPECT_EQ(e.kind(), ExchangeError::Kind::not_sent) << text;  // no connection, no request
  }
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, 150ms);
  EXPECT_LT(took, 2s);  // the request time-out (10 s) did not end it
  EXPECT_NE(text.find("/api/v5/account/balance"), std::string::npos) << text;
  for (int fd : fillers) ::close(fd);
  ::close(listener);
}
#endif

TEST(OkxRestClientFailure, RefusedConnectionIsAnExchangeError) {
  OkxRestClient client(kKey, kSecret, kPassphrase,
                       "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::unused_port()));
  const std::string text = failure_text([&] { client.get_positions("SWAP", "BTC-USDT-SWAP"); });
  EXPECT_NE(text.find("connect"), std::string::npos) << text;
  expect_no_secret(text);
}

TEST(OkxRestClientFailure, HtmlBadGatewayIsAnExchangeError) {
  LoopbackHttpServer server;
  HttpResponse bad = reply("<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n</html>", 502);
  bad.content_type = "text/html";
  server.queue(bad);
  OkxRestClient client = make_client(server);
  const std::string text = failure_text([&] { client.get_balance("USDT"); });
  EXPECT_NE(text.find("HTTP 502: <html>  <head><title>502 Bad Gateway</title>"), std::string::npos)
      << text;
}

TEST(OkxRestClientFailure, TruncatedBodyIsAnExchangeError) {
  LoopbackHttpServer server;
  HttpResponse cut = reply(fixture("account_balance.json"));
  cut.truncate_after = 20;
  server.queue(cut);
  OkxRestClient client = make_client(server);
  const std::string text = failure_text([&] { client.get_balance("USDT"); });
  EXPECT_NE(text.find("partial"), std::string::npos) << text;
}

TEST(OkxRestClientFailure, EmptyOrNonObjectBodyIsAnExchangeError) {
  LoopbackHttpServer server;
  server.queue(reply(""));
  server.queue(reply("[1,2]"));
  OkxRestClient client = make_client(server);
  EXPECT_NE(failure_text([&] { client.get_balance("USDT"); }).find("HTTP 200: (empty body)"),
            std::string::npos);
  EXPECT_NE(failure_text([&] { client.get_balance("USDT"); }).find("HTTP 200: [1,2]"),
            std::string::npos);
}

TEST(OkxRestClientFailure, LongBodyIsShownByItsStartOnly) {
  LoopbackHttpServer server;
  server.queue(reply(std::string(5000, 'x'), 503));
  OkxRestClient client = make_client(server);
  const std::string text = failure_text([&] { client.get_balance("USDT"); });
  EXPECT_NE(text.find("HTTP 503: xxxx"), std::string::npos);
  EXPECT_LT(text.size(), 400u);
}

TEST(OkxRestClientFailure, CredentialsNeverAppearInAFailureText) {
  LoopbackHttpServer server;
  // A proxy error page that echoes the request headers.
  server.on([](const HttpRequest& r) {
    std::string page = "<pre>";
    for (const auto& [name, value] : r.headers) page += name + ": " + value + "\n";
    return reply(page + kSecret + "</pre>", 502);
  });
  OkxRestClient client = make_client(server);
  const std::string text = failure_text([&] { client.get_balance("USDT"); });
  EXPECT_NE(text.find("HTTP 502"), std::string::npos);
  expect_no_secret(text);
}

// ---- what a failure says about the request ------------------------------------------------------

enum class Target { loopback, closed_port, tls_to_plain_server };

struct TransportCase {
  const char* name;
  Target target;
  std::function<void(LoopbackHttpServer&)> script;
  std::function<json(OkxRestClient&)> call;
  ExchangeError::Kind kind;
  std::size_t max_reply_bytes = korvane::kOkxMaxReplyBytes;
};

void PrintTo(const TransportCase& c, std::ostream* os) { *os << c.name; }

class TransportFailure : public ::testing::TestWithParam<TransportCase> {};

TEST_P(TransportFailure, ThrowsTheKindThatSaysWhetherTheRequestCanHaveArrived) {
  const TransportCase& c = GetParam();
  LoopbackHttpServer server;
  if (c.script) c.script(server);
  std::string base = server.base_url();
  if (c.target == Target::closed_port)
    base = "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::unused_port());
  if (c.target == Target::tls_to_plain_server) base.replace(0, 4, "https");
  korvane::testing::FakePacingClock clock;  // the rate back-off costs no real time
  OkxClientOptions options;
  options.clock = clock.pacing();
  options.connect_timeout = 300ms;
  options.request_timeout = 300ms;
  options.max_reply_bytes = c.max_reply_bytes;
  OkxRestClient client(kKey, kSecret, kPassphrase, base, options);
  try {
    c.call(client);
    ADD_FAILURE() << "no ExchangeError";
  } catch (const ExchangeError& e) {
    EXPECT_EQ(e.kind(), c.kind) << e.what();
    expect_no_secret(e.what());
  }
}

HttpResponse dropped() {
  HttpResponse r;
  r.drop = true;
  return r;
}

HttpResponse stalled() {
  HttpResponse r;
  r.delay = 3s;  // past the client's time-out; the server's stop cuts it short
  return r;
}

HttpResponse text_page(int status, std::string body) {
  HttpResponse r = reply(std::move(body), status);
  r.content_type = "text/html";
  return r;
}

json balance(OkxRestClient& c) { return c.get_balance("USDT"); }
json order(OkxRestClient& c) { return c.place_order(kOrder); }

INSTANTIATE_TEST_SUITE_P(
    Okx, TransportFailure,
    ::testing::Values(
        TransportCase{"closed_port", Target::closed_port, nullptr, balance,
                      ExchangeError::Kind::not_sent},
        TransportCase{"closed_port_order", Target::closed_port, nullptr, order,
                      ExchangeError::Kind::not_sent},
        TransportCase{"tls_handshake_fails", Target::tls_to_plain_server, nullptr, order,
                      ExchangeError::Kind::not_sent},
        TransportCase{"read_then_closed", Target::loopback,
                      [](LoopbackHttpServer& s) { s.queue(dropped()); }, balance,
                      ExchangeError::Kind::no_reply},
        TransportCase{"order_read_then_closed", Target::loopback,
                      [](LoopbackHttpServer& s) { s.queue(dropped()); }, order,
                      ExchangeError::Kind::no_reply},
        TransportCase{"stalled_past_the_time_out", Target::loopback,
                      [](LoopbackHttpServer& s) { s.queue(stalled()); }, balance,
                      ExchangeError::Kind::no_reply},
        TransportCase{"order_stalled_past_the_time_out", Target::loopback,
                      [](LoopbackHttpServer& s) { s.queue(stalled()); }, order,
                      ExchangeError::Kind::no_reply},
        TransportCase{"cut_mid_reply", Target::loopback,
                      [](LoopbackHttpServer& s) {
                        HttpResponse cut = reply(fixture("trade_order.json"));
                        cut.truncate_after = 20;
                        s.queue(cut);
                      },
                      order, ExchangeError::Kind::no_reply},
        TransportCase{"reply_over_the_cap", Target::loopback,
                      [](LoopbackHttpServer& s) { s.queue(reply(fixture("trade_order.json"))); },
                      order, ExchangeError::Kind::no_reply, 32},
        TransportCase{"html_page", Target::loopback,
                      [](LoopbackHttpServer& s) { s.queue(text_page(502, "<html>bad</html>")); },
                      order, ExchangeError::Kind::unreadable_reply},
        TransportCase{"json_list", Target::loopback,
                      [](LoopbackHttpServer& s) { s.queue(reply("[1,2]")); }, balance,
                      ExchangeError::Kind::unreadable_reply},
        TransportCase{"nested_too_deep", Target::loopback,
                      [](LoopbackHttpServer& s) {
                        s.queue(reply(R"({"code":"0","data":)" + std::string(200, '[') +
                                      std::string(200, ']') + "}"));
                      },
                      balance, ExchangeError::Kind::unreadable_reply},
        TransportCase{"order_refused_by_a_429_page", Target::loopback,
                      [](LoopbackHttpServer& s) { s.queue(text_page(429, "Too Many Requests")); },
                      order, ExchangeError::Kind::rate_refused},
        TransportCase{"429_page_past_the_retries", Target::loopback,
                      [](LoopbackHttpServer& s) {
                        s.on([](const HttpRequest&) { return text_page(429, "slow down"); });
                      },
                      balance, ExchangeError::Kind::rate_refused},
        TransportCase{"50011_past_the_retries", Target::loopback,
                      [](LoopbackHttpServer& s) {
                        s.on([](const HttpRequest&) {
                          return reply(fixture("error_too_many_requests.json"), 200);
                        });
                      },
                      balance, ExchangeError::Kind::rate_refused}),
    [](const ::testing::TestParamInfo<TransportCase>& c) { return std::string(c.param.name); });

// ---- replies with error statuses ----------------------------------------------------------------

TEST(OkxRestClient, JsonBodyIsAReplyWhateverTheStatus) {
  LoopbackHttpServer server;
  server.queue(reply(fixture("error_invalid_sign.json"), 401));
  server.queue(reply(fixture("error_too_many_requests.json"), 429));
  server.queue(reply(fixture("trade_order_all_failed.json"), 200));
  OkxRestClient client = make_client(server);
  EXPECT_EQ(client.get_balance("USDT"), json::parse(fixture("error_invalid_sign.json")));
  const OrderRequest order{"BTC-USDT-SWAP", "cross", "", "7f0a93c6e1d4WXYZ", "long", "buy",
                           "market", "1.0"};
  EXPECT_EQ(client.place_order(order), json::parse(fixture("error_too_many_requests.json")));
  EXPECT_EQ(client.place_order(order), json::parse(fixture("trade_order_all_failed.json")));
  EXPECT_EQ(server.request_count(), 3u);  // no resend of any of them
}

TEST(OkxRestClient, AcceptsAGzipBody) {
  static const unsigned char kGzip[] = {
      0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0xab, 0x56, 0x4a, 0xce, 0x4f, 0x49,
      0x55, 0xb2, 0x52, 0x32, 0x50, 0xd2, 0x51, 0xca, 0x2d, 0x4e, 0x07, 0xb2, 0x80, 0x8c, 0x94, 0xc4,
      0x92, 0x44, 0x25, 0xab, 0xe8, 0x6a, 0xa5, 0x92, 0xfc, 0x92, 0xc4, 0x1c, 0xd7, 0x42, 0xa0, 0xa8,
      0xa1, 0x9e, 0xa9, 0x52, 0x6d, 0x6c, 0x2d, 0x00, 0x1e, 0x98, 0x21, 0x06, 0x30, 0x00, 0x00, 0x00};
  LoopbackHttpServer server;
  HttpResponse zipped = reply(std::string(reinterpret_cast<const char*>(kGzip), sizeof kGzip));
  zipped.headers.push_back({"Content-Encoding", "gzip"});
  server.queue(zipped);
  OkxRestClient client = make_client(server);
  EXPECT_EQ(client.get_balance("USDT"),
            json::parse(R"({"code":"0","msg":"","data":[{"totalEq":"1.5"}]})"));
}

// ---- clock drift --------------------------------------------------------------------------------

HttpResponse server_time(long long ms) {
  return reply(R"({"code":"0","msg":"","data":[{"ts":")" + std::to_string(ms) + R"("}]})");
}

TEST(OkxRestClientClock, TimestampExpiredResyncsAndResendsOnceFreshlySigned) {
  LoopbackHttpServer server;
  const long long kAhead = 3600 * 1000;  // the server's clock is an hour ahead of ours
  server.queue(reply(fixture("error_timestamp_expired.json"), 401));
  server.queue(server_time(now_ms() + kAhead));
  server.queue(reply(fixture("trade_order.json")));
  OkxRestClient client = make_client(server);

  const OrderRequest order{"BTC-USDT-SWAP", "cross", "", "7f0a93c6e1d4WXYZ", "long", "buy",
                           "market", "1.0"};
  EXPECT_EQ(client.place_order(order), json::parse(fixture("trade_order.json")));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  const HttpRequest& first = requests[0];
  const HttpRequest& time = requests[1];
  const HttpRequest& again = requests[2];
  EXPECT_EQ(time.method, "GET");
  EXPECT_EQ(time.target, "/api/v5/public/time");
  EXPECT_FALSE(time.has_header("OK-ACCESS-SIGN"));  // public: nothing to sign
  EXPECT_EQ(again.method, first.method);
  EXPECT_EQ(again.target, first.target);
  EXPECT_EQ(again.body, first.body);
  expect_signed(again);
  EXPECT_NE(again.header("OK-ACCESS-SIGN"), first.header("OK-ACCESS-SIGN"));
  const long long resent_ts = parse_timestamp_ms(again.header("OK-ACCESS-TIMESTAMP"));
  EXPECT_NEAR(static_cast<double>(resent_ts), static_cast<double>(now_ms() + kAhead), 5000.0);
  EXPECT_NEAR(static_cast<double>(client.clock_offset().count()), static_cast<double>(kAhead), 5000.0);

  // The offset is kept for later requests, which need no resync.
  client.get_balance("USDT");
  requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  const long long later_ts = parse_timestamp_ms(requests[3].header("OK-ACCESS-TIMESTAMP"));
  EXPECT_NEAR(static_cast<double>(later_ts), static_cast<double>(now_ms() + kAhead), 5000.0);
  expect_signed(requests[3]);
}

TEST(OkxRestClientClock, ResendsOnlyOnce) {
  LoopbackHttpServer server;
  server.queue(reply(fixture("error_timestamp_expired.json"), 401));
  server.queue(server_time(now_ms()));
  server.queue(reply(fixture("error_timestamp_expired.json"), 401));
  OkxRestClient client = make_client(server);
  EXPECT_EQ(client.get_balance("USDT"), json::parse(fixture("error_timestamp_expired.json")));
  EXPECT_EQ(server.request_count(), 3u);
}

TEST(OkxRestClientClock, FailedResyncKeepsTheRefusal) {
  LoopbackHttpServer server;
  server.queue(reply(fixture("error_timestamp_expired.json"), 401));
  server.queue(reply("<html>oops</html>", 502));
  OkxRestClient client = make_client(server);
  EXPECT_EQ(client.get_balance("USDT"), json::parse(fixture("error_timestamp_expired.json")));
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_EQ(client.clock_offset().count(), 0);
}

// ---- orders are sent once -----------------------------------------------------------------------


struct OrderCase {
  const char* name;
  std::function<json(OkxRestClient&)> place;
  const char* path;
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class OrderDelivery : public ::testing::TestWithParam<OrderCase> {};

TEST_P(OrderDelivery, TravelsOnAConnectionOfItsOwn) {
  LoopbackHttpServer server;
  OkxRestClient client = make_client(server);
  client.get_balance("USDT");
  GetParam().place(client);
  client.get_balance("USDT");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].target, GetParam().path);
  EXPECT_EQ(requests[0].connection, requests[2].connection);  // the kept one
  EXPECT_NE(requests[1].connection, requests[0].connection);
  EXPECT_EQ(server.connections_accepted(), 2);
}

// A server that reads the order and closes without a reply: on a kept connection libcurl would
// send it again by itself.
TEST_P(OrderDelivery, DroppedAfterBeingReadReachesTheServerOnce) {
  LoopbackHttpServer server;
  OkxRestClient client = make_client(server);
  client.get_balance("USDT");  // leaves a kept connection behind
  HttpResponse drop;
  drop.drop = true;
  server.queue(drop);
  const std::string text = failure_text([&] { GetParam().place(client); });
  EXPECT_NE(text.find(GetParam().path), std::string::npos) << text;
  std::size_t posts = 0;
  for (const auto& r : server.requests()) posts += r.method == "POST" ? 1u : 0u;
  EXPECT_EQ(posts, 1u);
  EXPECT_NO_THROW(client.get_balance("USDT"));  // and the client goes on
}

INSTANTIATE_TEST_SUITE_P(
    Okx, OrderDelivery,
    ::testing::Values(
        OrderCase{"market", [](OkxRestClient& c) { return c.place_order(kOrder); },
                  "/api/v5/trade/order"},
        OrderCase{"conditional", [](OkxRestClient& c) { return c.place_algo_order(kAlgoOrder); },
                  "/api/v5/trade/order-algo"}),
    [](const ::testing::TestParamInfo<OrderCase>& c) { return std::string(c.param.name); });

// ---- public data without a key, and the demo environment ----------------------------------------

class PublicData : public ::testing::TestWithParam<Operation> {};

TEST_P(PublicData, EmptyCredentialSendsNoAccessHeaders) {
  LoopbackHttpServer server;
  OkxRestClient client("", "", "", server.base_url());
  GetParam().call(client);
  const auto r = server.requests().at(0);
  EXPECT_EQ(r.target, GetParam().target);
  for (const auto& [name, value] : r.headers) EXPECT_NE(name.rfind("ok-access-", 0), 0u) << name;
  EXPECT_EQ(r.header("Content-Type"), "application/json");
}

INSTANTIATE_TEST_SUITE_P(
    Okx, PublicData,
    ::testing::Values(
        Operation{"history_candles",
                  [](OkxRestClient& c) {
                    return c.get_history_candles("BTC-USDT-SWAP", "1m", "", 100);
                  },
                  "GET", "/api/v5/market/history-candles?instId=BTC-USDT-SWAP&bar=1m&limit=100",
                  "", ""},
        Operation{"funding_rate_history",
                  [](OkxRestClient& c) {
                    return c.get_funding_rate_history("BTC-USDT-SWAP", "", 100);
                  },
                  "GET", "/api/v5/public/funding-rate-history?instId=BTC-USDT-SWAP&limit=100", "",
                  ""}),
    [](const ::testing::TestParamInfo<Operation>& tc) { return std::string(tc.param.name); });

class Environment : public ::testing::TestWithParam<bool> {};

// Every kind of request: a signed GET, an order refused for its timestamp, the clock resync and
// the order's resend, a public GET.
TEST_P(Environment, DemoHeaderOnEveryRequestExactlyInDemo) {
  const bool demo = GetParam();
  LoopbackHttpServer server;
  server.queue(reply(fixture("account_balance.json")));
  server.queue(reply(fixture("error_timestamp_expired.json"), 401));
  server.queue(server_time(now_ms()));
  server.queue(reply(fixture("trade_order.json")));
  OkxClientOptions options;
  options.demo = demo;
  OkxRestClient client = make_client(server, options);
  client.get_balance("USDT");
  client.place_order(kOrder);
  client.get_instruments("SWAP", "BTC-USDT-SWAP");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[2].target, "/api/v5/public/time");
  for (const auto& r : requests) {
    if (demo)
      EXPECT_EQ(r.header("x-simulated-trading"), "1") << r.target;
    else
      EXPECT_FALSE(r.has_header("x-simulated-trading")) << r.target;
  }
}

INSTANTIATE_TEST_SUITE_P(Okx, Environment, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& c) {
                           return std::string(c.param ? "demo" : "live");
                         });

}  // namespace
