#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "korvane/engine/exchange_client.h"
#include "korvane/engine/rate_limiter.h"
#include "korvane/engine/secret_mask.h"

namespace korvane {

// Time-outs of one request: establishing the connection, and the whole exchange.
inline constexpr std::chrono::milliseconds kOkxConnectTimeout{5000};
inline constexpr std::chrono::milliseconds kOkxRequestTimeout{10000};
// A kept connection idle longer than this is not reused. libcurl sends a request again by itself
// when a reused connection turns out closed before any reply byte; staying well under the usual
// server idle time-outs (60 s and up) keeps an order from meeting such a half-closed connection.
inline constexpr std::chrono::seconds kOkxMaxIdleReuse{25};
// The largest real reply is about 100 KB; anything past this is abandoned while it arrives.
inline constexpr std::size_t kOkxMaxReplyBytes = std::size_t{16} << 20;

// The default site's host (okx_site.h).
std::string default_okx_base_url();

// Base64 of HMAC-SHA256 over `prehash`, keyed with the secret's bytes as they are.
std::string okx_signature(std::string_view secret, std::string_view prehash);

// ISO 8601 UTC with milliseconds (truncated) and "Z": "2020-12-08T09:08:57.715Z".
std::string okx_timestamp(std::chrono::system_clock::time_point time);

// The text OKX signs: timestamp + METHOD + path with query as sent + body as sent.
std::string okx_prehash(std::string_view timestamp, std::string_view method,
                        std::string_view request_path, std::string_view body);

// "k1=v1&k2=v2" with the values (and keys) percent-encoded (RFC 3986 unreserved kept).
std::string okx_query(const std::vector<std::pair<std::string, std::string>>& fields);

// What tests and the benchmark change; production uses the defaults.
struct OkxClientOptions {
  std::chrono::milliseconds connect_timeout = kOkxConnectTimeout;
  std::chrono::milliseconds request_timeout = kOkxRequestTimeout;
  // false: every request opens a new connection and closes it afterwards (benchmark baseline).
  bool reuse_connections = true;
  // OKX demo trading: every request, public ones included, carries "x-simulated-trading: 1".
  bool demo = false;
  // One line per rate-limit refusal or unusable server clock, at most once a minute per endpoint.
  // Called on the requesting thread; the engine writes it to its log.
  std::function<void(const std::string&)> notice;
  // false: requests go out without waiting for their endpoint's slot (benchmark baseline).
  bool pace = true;
  // The pacing waits and the rate-limit back-off go through this (tests inject a fake clock).
  PacingClock clock;
  std::size_t max_reply_bytes = kOkxMaxReplyBytes;
};

// The live exchange client: OKX v5 REST over libcurl, every request signed (no OK-ACCESS-*
// headers when the credential is empty, for public data). Thread-safe: each call borrows an easy
// handle from a pool (one per concurrent caller), so a thread's later requests travel on the
// connection its handle keeps open; DNS answers and TLS sessions are shared. A handle that saw a
// failure is destroyed, never pooled.
// Orders go out on a fresh connection that is closed afterwards, so libcurl can never resend one
// on its own, and the client never resends one either, with one exception: a reply with code
// "50102" (timestamp out of range; the exchange refused it unread) makes the client learn the
// server's clock from GET /api/v5/public/time and send that one request again, freshly signed.
// Every request first waits for its endpoint's slot (OkxPacer). A request other than an order
// refused for the rate (HTTP 429 or code "50011") is sent again after a growing wait, at most
// three times, then fails.
// A failure's kind: not_sent only when libcurl wrote no request byte and failed before writing
// (resolve, connect, TLS handshake) or when signing or an allocation failed first; no_reply when
// the request may have gone out (time-out, dropped or cut reply); unreadable_reply for a reply
// that is not a JSON object; rate_refused for a rate refusal past the retries, or an order
// refused with a 429 that has no JSON body.
// Every text the client produces (failures, notices, reply strings) has the three secrets removed.
class OkxRestClient : public ExchangeClient {
 public:
  OkxRestClient(std::string api_key, std::string secret_key, std::string passphrase,
                std::string base_url, OkxClientOptions options = {});
  ~OkxRestClient() override;
  OkxRestClient(const OkxRestClient&) = delete;
  OkxRestClient& operator=(const OkxRestClient&) = delete;

  nlohmann::json set_leverage(const std::string& inst_id, int lever,
                              const std::string& mgn_mode) override;
  nlohmann::json get_max_size(const std::string& inst_id, const std::string& td_mode,
                              const std::string& ccy) override;
  nlohmann::json get_positions(const std::string& inst_type, const std::string& inst_id) override;
  nlohmann::json get_candles(const std::string& inst_id, const std::string& bar,
                             int limit) override;
  nlohmann::json place_order(const OrderRequest& order) override;
  nlohmann::json place_algo_order(const AlgoOrderRequest& order) override;
  nlohmann::json get_balance(const std::string& ccy) override;
  nlohmann::json get_positions_history(const std::string& inst_type,
                                       const std::string& inst_id) override;
  nlohmann::json get_instruments(const std::string& inst_type,
                                 const std::string& inst_id) override;
  nlohmann::json get_order(const std::string& inst_id, const std::string& cl_ord_id) override;
  nlohmann::json get_algo_order(const std::string& algo_cl_ord_id) override;
  nlohmann::json get_history_candles(const std::string& inst_id, const std::string& bar,
                                     const std::string& after, int limit) override;
  nlohmann::json get_funding_rate_history(const std::string& inst_id, const std::string& after,
                                          int limit) override;

  // Server clock minus local clock, as learnt from the last resync (0 before any).
  std::chrono::milliseconds clock_offset() const;
  const std::string& base_url() const { return base_url_; }

 private:
  struct Transport;
  struct HttpResult {
    long status = 0;
    std::string body;
  };
  // One endpoint call: what is sent and how it is paced.
  struct Call {
    const char* method;
    std::string path;          // without the query
    std::string request_path;  // with the query, as sent and signed
    std::string body;
    std::string split_value;   // the value that has its own budget, if the endpoint splits one
    bool order = false;        // fresh connection, never sent again after a rate refusal
  };
  enum class Resync { kDone, kFailed, kRefused };

  nlohmann::json get(const std::string& path,
                     const std::vector<std::pair<std::string, std::string>>& query);
  nlohmann::json post(const std::string& path, std::string body, const std::string& inst_id,
                      bool order);
  nlohmann::json request(const Call& call);
  HttpResult send_once(const Call& call);
  Resync resync_clock();
  void pace(const char* method, const std::string& path, const std::string& split_value);
  HttpResult perform(const char* method, const std::string& request_path,
                     const std::string& body, const std::vector<std::string>& headers,
                     bool fresh_connection);
  nlohmann::json parse_reply(const char* method, const std::string& request_path,
                             const HttpResult& result) const;
  void notify(const std::string& endpoint, const std::string& line);
  [[noreturn]] void fail(std::string text, ExchangeError::Kind kind) const;
  std::string without_credentials(std::string text) const;
  void scrub(nlohmann::json& value) const;

  std::string api_key_;
  std::string secret_key_;
  std::string passphrase_;
  std::string base_url_;
  OkxClientOptions options_;
  std::atomic<long long> clock_offset_ms_{0};
  OkxPacer pacer_;
  std::mutex notice_mutex_;
  std::map<std::string, std::chrono::steady_clock::time_point> last_notice_;
  SecretMask mask_;
  std::unique_ptr<Transport> transport_;
};

}  // namespace korvane
