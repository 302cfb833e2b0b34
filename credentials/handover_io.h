#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <stdexcept>
#include <string>

// What the two platforms' hand-overs (handover_posix.cpp, handover_windows.cpp) share.
namespace korvane::handover_io {

// Three values of at most a few hundred kilobytes each (the longest an entry takes); anything
// longer is not a credential.
inline constexpr std::size_t kMaxPayload = 1 << 20;
// The launcher closes its write end before the desk starts, so the whole payload is waiting;
// the bound only keeps a desk with a foreign descriptor from hanging at start.
inline constexpr int kReadTimeoutMs = 5000;

// Wipes a buffer that held a credential before it is freed.
struct Wiped {
  std::string& text;
  ~Wiped() {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  }
};

[[noreturn]] inline void fail_read(const std::string& detail) {
  throw std::runtime_error("无法读取启动程序交来的 API 配置: " + detail);
}

}  // namespace korvane::handover_io
