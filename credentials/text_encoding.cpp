#include "korvane/credentials/text_encoding.h"

#include <cstdint>

namespace korvane {

namespace {

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

std::uint8_t byte_at(std::string_view bytes, std::size_t i) {
  return static_cast<std::uint8_t>(bytes[i]);
}

std::optional<std::string> utf16_to_utf8(std::string_view bytes, bool big_endian) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(bytes.size());
  auto unit_at = [&](std::size_t i) -> char32_t {
    const char32_t a = byte_at(bytes, i);
    const char32_t b = byte_at(bytes, i + 1);
    return big_endian ? (a << 8) | b : (b << 8) | a;
  };
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    const char32_t unit = unit_at(i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 2 >= bytes.size()) return std::nullopt;
      const char32_t low = unit_at(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
      i += 2;
    } else if (is_surrogate(unit)) {
      return std::nullopt;
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

std::optional<std::string> utf32_to_utf8(std::string_view bytes, bool big_endian) {
  if (bytes.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    char32_t c = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const std::size_t at = big_endian ? i + k : i + 3 - k;
      c = (c << 8) | byte_at(bytes, at);
    }
    if (c > 0x10FFFF || is_surrogate(c)) return std::nullopt;
    append_utf8(out, c);
  }
  return out;
}

std::optional<std::string> validated_utf8(std::string_view bytes) {
  if (!utf8_to_code_points(bytes)) return std::nullopt;
  return std::string(bytes);
}

bool starts_with(std::string_view bytes, std::string_view prefix) {
  return bytes.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::optional<std::u32string> utf8_to_code_points(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t lead = byte_at(bytes, i);
    if (lead < 0x80) {
      out += static_cast<char32_t>(lead);
      ++i;
      continue;
    }
    std::size_t length = 0;
    char32_t c = 0;
    char32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      c = lead & 0x1F;
      minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      c = lead & 0x0F;
      minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      c = lead & 0x07;
      minimum = 0x10000;
    } else {
      return std::nullopt;
    }
    if (i + length > bytes.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      const std::uint8_t next = byte_at(bytes, i + k);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      c = (c << 6) | (next & 0x3F);
    }
    if (c < minimum || c > 0x10FFFF || is_surrogate(c)) return std::nullopt;
    out += c;
    i += length;
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::optional<std::string> json_text_to_utf8(std::string_view bytes) {
  using namespace std::string_view_literals;
  if (starts_with(bytes, "\xFF\xFE\x00\x00"sv)) return utf32_to_utf8(bytes.substr(4), false);
  if (starts_with(bytes, "\x00\x00\xFE\xFF"sv)) return utf32_to_utf8(bytes.substr(4), true);
  if (starts_with(bytes, "\xFF\xFE"sv)) return utf16_to_utf8(bytes.substr(2), false);
  if (starts_with(bytes, "\xFE\xFF"sv)) return utf16_to_utf8(bytes.substr(2), true);
  if (starts_with(bytes, "\xEF\xBB\xBF"sv)) return validated_utf8(bytes.substr(3));

  // A JSON text starts with an ASCII character, so the zero bytes around it tell the width.
  if (bytes.size() >= 4) {
    if (bytes[0] == '\0') {
      return bytes[1] != '\0' ? utf16_to_utf8(bytes, true) : utf32_to_utf8(bytes, true);
    }
    if (bytes[1] == '\0') {
      return (bytes[2] != '\0' || bytes[3] != '\0') ? utf16_to_utf8(bytes, false)
                                                     : utf32_to_utf8(bytes, false);
    }
  } else if (bytes.size() == 2) {
    if (bytes[0] == '\0') return utf16_to_utf8(bytes, true);
    if (bytes[1] == '\0') return utf16_to_utf8(bytes, false);
  }
  return validated_utf8(bytes);
}

}  // namespace korvane
