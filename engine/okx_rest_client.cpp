#include "korvane/engine/okx_rest_client.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstdio>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>

#include "korvane/common/bounded_json.h"
#include "korvane/engine/okx_reply.h"
#include "korvane/engine/okx_site.h"
#include "korvane/platform/platform.h"


namespace korvane {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

constexpr const char* kTimePath = "/api/v5/public/time";
constexpr std::size_t kBodyStartShown = 200;
constexpr int kRateRetries = 3;
constexpr std::array<std::chrono::milliseconds, kRateRetries> kRateBackoff{
    std::chrono::milliseconds(500), std::chrono::milliseconds(1000),
    std::chrono::milliseconds(2000)};
constexpr std::chrono::minutes kNoticeEvery{1};
constexpr long long kMaxClockOffsetMs = 24LL * 3600 * 1000;

// OpenSSL's exit clean-up frees its global state while another thread may still be signing or
// inside a TLS read (a program that returns from main with an engine thread mid-request). The
// first initialisation decides, so ask for no atexit hook before anything else touches OpenSSL.
void keep_openssl_alive_at_exit() {
  static const bool done = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
  (void)done;
}
[[maybe_unused]] const bool kOpensslInitialisedEarly = (keep_openssl_alive_at_exit(), true);

void ensure_curl_global_init() {
  keep_openssl_alive_at_exit();
  // curl_global_init is not guaranteed thread-safe: do it exactly once, before any handle exists.
  // There is deliberately no curl_global_cleanup: at exit another thread may still use libcurl.
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (rc != CURLE_OK)
    throw ExchangeError(std::string("libcurl initialisation failed: ") + curl_easy_strerror(rc),
                        ExchangeError::Kind::not_sent);
}

// The body as it arrives, up to a cap. Nothing may throw through libcurl's C frames: a failure is
// recorded and the transfer aborted by returning a short count.
struct BodySink {
  std::string body;
  std::size_t cap = 0;
  bool too_large = false;
  bool out_of_memory = false;
};

std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto* sink = static_cast<BodySink*>(user);
  const std::size_t n = size * count;
  if (n > sink->cap - std::min(sink->cap, sink->body.size())) {
    sink->too_large = true;
    return 0;
  }
  try {
    sink->body.append(data, n);
  } catch (...) {
    sink->out_of_memory = true;
    return 0;
  }
  return n;
}

