#include "korvane/credentials/base64.h"

#include <cstdint>

namespace korvane {

namespace {

constexpr char kUrlSafeAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int sextet_of(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

}  // namespace

std::string base64_urlsafe_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = (std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16) |
                                (std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8) |
                                std::uint32_t{static_cast<unsigned char>(bytes[i + 2])};
    out += kUrlSafeAlphabet[(group >> 18) & 0x3f];
    out += kUrlSafeAlphabet[(group >> 12) & 0x3f];
    out += kUrlSafeAlphabet[(group >> 6) & 0x3f];
    out += kUrlSafeAlphabet[group & 0x3f];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t group = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
    if (rest == 2) group |= std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
    out += kUrlSafeAlphabet[(group >> 18) & 0x3f];
    out += kUrlSafeAlphabet[(group >> 12) & 0x3f];
    out += rest == 2 ? kUrlSafeAlphabet[(group >> 6) & 0x3f] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> base64_decode_lenient(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  int quad_pos = 0;   // characters of the current group seen so far
  int pads = 0;       // "=" seen since the last data character
  unsigned left = 0;  // bits of the current group not yet written
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '=') {
      // Padding closes the data once the group is complete; early "=" is skipped like noise.
      if (quad_pos >= 2 && quad_pos + ++pads >= 4) return out;
      continue;
    }
    const int v = sextet_of(c);
    if (v < 0) continue;
    pads = 0;
    const auto s = static_cast<unsigned>(v);
    switch (quad_pos) {
      case 0:
        left = s;
        quad_pos = 1;
        break;
      case 1:
        out += static_cast<char>(((left << 2) | (s >> 4)) & 0xff);
        left = s & 0x0f;
        quad_pos = 2;
        break;
      case 2:
        out += static_cast<char>(((left << 4) | (s >> 2)) & 0xff);
        left = s & 0x03;
        quad_pos = 3;
        break;
      default:
        out += static_cast<char>(((left << 6) | s) & 0xff);
        left = 0;
        quad_pos = 0;
        break;
    }
  }
  if (quad_pos != 0) return std::nullopt;
  return out;
}

}  // namespace korvane
