#include "okx_rest_client.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cstdio>
#include <mutex>
#include <stdexcept>

#ifndef KORVANE_OKX_BASE_URL
#define KORVANE_OKX_BASE_URL "https://www.okx.com"
#endif

namespace korvane {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

constexpr const char* kTimePath = "/api/v5/public/time";
constexpr std::size_t kBodyStartShown = 200;

void ensure_curl_global_init() {
  // curl_global_init is not guaranteed thread-safe: do it exactly once, before any handle exists.
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (rc != CURLE_OK)
    throw ExchangeError(std::string("libcurl initialisation failed: ") + curl_easy_strerror(rc));
}

std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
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

bool says_timestamp_expired(const json& reply) {
  auto it = reply.find("code");
  if (it == reply.end()) return false;
  if (it->is_string()) return it->get_ref<const std::string&>() == "50102";
  if (it->is_number_integer()) return it->get<long long>() == 50102;
  return false;
}

}  // namespace

std::string default_okx_base_url() { return KORVANE_OKX_BASE_URL; }

std::string okx_signature(std::string_view secret, std::string_view prehash) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  if (!HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
            reinterpret_cast<const unsigned char*>(prehash.data()), prehash.size(), mac,
            &mac_len))
    throw ExchangeError("request signing failed");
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
  static constexpr char hex[] = "0123456789ABCDEF";
  auto encode = [](std::string& out, const std::string& text) {
    for (const unsigned char c : text) {
      const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                              (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                              c == '~';
      if (unreserved) {
        out += static_cast<char>(c);
      } else {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 0x0F];
      }
    }
  };
  std::string out;
  for (const auto& [key, value] : fields) {
    if (!out.empty()) out += '&';
    encode(out, key);
    out += '=';
    encode(out, value);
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
    if (share == nullptr) throw ExchangeError("libcurl share initialisation failed");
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
    static_cast<Transport*>(user)->share_locks.at(static_cast<std::size_t>(data)).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Transport*>(user)->share_locks.at(static_cast<std::size_t>(data)).unlock();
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
    if (h == nullptr) throw ExchangeError("libcurl handle creation failed");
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
    if (next == nullptr) throw ExchangeError("libcurl header list allocation failed");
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
      options_(options),
      transport_(std::make_unique<Transport>()) {
  while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
}

OkxRestClient::~OkxRestClient() = default;

std::chrono::milliseconds OkxRestClient::clock_offset() const {
  return std::chrono::milliseconds(clock_offset_ms_.load());
}

void OkxRestClient::fail(std::string text) const { throw ExchangeError(std::move(text)); }

std::string OkxRestClient::without_credentials(std::string text) const {
  // A server or proxy may echo the request headers into its error page; libcurl's own texts
  // never hold header values, so only the body needs this.
  for (const std::string* secret : {&api_key_, &secret_key_, &passphrase_}) {
    if (secret->empty()) continue;
    for (std::size_t at = text.find(*secret); at != std::string::npos;
         at = text.find(*secret, at + 3))
      text.replace(at, secret->size(), "***");
  }
  return text;
}

OkxRestClient::HttpResult OkxRestClient::perform(const char* method,
                                                 const std::string& request_path,
                                                 const std::string& body,
                                                 const std::vector<std::string>& headers) {
  HeaderList header_list;
  for (const auto& h : headers) header_list.add(h);
  header_list.add("Expect:");  // no 100-continue round trip

  CURL* h = transport_->acquire();
  struct Return {
    Transport* t;
    CURL* h;
    ~Return() { t->release(h); }
  } give_back{transport_.get(), h};

  // reset keeps the handle's live connection, DNS cache and TLS session cache.
  curl_easy_reset(h);
  HttpResult result;
  char error_text[CURL_ERROR_SIZE] = {};
  const std::string url = base_url_ + request_path;
  const bool is_post = std::string_view(method) == "POST";

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // required with threads and time-outs
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options_.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.request_timeout.count()));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, static_cast<long>(kOkxMaxIdleReuse.count()));
  curl_easy_setopt(h, CURLOPT_USERAGENT, "korvane/0.1");
  curl_easy_setopt(h, CURLOPT_SHARE, transport_->share);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &result.body);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.list);
  if (!options_.reuse_connections) {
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
  if (rc != CURLE_OK) {
    std::string text = std::string(method) + " " + request_path + ": " + curl_easy_strerror(rc);
    if (error_text[0] != '\0') text += std::string(" (") + error_text + ")";
    fail(std::move(text));
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
  return result;
}

json OkxRestClient::parse_reply(const char* method, const std::string& request_path,
                                const HttpResult& result) const {
  // Any JSON object is a reply, whatever the status: OKX sends auth and rate-limit errors as
  // 401/429 with a JSON body.
  json reply = json::parse(result.body, nullptr, /*allow_exceptions=*/false);
  if (reply.is_object()) return reply;
  fail(std::string(method) + " " + request_path + ": HTTP " + std::to_string(result.status) +
       ": " + body_start(without_credentials(result.body)));
}

json OkxRestClient::send_signed_once(const char* method, const std::string& request_path,
                                     const std::string& body) {
  const auto now = std::chrono::system_clock::now() + clock_offset();
  const std::string timestamp = okx_timestamp(now);
  const std::string sign =
      okx_signature(secret_key_, okx_prehash(timestamp, method, request_path, body));
  const std::vector<std::string> headers = {
      "OK-ACCESS-KEY: " + api_key_, "OK-ACCESS-SIGN: " + sign,
      "OK-ACCESS-TIMESTAMP: " + timestamp, "OK-ACCESS-PASSPHRASE: " + passphrase_,
      "Content-Type: application/json"};
  return parse_reply(method, request_path, perform(method, request_path, body, headers));
}

bool OkxRestClient::resync_clock() {
  using namespace std::chrono;
  try {
    const auto sent = system_clock::now();
    const HttpResult result = perform("GET", kTimePath, "", {"Content-Type: application/json"});
    const auto received = system_clock::now();
    const json reply = json::parse(result.body, nullptr, false);
    if (!reply.is_object()) return false;
    const auto data = reply.find("data");
    if (data == reply.end() || !data->is_array() || data->empty() || !(*data)[0].is_object())
      return false;
    const auto ts = (*data)[0].find("ts");
    if (ts == (*data)[0].end()) return false;
    long long server_ms = 0;
    if (ts->is_string())
      server_ms = std::stoll(ts->get<std::string>());
    else if (ts->is_number_integer())
      server_ms = ts->get<long long>();
    else
      return false;
    // The server read its clock about half-way through the round trip.
    const auto local_mid = sent + (received - sent) / 2;
    const long long local_ms =
        duration_cast<milliseconds>(local_mid.time_since_epoch()).count();
    clock_offset_ms_.store(server_ms - local_ms);
    return true;
  } catch (const std::exception&) {
    return false;  // the caller keeps the exchange's 50102 reply
  }
}

json OkxRestClient::signed_request(const char* method, const std::string& request_path,
                                   const std::string& body) {
  json reply = send_signed_once(method, request_path, body);
  // The exchange refused the request for its timestamp, so nothing happened: resending it once
  // with the server's clock is safe, even for an order.
  if (says_timestamp_expired(reply) && resync_clock())
    reply = send_signed_once(method, request_path, body);
  return reply;
}

json OkxRestClient::get(const std::string& path,
                        const std::vector<std::pair<std::string, std::string>>& query) {
  std::string request_path = path;
  if (!query.empty()) request_path += "?" + okx_query(query);
  return signed_request("GET", request_path, "");
}

json OkxRestClient::post(const std::string& path, const std::string& body) {
  return signed_request("POST", path, body);
}

json OkxRestClient::set_leverage(const std::string& inst_id, int lever,
                                 const std::string& mgn_mode) {
  ordered_json body;
  body["instId"] = inst_id;
  body["lever"] = std::to_string(lever);
  body["mgnMode"] = mgn_mode;
  return post("/api/v5/account/set-leverage", compact(body));
}

json OkxRestClient::get_max_size(const std::string& inst_id, const std::string& td_mode,
                                 const std::string& ccy) {
  return get("/api/v5/account/max-size", {{"instId", inst_id}, {"tdMode", td_mode}, {"ccy", ccy}});
}

json OkxRestClient::get_positions(const std::string& inst_type, const std::string& inst_id) {
  return get("/api/v5/account/positions", {{"instType", inst_type}, {"instId", inst_id}});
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
  return post("/api/v5/trade/order", compact(body));
}

json OkxRestClient::place_algo_order(const AlgoOrderRequest& o) {
  ordered_json body;
  body["instId"] = o.inst_id;
  body["tdMode"] = o.td_mode;
  body["tag"] = o.tag;
  body["posSide"] = o.pos_side;
  body["side"] = o.side;
  body["ordType"] = o.ord_type;
  body["sz"] = o.sz;
  body["tpTriggerPx"] = o.tp_trigger_px;
  body["tpOrdPx"] = o.tp_ord_px;
  return post("/api/v5/trade/order-algo", compact(body));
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

}  // namespace korvane
