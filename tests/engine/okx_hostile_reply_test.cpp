// The client against a server that misbehaves: deep nesting, endless and trickling bodies,
// replies that echo the credential, absurd clocks, and a program that exits mid-request.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/wait.h>
#endif

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "fake_pacing_clock.h"
#include "loopback_http_server.h"
#include "korvane/engine/okx_reply.h"
#include "korvane/engine/okx_rest_client.h"

namespace {

using korvane::ExchangeError;
using korvane::OkxClientOptions;
using korvane::OkxRestClient;
using korvane::testing::FakePacingClock;
using korvane::testing::HttpRequest;
using korvane::testing::HttpResponse;
using korvane::testing::LoopbackHttpServer;
using nlohmann::json;
using namespace std::chrono_literals;

// Characters that JSON and percent-encoding both change.
const std::string kKey = "k3y-6a1c/4f+e9";
const std::string kSecret = "S3cr\"et\\B0D9/x";
const std::string kPassphrase = "Pa ss/w0rd!";

struct Fixture {
  FakePacingClock clock;
  LoopbackHttpServer server;
  std::vector<std::string> notices;

  OkxRestClient client(OkxClientOptions options = {}) {
    options.clock = clock.pacing();
    options.notice = [this](const std::string& line) { notices.push_back(line); };
    return OkxRestClient(kKey, kSecret, kPassphrase, server.base_url(), std::move(options));
  }
};

HttpResponse reply(std::string body, int status = 200) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

std::string failure_text(const std::function<void()>& call) {
  try {
    call();
  } catch (const ExchangeError& e) {
    return e.what();
  }
  ADD_FAILURE() << "no ExchangeError";
  return "";
}

std::string percent_encoded(const std::string& text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// No secret in any form the text could carry it.
void expect_no_secret(const std::string& text) {
  for (const std::string& secret : {kKey, kSecret, kPassphrase}) {
    const std::string escaped = json(secret).dump();
    for (const std::string& form :
         {secret, escaped.substr(1, escaped.size() - 2), percent_encoded(secret)})
      EXPECT_EQ(text.find(form), std::string::npos) << form << " in " << text;
  }
}

void expect_no_secret_in(const json& value) {
  if (value.is_string()) {
    expect_no_secret(value.get<std::string>());
  } else if (value.is_structured()) {
    for (const auto& [key, item] : value.items()) {
      expect_no_secret(key);
      expect_no_secret_in(item);
    }
  }
}

bool ok_reply(OkxRestClient& client) {
  try {
    return client.get_balance("USDT").value("code", "") == "0";
  } catch (const ExchangeError&) {
    return false;
  }
}

// ---- bounded replies ----------------------------------------------------------------------------

struct Hostile {
  const char* name;
  std::function<HttpResponse()> response;
  OkxClientOptions options;
  const char* failure;  // part of the failure text
};

void PrintTo(const Hostile& h, std::ostream* os) { *os << h.name; }

class HostileReply : public ::testing::TestWithParam<Hostile> {};

// Each ends in a failure within the time-out, and the same client's next request succeeds on a
// handle that is not the broken one.
TEST_P(HostileReply, FailsClearlyAndTheNextRequestSucceeds) {
  Fixture f;
  f.server.queue(GetParam().response());
  OkxRestClient client = f.client(GetParam().options);
  const auto t0 = std::chrono::steady_clock::now();
  const std::string text = failure_text([&] { client.get_candles("BTC-USDT-SWAP", "1m", 200); });
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  EXPECT_NE(text.find(GetParam().failure), std::string::npos) << text;
  EXPECT_NE(text.find("/api/v5/market/candles"), std::string::npos) << text;
  EXPECT_TRUE(ok_reply(client));
}

OkxClientOptions short_timeout() {
  OkxClientOptions o;
  o.request_timeout = 300ms;
  return o;
}

INSTANTIATE_TEST_SUITE_P(
    Okx, HostileReply,
    ::testing::Values(
        Hostile{"deep_array", [] { return reply(std::string(100000, '[')); }, {},
                "nested deeper than 64 levels"},
        Hostile{"deep_inside_a_reply",
                [] {
                  return reply(R"({"code":"0","msg":"","data":)" + std::string(100000, '[') +
                               std::string(100000, ']') + "}");
                },
                {}, "nested deeper than 64 levels"},
        Hostile{"endless_body",
                [] {
                  HttpResponse r = reply("");
                  r.filler_bytes = std::size_t{1} << 40;
                  return r;
                },
                {}, "reply larger than 16 MiB"},
        Hostile{"trickling_body",
                [] {
                  HttpResponse r = reply(std::string(1000, ' ') + R"({"code":"0"})");
                  r.trickle_every = 10ms;
                  return r;
                },
                short_timeout(), "Timeout"}),
    [](const ::testing::TestParamInfo<Hostile>& c) { return std::string(c.param.name); });

// ---- a "code" or "msg" that is not text ---------------------------------------------------------

struct OddEnvelope {
  const char* name;
  const char* body;
  const char* code;  // as every reader takes it
  const char* msg;
};

void PrintTo(const OddEnvelope& c, std::ostream* os) { *os << c.name; }

class OddEnvelopeReply : public ::testing::TestWithParam<OddEnvelope> {};

// The engine's checks and the client's own lines read a reply alike. A code that is there but is
// not text reads as its JSON, never as absent: the engine takes an absent code for no refusal, so
// a 0.0 read as absent would pass where "0.0" is refused.
TEST_P(OddEnvelopeReply, ReadsAlikeInTheEngineAndInTheClient) {
  const OddEnvelope& c = GetParam();
  const json parsed = json::parse(c.body);
  EXPECT_EQ(korvane::reply_code(parsed), c.code);
  EXPECT_EQ(korvane::reply_msg(parsed), c.msg);

  Fixture f;
  f.server.queue(reply(c.body, 429));
  OkxRestClient client = f.client();
  EXPECT_EQ(client.place_order({"BTC-USDT-SWAP", "cross", "L1", "T", "long", "buy", "market", "1"}),
            parsed);
  ASSERT_EQ(f.notices.size(), 1u);
  EXPECT_EQ(f.notices[0], std::string("POST /api/v5/trade/order: rate limited by OKX (HTTP 429, ") +
                              c.code + " " + c.msg + "); an order is never sent again");
}

INSTANTIATE_TEST_SUITE_P(
    Okx, OddEnvelopeReply,
    ::testing::Values(
        OddEnvelope{"text", R"({"code":"50011","msg":"Too Many Requests"})", "50011",
                    "Too Many Requests"},
        OddEnvelope{"integer", R"({"code":50011,"msg":"Too Many Requests"})", "50011",
                    "Too Many Requests"},
        OddEnvelope{"integer_zero", R"({"code":0,"msg":""})", "0", ""},
        OddEnvelope{"fraction_zero", R"({"code":0.0,"msg":""})", "0.0", ""},
        OddEnvelope{"exponent_zero", R"({"code":0e0,"msg":""})", "0.0", ""},
        OddEnvelope{"past_signed_64_bits", R"({"code":18446744073709551615,"msg":""})",
                    "18446744073709551615", ""},
        OddEnvelope{"boolean", R"({"code":false,"msg":true})", "false", "true"},
        OddEnvelope{"list", R"({"code":["50011"],"msg":{"why":"busy"}})", R"(["50011"])",
                    R"({"why":"busy"})"},
        OddEnvelope{"null", R"({"code":null,"msg":null})", "", ""},
        OddEnvelope{"absent", R"({"data":[]})", "", ""}),
    [](const ::testing::TestParamInfo<OddEnvelope>& c) { return std::string(c.param.name); });

TEST(OkxHostileReply, ReplyJustUnderTheCapIsRead) {
  Fixture f;
  OkxClientOptions options;
  options.max_reply_bytes = 4096;
  f.server.queue(reply(R"({"code":"0","msg":")" + std::string(4000, 'x') + R"("})"));
  OkxRestClient client = f.client(options);
  EXPECT_EQ(client.get_balance("USDT")["code"], "0");
}

// ---- no secret in any text ----------------------------------------------------------------------

struct Echo {
  const char* name;
  std::function<HttpResponse(const HttpRequest&)> answer;
};

void PrintTo(const Echo& e, std::ostream* os) { *os << e.name; }

class EchoedCredential : public ::testing::TestWithParam<Echo> {};

json headers_of(const HttpRequest& r) {
  json h = json::object();
  for (const auto& [name, value] : r.headers) h[name] = value;
  return h;
}

TEST_P(EchoedCredential, NeverLeavesTheClient) {
  Fixture f;
  f.server.on(GetParam().answer);
  OkxRestClient client = f.client();
  try {
    const json result = client.get_balance("USDT");
    expect_no_secret_in(result);
    expect_no_secret(result.dump());
  } catch (const ExchangeError& e) {
    expect_no_secret(e.what());
  }
  for (const auto& line : f.notices) expect_no_secret(line);
}

INSTANTIATE_TEST_SUITE_P(
    Okx, EchoedCredential,
    ::testing::Values(
        Echo{"json_reply",
             [](const HttpRequest& r) {
               return reply(json{{"code", "0"}, {"msg", kSecret},
                                 {"data", json::array({headers_of(r)})}}
                                .dump());
             }},
        Echo{"json_escaped_slashes",
             [](const HttpRequest& r) {
               std::string body = json{{"code", "50113"}, {"msg", r.header("ok-access-key") +
                                                                      kPassphrase}}
                                      .dump();
               std::string out;
               for (char c : body) out += c == '/' ? std::string("\\/") : std::string(1, c);
               return reply(out, 401);
             }},
        Echo{"percent_encoded_in_json",
             [](const HttpRequest&) {
               return reply(json{{"code", "1"}, {"msg", "echo?k=" + percent_encoded(kKey) +
                                                            "&p=" + percent_encoded(kPassphrase) +
                                                            "&s=" + percent_encoded(kSecret)}}
                                .dump());
             }},
        Echo{"html_page",
             [](const HttpRequest& r) {
               return reply("<pre>" + headers_of(r).dump() + kSecret + " " +
                                percent_encoded(kPassphrase) + "</pre>",
                            502);
             }},
        Echo{"key_as_member_name",
             [](const HttpRequest&) {
               return reply(json{{"code", "0"}, {kKey, kPassphrase}}.dump());
             }}),
    [](const ::testing::TestParamInfo<Echo>& c) { return std::string(c.param.name); });

// A failure text shows only the start of the body: a secret that the cut would split is removed
// whole, not left with its first characters in front of the cut.
TEST(OkxHostileReply, SecretAcrossTheCutOfTheShownBodyLeavesNoPiece) {
  Fixture f;
  f.server.queue(reply(std::string(195, 'x') + kPassphrase + "</pre>", 502));
  OkxRestClient client = f.client();
  const std::string text = failure_text([&] { client.get_balance("USDT"); });
  EXPECT_NE(text.find("HTTP 502: xxx"), std::string::npos) << text;
  EXPECT_EQ(text.find(kPassphrase.substr(0, 5)), std::string::npos) << text;
}

// ---- the server's clock -------------------------------------------------------------------------

struct ServerTime {
  const char* name;
  std::string ts;  // the "ts" member as it appears in the reply's text
};

void PrintTo(const ServerTime& t, std::ostream* os) { *os << t.name; }

class AbsurdServerTime : public ::testing::TestWithParam<ServerTime> {};

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Refused: a line, no resend, the offset untouched (and no signed overflow under UBSan).
TEST_P(AbsurdServerTime, IsNotUsed) {
  Fixture f;
  const std::string expired = R"({"msg":"Timestamp request expired","code":"50102"})";
  f.server.queue(reply(expired, 401));
  f.server.queue(reply(R"({"code":"0","msg":"","data":[{"ts":)" + GetParam().ts + "}]}"));
  OkxRestClient client = f.client();
  EXPECT_EQ(client.get_balance("USDT"), json::parse(expired));
  EXPECT_EQ(f.server.request_count(), 2u);
  EXPECT_EQ(client.clock_offset().count(), 0);
  ASSERT_EQ(f.notices.size(), 1u);
  EXPECT_NE(f.notices[0].find("/api/v5/public/time"), std::string::npos) << f.notices[0];
}

INSTANTIATE_TEST_SUITE_P(
    Okx, AbsurdServerTime,
    ::testing::Values(
        ServerTime{"max_text", R"("9223372036854775807")"},
        ServerTime{"min_text", R"("-9223372036854775808")"},
        ServerTime{"past_int64", R"("99999999999999999999")"},
        ServerTime{"max_number", "9223372036854775807"},
        ServerTime{"huge_unsigned", "18446744073709551615"},
        ServerTime{"negative_number", "-1"},
        ServerTime{"not_digits", R"("12ab")"},
        ServerTime{"two_days_ahead", "\"" + std::to_string(now_ms() + 2 * 86400000LL) + "\""},
        ServerTime{"two_days_behind", "\"" + std::to_string(now_ms() - 2 * 86400000LL) + "\""}),
    [](const ::testing::TestParamInfo<ServerTime>& c) { return std::string(c.param.name); });

TEST(OkxHostileReply, ClockWithinADayIsUsed) {
  Fixture f;
  f.server.queue(reply(R"({"msg":"Timestamp request expired","code":"50102"})", 401));
  f.server.queue(reply(R"({"code":"0","msg":"","data":[{"ts":")" +
                       std::to_string(now_ms() + 23 * 3600 * 1000LL) + R"("}]})"));
  OkxRestClient client = f.client();
  EXPECT_EQ(client.get_balance("USDT")["code"], "0");
  EXPECT_EQ(f.server.request_count(), 3u);
  EXPECT_GT(client.clock_offset(), 22h);
}

// ---- exit with a thread mid-request -------------------------------------------------------------

TEST(OkxSafeExit, ReturningFromMainWithAThreadMidRequestDoesNotCrash) {
  // A crash at exit is a race: with OpenSSL's exit clean-up in place about one run in ten crashed.
  for (int run = 0; run < 20; ++run) {
#if defined(_WIN32)
    // The command interpreter hands back the program's exit code itself.
    EXPECT_EQ(std::system("\"" KORVANE_SAFE_EXIT_PROGRAM "\""), 0) << "run " << run;
#else
    const int status = std::system(KORVANE_SAFE_EXIT_PROGRAM);
    ASSERT_TRUE(WIFEXITED(status)) << "run " << run << " status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "run " << run;
#endif
  }
}

}  // namespace