std::string size_text(std::size_t bytes) {
  constexpr std::size_t kMib = std::size_t{1} << 20;
  if (bytes >= kMib && bytes % kMib == 0) return std::to_string(bytes / kMib) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// The start of a body for a failure text: one line, cut at a character boundary.
std::string body_start(const std::string& body) {
  if (body.empty()) return "(empty body)";
  std::size_t end = std::min(body.size(), kBodyStartShown);
  while (end < body.size() && end > 0 && (static_cast<unsigned char>(body[end]) & 0xC0) == 0x80)
    --end;  // do not split a UTF-8 sequence
  std::string out;
  out.reserve(end);
  for (std::size_t i = 0; i < end; ++i) {
    const unsigned char c = static_cast<unsigned char>(body[i]);
    if (c == '\r' || c == '\n' || c == '\t')
      out += ' ';
    else if (c < 0x20 || c == 0x7F)
      out += '?';
    else
      out += static_cast<char>(c);
  }
  if (end < body.size()) out += "...";
  return out;
}

// Compact JSON, fields in insertion order; invalid UTF-8 is replaced rather than thrown.
std::string compact(const ordered_json& body) {
  return body.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// "rate limited by OKX (HTTP 429, 50011 Too Many Requests)"; the reply's part only for JSON.
std::string rate_refusal(long status, const json& reply) {
  std::string text = "rate limited by OKX (HTTP " + std::to_string(status);
  if (reply.is_object()) text += ", " + reply_code(reply) + " " + reply_msg(reply);
  return text + ")";
}

// Unix milliseconds from the time reply's "ts": digits only, no sign, no overflow.
std::optional<long long> read_unix_ms(const json& ts) {
  if (ts.is_number_unsigned()) {
    const auto v = ts.get<unsigned long long>();
    if (v > static_cast<unsigned long long>(LLONG_MAX)) return std::nullopt;
    return static_cast<long long>(v);
  }
  if (ts.is_number_integer()) {
    const long long v = ts.get<long long>();
    return v >= 0 ? std::optional<long long>(v) : std::nullopt;
  }
  if (!ts.is_string()) return std::nullopt;
  const std::string& text = ts.get_ref<const std::string&>();
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  long long v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

constexpr const char* kUpperHex = "0123456789ABCDEF";

// libcurl failures of the steps before a request is written: the URL, the name, the TCP
// connection, the TLS handshake.
bool fails_before_sending(CURLcode rc) {
  switch (rc) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_FAILED_INIT:
    case CURLE_URL_MALFORMAT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return true;
    default:
      return false;
  }
}

// What a failed transfer tells about the request. It is not_sent only when libcurl counted no
// request byte as written (the count covers libcurl's own resends too) and the failure came
// before the writing: a step that precedes it, or a connection (with TLS, a handshake) that never
// became ready. Anything else may have reached the exchange.
ExchangeError::Kind transport_failure_kind(CURL* h, CURLcode rc, bool tls) {
  long request_bytes = -1;
  if (curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &request_bytes) != CURLE_OK || request_bytes != 0)
    return ExchangeError::Kind::no_reply;
  if (fails_before_sending(rc)) return ExchangeError::Kind::not_sent;
  curl_off_t ready_us = -1;
  if (curl_easy_getinfo(h, tls ? CURLINFO_APPCONNECT_TIME_T : CURLINFO_CONNECT_TIME_T,
                        &ready_us) != CURLE_OK)
    return ExchangeError::Kind::no_reply;
  return ready_us == 0 ? ExchangeError::Kind::not_sent : ExchangeError::Kind::no_reply;
}


}  // namespace

std::string default_okx_base_url() { return std::string(default_okx_site().base_url); }

std::string okx_signature(std::string_view secret, std::string_view prehash) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  if (!HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
            reinterpret_cast<const unsigned char*>(prehash.data()), prehash.size(), mac,
            &mac_len))
    throw ExchangeError("request signing failed", ExchangeError::Kind::not_sent);
  std::string out(4 * ((mac_len + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), mac,
                                static_cast<int>(mac_len));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string okx_timestamp(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto ms = floor<milliseconds>(time);
  const auto day = floor<days>(ms);
  const year_month_day ymd{day};
  const hh_mm_ss hms{ms - day};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()),
                static_cast<int>(hms.subseconds().count()));
  return buf;
}

std::string okx_prehash(std::string_view timestamp, std::string_view method,
                        std::string_view request_path, std::string_view body) {
  std::string out;
  out.reserve(timestamp.size() + method.size() + request_path.size() + body.size());
  out.append(timestamp).append(method).append(request_path).append(body);
  return out;
}

std::string okx_query(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [key, value] : fields) {
    if (!out.empty()) out += '&';
    percent_encode(out, key, kUpperHex, false);
    out += '=';
    percent_encode(out, value, kUpperHex, false);
  }
  return out;
}

// Easy handles, lent one per concurrent request; a returned handle keeps its open connection,
// so the next request on it (usually the same thread's next one) needs no new handshake.
// The share holds DNS answers and TLS sessions for all handles. Connections themselves are not
// shared: libcurl does not support a shared connection cache across concurrent threads.
struct OkxRestClient::Transport {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;
  std::mutex pool_mutex;
  std::vector<CURL*> idle;

  Transport() {
    ensure_curl_global_init();
    share = curl_share_init();
    if (share == nullptr)
      throw ExchangeError("libcurl share initialisation failed", ExchangeError::Kind::not_sent);
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Transport::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Transport::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Transport() {
    for (CURL* h : idle) curl_easy_cleanup(h);
    curl_share_cleanup(share);
  }
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    const auto i = static_cast<std::size_t>(data);
    auto* t = static_cast<Transport*>(user);
    if (i < t->share_locks.size()) t->share_locks[i].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    const auto i = static_cast<std::size_t>(data);
    auto* t = static_cast<Transport*>(user);
    if (i < t->share_locks.size()) t->share_locks[i].unlock();
  }

