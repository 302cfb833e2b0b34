#pragma once

// The few socket calls the loopback server needs, for POSIX and for Winsock. Sockets travel as
// int: a Winsock handle is a small kernel handle value, which fits.
#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include <cstddef>
#include <string>

namespace korvane::testing::sockets {

#if defined(_WIN32)

inline void ready() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}
inline int open_tcp() {
  ready();
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}
inline SOCKET raw(int fd) { return static_cast<SOCKET>(fd); }
inline void close(int fd) { ::closesocket(raw(fd)); }
inline void shutdown_both(int fd) { ::shutdown(raw(fd), SD_BOTH); }
// Winsock does not end a blocked accept() on shutdown(); closing the socket does. True: closed.
inline bool wake_blocked_accept(int fd) {
  ::closesocket(raw(fd));
  return true;
}
inline int accept(int fd) {
  const SOCKET s = ::accept(raw(fd), nullptr, nullptr);
  return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}
inline long send(int fd, const char* data, std::size_t size) {
  return ::send(raw(fd), data, static_cast<int>(size), 0);
}
inline long recv(int fd, char* data, std::size_t size) {
  return ::recv(raw(fd), data, static_cast<int>(size), 0);
}
// A call that failed only because it was interrupted, and should be tried again.
inline bool interrupted() { return WSAGetLastError() == WSAEINTR; }
// An accept() that failed for this one connection, not for the listener.
inline bool accept_retry() {
  const int e = WSAGetLastError();
  return e == WSAEINTR || e == WSAECONNABORTED || e == WSAECONNRESET;
}
inline std::string error_text() { return "winsock error " + std::to_string(WSAGetLastError()); }
inline SOCKET handle(int fd) { return raw(fd); }

#else

inline void ready() {}
inline int open_tcp() { return ::socket(AF_INET, SOCK_STREAM, 0); }
inline int handle(int fd) { return fd; }
inline void close(int fd) { ::close(fd); }
inline void shutdown_both(int fd) { ::shutdown(fd, SHUT_RDWR); }
// shutdown() ends a blocked accept() with an error; the socket is closed after the join.
inline bool wake_blocked_accept(int fd) {
  ::shutdown(fd, SHUT_RDWR);
  return false;
}
inline int accept(int fd) { return ::accept(fd, nullptr, nullptr); }
inline long send(int fd, const char* data, std::size_t size) {
  return ::send(fd, data, size, MSG_NOSIGNAL);
}
inline long recv(int fd, char* data, std::size_t size) { return ::recv(fd, data, size, 0); }
inline bool interrupted() { return errno == EINTR; }
inline bool accept_retry() { return errno == EINTR || errno == ECONNABORTED; }
inline std::string error_text() { return std::strerror(errno); }

#endif

}  // namespace korvane::testing::sockets
