#include "loopback_http_server.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "loopback_socket.h"

namespace korvane::testing {

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const long n = sockets::send(fd, data, size);
    if (n < 0 && sockets::interrupted()) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads one request from `fd` into `out`; `buffer` carries bytes already read past the last one.
bool read_request(int fd, std::string& buffer, HttpRequest& out) {
  char chunk[16384];
  auto fill = [&]() {
    for (;;) {
      const long n = sockets::recv(fd, chunk, sizeof chunk);
      if (n < 0 && sockets::interrupted()) continue;
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
  };
  std::size_t head_end;
  while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos)
    if (!fill()) return false;

  const std::string head = buffer.substr(0, head_end);
  buffer.erase(0, head_end + 4);
  std::size_t line_end = head.find("\r\n");
  const std::string request_line = head.substr(0, line_end);
  const auto sp1 = request_line.find(' ');
  const auto sp2 = request_line.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
  out.method = request_line.substr(0, sp1);
  out.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  out.headers.clear();
  while (line_end != std::string::npos) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string line = head.substr(start, line_end == std::string::npos
                                                    ? std::string::npos
                                                    : line_end - start);
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    out.headers[lower(line.substr(0, colon))] = trim(line.substr(colon + 1));
  }
  std::size_t length = 0;
  if (auto it = out.headers.find("content-length"); it != out.headers.end())
    length = std::stoul(it->second);
  while (buffer.size() < length)
    if (!fill()) return false;
  out.body = buffer.substr(0, length);
  buffer.erase(0, length);
  return true;
}

}  // namespace

std::string HttpRequest::header(const std::string& name) const {
  auto it = headers.find(lower(name));
  return it == headers.end() ? "" : it->second;
}

bool HttpRequest::has_header(const std::string& name) const {
  return headers.count(lower(name)) != 0;
}

LoopbackHttpServer::LoopbackHttpServer() {
  listen_fd_ = sockets::open_tcp();
  if (listen_fd_ < 0) throw std::runtime_error("socket: " + sockets::error_text());
  const int yes = 1;
  ::setsockopt(sockets::handle(listen_fd_), SOL_SOCKET, SO_REUSEADDR,
               reinterpret_cast<const char*>(&yes), sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(sockets::handle(listen_fd_), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(sockets::handle(listen_fd_), 128) != 0) {
    const std::string why = sockets::error_text();
    sockets::close(listen_fd_);
    throw std::runtime_error("bind/listen: " + why);
  }
  socklen_t len = sizeof addr;
  ::getsockname(sockets::handle(listen_fd_), reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (int fd : open_fds_) sockets::shutdown_both(fd);
  }
  changed_.notify_all();
  const bool closed = sockets::wake_blocked_accept(listen_fd_);
  acceptor_.join();
  if (!closed) sockets::close(listen_fd_);
  std::list<Connection> threads;
  {
    std::lock_guard lock(mutex_);
    for (int fd : open_fds_) sockets::shutdown_both(fd);
    threads.swap(connection_threads_);
  }
  for (auto& c : threads) c.thread.join();
}

std::string LoopbackHttpServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void LoopbackHttpServer::on(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void LoopbackHttpServer::queue(HttpResponse response) {
  std::lock_guard lock(mutex_);
  queued_.push_back(std::move(response));
}

void LoopbackHttpServer::set_recording(bool record) {
  std::lock_guard lock(mutex_);
  recording_ = record;
}

std::vector<HttpRequest> LoopbackHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t LoopbackHttpServer::request_count() const {
  std::lock_guard lock(mutex_);
  return request_count_;
}

bool LoopbackHttpServer::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return request_count_ >= n; });
}

int LoopbackHttpServer::connections_accepted() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

int LoopbackHttpServer::unused_port() {
  const int fd = sockets::open_tcp();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(sockets::handle(fd), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(sockets::handle(fd), reinterpret_cast<sockaddr*>(&addr), &len);
  sockets::close(fd);
  return ntohs(addr.sin_port);
}

void LoopbackHttpServer::reap_finished() {
  std::list<Connection> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto it = connection_threads_.begin(); it != connection_threads_.end();) {
      auto next = std::next(it);
      if (it->done) finished.splice(finished.end(), connection_threads_, it);
      it = next;
    }
  }
  for (auto& c : finished) c.thread.join();
}

void LoopbackHttpServer::accept_loop() {
  for (;;) {
    const int fd = sockets::accept(listen_fd_);
    if (fd < 0) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
      }
      if (sockets::accept_retry()) continue;
      return;  // shut down
    }
    const int yes = 1;
    ::setsockopt(sockets::handle(fd), IPPROTO_TCP, TCP_NODELAY,
                 reinterpret_cast<const char*>(&yes), sizeof yes);
    reap_finished();
    std::lock_guard lock(mutex_);
    if (stopping_) {
      sockets::close(fd);
      return;
    }
    const int id = ++connections_;
    open_fds_.insert(fd);
    Connection& c = connection_threads_.emplace_back();
    c.thread = std::thread([this, fd, id, &c] { serve(fd, id, &c); });
  }
}

HttpResponse LoopbackHttpServer::answer(const HttpRequest& request) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    if (!queued_.empty()) {
      HttpResponse r = std::move(queued_.front());
      queued_.pop_front();
      return r;
    }
    handler = handler_;
  }
  return handler ? handler(request) : HttpResponse{};
}

bool LoopbackHttpServer::pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  return !changed_.wait_for(lock, duration, [this] { return stopping_; });
}

void LoopbackHttpServer::serve(int fd, int id, Connection* self) {
  std::string buffer;
  HttpRequest request;
  while (read_request(fd, buffer, request)) {
    request.connection = id;
    {
      std::lock_guard lock(mutex_);
      ++request_count_;
      if (recording_) requests_.push_back(request);
    }
    changed_.notify_all();

    const HttpResponse response = answer(request);
    if (response.delay.count() > 0 && !pause(response.delay)) break;
    if (response.drop) break;
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                       reason(response.status) + "\r\nContent-Type: " + response.content_type +
                       "\r\nContent-Length: " +
                       std::to_string(response.body.size() + response.filler_bytes) + "\r\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    const bool close_after =
        response.close || response.truncate_after.has_value() || response.filler_bytes > 0;
    if (close_after) head += "Connection: close\r\n";
    head += "\r\n";
    const std::size_t body_bytes = std::min(response.body.size(),
                                            response.truncate_after.value_or(response.body.size()));
    if (!send_all(fd, head.data(), head.size())) break;
    bool sent = true;
    if (response.trickle_every.count() > 0) {
      for (std::size_t i = 0; sent && i < body_bytes; ++i)
        sent = pause(response.trickle_every) && send_all(fd, response.body.data() + i, 1);
    } else {
      sent = send_all(fd, response.body.data(), body_bytes);
    }
    static const std::string kFiller(65536, 'x');  // built once, not for every reply
    for (std::size_t left = response.filler_bytes; sent && left > 0;) {
      const std::size_t n = std::min(left, kFiller.size());
      sent = send_all(fd, kFiller.data(), n);
      left -= n;
    }
    if (!sent || close_after) break;
  }
  std::lock_guard lock(mutex_);
  open_fds_.erase(fd);
  sockets::shutdown_both(fd);
  sockets::close(fd);
  self->done = true;
}

}  // namespace korvane::testing