  CURL* acquire() {
    {
      std::lock_guard guard(pool_mutex);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        return h;
      }
    }
    CURL* h = curl_easy_init();
    if (h == nullptr)
      throw ExchangeError("libcurl handle creation failed", ExchangeError::Kind::not_sent);
    return h;
  }
  void release(CURL* h) {
    std::lock_guard guard(pool_mutex);
    idle.push_back(h);
  }
};

namespace {

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  void add(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next == nullptr)
      throw ExchangeError("libcurl header list allocation failed", ExchangeError::Kind::not_sent);
    list = next;
  }
};

}  // namespace

OkxRestClient::OkxRestClient(std::string api_key, std::string secret_key, std::string passphrase,
                             std::string base_url, OkxClientOptions options)
    : api_key_(std::move(api_key)),
      secret_key_(std::move(secret_key)),
      passphrase_(std::move(passphrase)),
      base_url_(std::move(base_url)),
      options_(std::move(options)),
      mask_({api_key_, secret_key_, passphrase_}),
      transport_(std::make_unique<Transport>()) {
  while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
}

OkxRestClient::~OkxRestClient() = default;

std::chrono::milliseconds OkxRestClient::clock_offset() const {
  return std::chrono::milliseconds(clock_offset_ms_.load());
}

void OkxRestClient::fail(std::string text, ExchangeError::Kind kind) const {
  throw ExchangeError(without_credentials(std::move(text)), kind);
}

std::string OkxRestClient::without_credentials(std::string text) const {
  return mask_.apply(std::move(text));
}

void OkxRestClient::scrub(json& value) const {
  // Depth is bounded by the parse (kMaxJsonDepth), so recursion is safe here.
  if (value.is_string()) {
    std::string& text = value.get_ref<std::string&>();
    text = without_credentials(std::move(text));
  } else if (value.is_array()) {
    for (json& item : value) scrub(item);
  } else if (value.is_object()) {
    json cleaned = json::object();
    for (auto& [key, item] : value.items()) {
      scrub(item);
      cleaned[without_credentials(key)] = std::move(item);
    }
    value = std::move(cleaned);
  }
}

void OkxRestClient::notify(const std::string& endpoint, const std::string& line) {
  if (!options_.notice) return;
  const auto now = options_.clock.read();
  {
    std::lock_guard lock(notice_mutex_);
    auto [it, first] = last_notice_.try_emplace(endpoint, now);
    if (!first) {
      if (now - it->second < kNoticeEvery) return;
      it->second = now;
    }
  }
  options_.notice(without_credentials(line));
}

void OkxRestClient::pace(const char* method, const std::string& path,
                         const std::string& split_value) {
  if (!options_.pace) return;
  if (RateLimiter* limiter = pacer_.limiter(method, path, split_value))
    limiter->acquire(options_.clock);
}

