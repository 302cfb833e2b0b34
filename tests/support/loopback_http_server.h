#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korvane::testing {

// One request as it arrived on the wire.
struct HttpRequest {
  std::string method;
  std::string target;                          // path and query exactly as sent
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  int connection = 0;  // 1 for the first accepted TCP connection, 2 for the next, ...

  // The header's value, or "" when absent; `name` in any case.
  std::string header(const std::string& name) const;
  bool has_header(const std::string& name) const;
};

// What the server answers to one request.
struct HttpResponse {
  int status = 200;
  std::string body = R"({"code":"0","msg":"","data":[]})";
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;  // extra header lines
  std::chrono::milliseconds delay{0};  // wait this long before answering
  bool close = false;                  // "Connection: close" and close after the reply
  // Announce the whole body's length, send only this many bytes of it, then close.
  std::optional<std::size_t> truncate_after;
  // Read the request, then close the connection without a byte of reply.
  bool drop = false;
  // Send the body one byte at a time, this long apart.
  std::chrono::milliseconds trickle_every{0};
  // Announce this many bytes and send filler ("x") after `body` until done or the client leaves.
  std::size_t filler_bytes = 0;
};

// A small HTTP/1.1 server on 127.0.0.1 (an ephemeral port) for the exchange-client tests and the
// benchmark: one thread accepts, one thread per connection serves it with keep-alive. Each
// request is recorded and answered by the next queued response, else by the handler, else with
// an empty OKX success reply. Thread-safe.
class LoopbackHttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  LoopbackHttpServer();
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  int port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:PORT"

  void on(Handler handler);
  void queue(HttpResponse response);
  void set_recording(bool record);  // the benchmark turns recording off

  std::vector<HttpRequest> requests() const;
  std::size_t request_count() const;
  // Waits until at least `n` requests have arrived; false on time-out.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const;
  int connections_accepted() const;

  // A loopback port with nothing listening on it (bound, then released).
  static int unused_port();

 private:
  struct Connection {
    std::thread thread;
    bool done = false;
  };

  void accept_loop();
  void serve(int fd, int id, Connection* self);
  HttpResponse answer(const HttpRequest& request);
  bool pause(std::chrono::milliseconds duration);  // false when the server is stopping
  void reap_finished();

  int listen_fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  bool recording_ = true;
  Handler handler_;
  std::deque<HttpResponse> queued_;
  std::vector<HttpRequest> requests_;
  std::size_t request_count_ = 0;
  int connections_ = 0;
  std::set<int> open_fds_;
  std::list<Connection> connection_threads_;
};

}  // namespace korvane::testing