OkxRestClient::HttpResult OkxRestClient::perform(const char* method,
                                                 const std::string& request_path,
                                                 const std::string& body,
                                                 const std::vector<std::string>& headers,
                                                 bool fresh_connection) {
  // libcurl keeps the addresses of these (error text, body sink, header list) for as long as the
  // handle holds them, so they are made before the handle is borrowed and die after it is given
  // back or destroyed.
  HeaderList header_list;
  BodySink sink;
  sink.cap = options_.max_reply_bytes;
  char error_text[CURL_ERROR_SIZE] = {};
  for (const auto& line : headers) header_list.add(line);
  if (options_.demo) header_list.add("x-simulated-trading: 1");
  header_list.add("Expect:");  // no 100-continue round trip

  CURL* h = transport_->acquire();
  // A handle that saw any failure may hold a half-read reply or a broken connection: it is
  // destroyed instead of going back to the pool. A pooled handle is reset first, so it keeps no
  // pointer into this call (the POST body included); reset keeps the connection and the caches.
  struct Return {
    Transport* t;
    CURL* h;
    bool healthy = false;
    ~Return() {
      if (healthy) {
        curl_easy_reset(h);
        try {
          t->release(h);
          return;
        } catch (...) {  // no room in the pool: the handle goes
        }
      }
      curl_easy_cleanup(h);
    }
  } give_back{transport_.get(), h};

  // reset keeps the handle's live connection, DNS cache and TLS session cache.
  curl_easy_reset(h);
  const std::string url = base_url_ + request_path;
  const bool is_post = std::string_view(method) == "POST";
  const bool tls = std::ranges::equal(std::string_view(url).substr(0, 6), std::string_view("https:"),
                                      [](char a, char b) { return (a | 0x20) == b; });

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // required with threads and time-outs
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options_.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.request_timeout.count()));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // Windows has no CA bundle file: the peer is checked against the system's store there.
  if (platform::tls_uses_system_store())
    curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, static_cast<long>(kOkxMaxIdleReuse.count()));
  curl_easy_setopt(h, CURLOPT_USERAGENT, "korvane/0.1");
  curl_easy_setopt(h, CURLOPT_SHARE, transport_->share);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.list);
  // libcurl sends a request again by itself when a reused connection turns out dead; on a
  // connection opened for this request alone it never does.
  if (fresh_connection || !options_.reuse_connections) {
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  }
  if (is_post) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }

  const CURLcode rc = curl_easy_perform(h);
  const std::string what = std::string(method) + " " + request_path + ": ";
  // A reply abandoned part-way came back incomplete: the request itself went out.
  if (sink.too_large)
    fail(what + "reply larger than " + size_text(sink.cap) + ", abandoned",
         ExchangeError::Kind::no_reply);
  if (sink.out_of_memory)
    fail(what + "out of memory while reading the reply", ExchangeError::Kind::no_reply);
  if (rc != CURLE_OK) {
    std::string text = what + curl_easy_strerror(rc);
    if (error_text[0] != '\0') text += std::string(" (") + error_text + ")";
    fail(std::move(text), transport_failure_kind(h, rc, tls));
  }
  HttpResult result;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
  result.body = std::move(sink.body);
  give_back.healthy = true;
  return result;
}

json OkxRestClient::parse_reply(const char* method, const std::string& request_path,
                                const HttpResult& result) const {
  // Any JSON object is a reply, whatever the status: OKX sends auth and rate-limit errors as
  // 401/429 with a JSON body. Anything else comes back null.
  json reply;
  try {
    reply = parse_bounded_json(result.body);
  } catch (const JsonTooDeep&) {
    fail(std::string(method) + " " + request_path + ": HTTP " + std::to_string(result.status) +
             ": reply nested deeper than " + std::to_string(kMaxJsonDepth) + " levels",
         ExchangeError::Kind::unreadable_reply);
  } catch (const json::exception&) {
    return json();
  }
  if (!reply.is_object()) return json();
  scrub(reply);
  return reply;
}

OkxRestClient::HttpResult OkxRestClient::send_once(const Call& call) {
  pace(call.method, call.path, call.split_value);
  // Signed after the wait, so the timestamp is that of the sending.
  std::vector<std::string> headers;
  if (!api_key_.empty() || !secret_key_.empty() || !passphrase_.empty()) {
    const auto now = std::chrono::system_clock::now() + clock_offset();
    const std::string timestamp = okx_timestamp(now);
    const std::string sign =
        okx_signature(secret_key_, okx_prehash(timestamp, call.method, call.request_path, call.body));
    headers = {"OK-ACCESS-KEY: " + api_key_, "OK-ACCESS-SIGN: " + sign,
               "OK-ACCESS-TIMESTAMP: " + timestamp, "OK-ACCESS-PASSPHRASE: " + passphrase_};
  }
  headers.emplace_back("Content-Type: application/json");
  return perform(call.method, call.request_path, call.body, headers, call.order);
}

OkxRestClient::Resync OkxRestClient::resync_clock() {
  using namespace std::chrono;
  long long server_ms = 0;
  long long local_ms = 0;
  try {
    pace("GET", kTimePath, "");
    const auto sent = system_clock::now();
    const HttpResult result =
        perform("GET", kTimePath, "", {"Content-Type: application/json"}, false);
    const auto received = system_clock::now();
    const json reply = parse_bounded_json(result.body);
    if (!reply.is_object()) return Resync::kFailed;
    const auto data = reply.find("data");
    if (data == reply.end() || !data->is_array() || data->empty() || !(*data)[0].is_object())
      return Resync::kFailed;
    const auto ts = (*data)[0].find("ts");
    if (ts == (*data)[0].end()) return Resync::kFailed;
    const std::optional<long long> read = read_unix_ms(*ts);
    if (!read) {
      notify(kTimePath, std::string("GET ") + kTimePath +
                            ": server time unreadable; the refused request is not resent");
      return Resync::kRefused;
    }
    server_ms = *read;
    // The server read its clock about half-way through the round trip.
    const auto local_mid = sent + (received - sent) / 2;
    local_ms = duration_cast<milliseconds>(local_mid.time_since_epoch()).count();
  } catch (const std::exception&) {
    return Resync::kFailed;  // the caller keeps the exchange's 50102 reply
  }
  // Both are non-negative, so the difference cannot overflow.
  const long long offset = server_ms - local_ms;
  if (offset > kMaxClockOffsetMs || offset < -kMaxClockOffsetMs) {
    notify(kTimePath, std::string("GET ") + kTimePath + ": server time " +
                          std::to_string(server_ms) +
                          " is more than a day from the local clock; not used, the refused "
                          "request is not resent");
    return Resync::kRefused;
  }
  clock_offset_ms_.store(offset);
  return Resync::kDone;
}

json OkxRestClient::request(const Call& call) {
  const std::string endpoint = std::string(call.method) + " " + call.path;
  const std::string what = std::string(call.method) + " " + call.request_path;
  for (int attempt = 0;; ++attempt) {
    HttpResult http = send_once(call);
    json reply = parse_reply(call.method, call.request_path, http);
    // The exchange refused the request for its timestamp, so nothing happened: resending it once
    // with the server's clock is safe, even for an order.
    if (reply_code(reply) == "50102" && resync_clock() == Resync::kDone) {
      http = send_once(call);
      reply = parse_reply(call.method, call.request_path, http);
    }
    const bool limited = http.status == 429 || reply_code(reply) == "50011";
    if (!limited || call.order) {
      if (limited)
        notify(endpoint, endpoint + ": " + rate_refusal(http.status, reply) +
                             "; an order is never sent again");
      if (reply.is_object()) return reply;
      // Masked before the cut, which could otherwise keep the first part of a secret. An order
      // refused for the rate without a JSON body (a 429 page) was still refused.
      fail(what + ": HTTP " + std::to_string(http.status) + ": " +
               body_start(without_credentials(http.body)),
           limited ? ExchangeError::Kind::rate_refused : ExchangeError::Kind::unreadable_reply);
    }
    const std::string why = rate_refusal(http.status, reply);
    if (attempt == kRateRetries) {
      const std::string line = what + ": " + why + ", gave up after " +
                               std::to_string(kRateRetries) + " retries";
      notify(endpoint, line);
      fail(line, ExchangeError::Kind::rate_refused);
    }
    const auto wait = kRateBackoff[static_cast<std::size_t>(attempt)];
    notify(endpoint, endpoint + ": " + why + "; retry " + std::to_string(attempt + 1) + " of " +
                         std::to_string(kRateRetries) + " in " + std::to_string(wait.count()) +
                         " ms");
    options_.clock.wait(wait);
  }
}

json OkxRestClient::get(const std::string& path,
                        const std::vector<std::pair<std::string, std::string>>& query) {
  Call call{"GET", path, path, "", "", false};
  if (!query.empty()) call.request_path += "?" + okx_query(query);
  if (const OkxEndpointLimit* limit = okx_endpoint_limit("GET", path); limit && !limit->split_by.empty())
    for (const auto& [key, value] : query)
      if (key == limit->split_by) call.split_value = value;
  return request(call);
}

json OkxRestClient::post(const std::string& path, std::string body, const std::string& inst_id,
                         bool order) {
  return request(Call{"POST", path, path, std::move(body), inst_id, order});
}

json OkxRestClient::set_leverage(const std::string& inst_id, int lever,
                                 const std::string& mgn_mode) {
  ordered_json body;
  body["instId"] = inst_id;
  body["lever"] = std::to_string(lever);
  body["mgnMode"] = mgn_mode;
  return post("/api/v5/account/set-leverage", compact(body), inst_id, false);
}

json OkxRestClient::get_max_size(const std::string& inst_id, const std::string& td_mode,
                                 const std::string& ccy) {
  return get("/api/v5/account/max-size", {{"instId", inst_id}, {"tdMode", td_mode}, {"ccy", ccy}});
}

json OkxRestClient::get_positions(const std::string& inst_type, const std::string& inst_id) {
  // An empty instId asks for every position of the type: the parameter is left out entirely.
  std::vector<std::pair<std::string, std::string>> query{{"instType", inst_type}};
  if (!inst_id.empty()) query.emplace_back("instId", inst_id);
  return get("/api/v5/account/positions", query);
}

json OkxRestClient::get_candles(const std::string& inst_id, const std::string& bar, int limit) {
  return get("/api/v5/market/candles",
             {{"instId", inst_id}, {"bar", bar}, {"limit", std::to_string(limit)}});
}

json OkxRestClient::place_order(const OrderRequest& o) {
  ordered_json body;
  body["instId"] = o.inst_id;
  body["tdMode"] = o.td_mode;
  body["clOrdId"] = o.cl_ord_id;
  body["tag"] = o.tag;
  body["posSide"] = o.pos_side;
  body["side"] = o.side;
  body["ordType"] = o.ord_type;
  body["sz"] = o.sz;
  return post("/api/v5/trade/order", compact(body), o.inst_id, true);
}

json OkxRestClient::place_algo_order(const AlgoOrderRequest& o) {
  ordered_json body;
  body["instId"] = o.inst_id;
  body["tdMode"] = o.td_mode;
  body["tag"] = o.tag;
  if (!o.algo_cl_ord_id.empty()) body["algoClOrdId"] = o.algo_cl_ord_id;
  body["posSide"] = o.pos_side;
  body["side"] = o.side;
  body["ordType"] = o.ord_type;
  body["sz"] = o.sz;
  body["tpTriggerPx"] = o.tp_trigger_px;
  body["tpOrdPx"] = o.tp_ord_px;
  return post("/api/v5/trade/order-algo", compact(body), o.inst_id, true);
}

json OkxRestClient::get_balance(const std::string& ccy) {
  return get("/api/v5/account/balance", {{"ccy", ccy}});
}

json OkxRestClient::get_positions_history(const std::string& inst_type,
                                          const std::string& inst_id) {
  return get("/api/v5/account/positions-history", {{"instType", inst_type}, {"instId", inst_id}});
}

json OkxRestClient::get_instruments(const std::string& inst_type, const std::string& inst_id) {
  return get("/api/v5/public/instruments", {{"instType", inst_type}, {"instId", inst_id}});
}

json OkxRestClient::get_order(const std::string& inst_id, const std::string& cl_ord_id) {
  return get("/api/v5/trade/order", {{"instId", inst_id}, {"clOrdId", cl_ord_id}});
}

json OkxRestClient::get_algo_order(const std::string& algo_cl_ord_id) {
  return get("/api/v5/trade/order-algo", {{"algoClOrdId", algo_cl_ord_id}});
}

json OkxRestClient::get_history_candles(const std::string& inst_id, const std::string& bar,
                                        const std::string& after, int limit) {
  std::vector<std::pair<std::string, std::string>> query{{"instId", inst_id}, {"bar", bar}};
  if (!after.empty()) query.emplace_back("after", after);
  query.emplace_back("limit", std::to_string(limit));
  return get("/api/v5/market/history-candles", query);
}

json OkxRestClient::get_funding_rate_history(const std::string& inst_id, const std::string& after,
                                             int limit) {
  std::vector<std::pair<std::string, std::string>> query{{"instId", inst_id}};
  if (!after.empty()) query.emplace_back("after", after);
  query.emplace_back("limit", std::to_string(limit));
  return get("/api/v5/public/funding-rate-history", query);
}

}  // namespace korvane
