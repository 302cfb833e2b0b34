#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "korvane/credentials/text_encoding.h"

namespace korvane {
namespace {

using namespace std::string_literals;

TEST(JsonTextToUtf8, DetectsTheEncodingFromTheFirstBytes) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // All spell {"k": "é😀"}.
  const std::string utf8 = "{\"k\": \"\xc3\xa9\xf0\x9f\x98\x80\"}";
  auto units16 = [](bool big) {
    std::string out;
    const char16_t units[] = {u'{', u'"', u'k', u'"', u':', u' ', u'"', 0xe9, 0xd83d, 0xde00, u'"', u'}'};
    for (const char16_t u : units) {
      const char hi = static_cast<char>(u >> 8);
      const char lo = static_cast<char>(u & 0xff);
      out += big ? std::string{hi, lo} : std::string{lo, hi};
    }
    return out;
  };
  auto units32 = [](bool big) {
    std::string out;
    const char32_t points[] = {U'{', U'"', U'k', U'"', U':', U' ', U'"', 0xe9, 0x1f600, U'"', U'}'};
    for (const char32_t c : points) {
      std::string four;
      for (int shift = 24; shift >= 0; shift -= 8) four += static_cast<char>((c >> shift) & 0xff);
      out += big ? four : std::string(four.rbegin(), four.rend());
    }
    return out;
  };
  const Case cases[] = {
      {"utf-8", utf8},
      {"utf-8 with mark", "\xef\xbb\xbf" + utf8},
      {"utf-16le", units16(false)},
      {"utf-16be", units16(true)},
      {"utf-16le with mark", "\xff\xfe"s + units16(false)},
      {"utf-16be with mark", "\xfe\xff"s + units16(true)},
      {"utf-32le", units32(false)},
      {"utf-32be", units32(true)},
      {"utf-32le with mark", "\xff\xfe\x00\x00"s + units32(false)},
      {"utf-32be with mark", "\x00\x00\xfe\xff"s + units32(true)},
  };
  for (const auto& c : cases) EXPECT_EQ(json_text_to_utf8(c.bytes), utf8) << c.name;
}

TEST(JsonTextToUtf8, RejectsBrokenText) {
  const std::string cases[] = {
      "{\"k\": \"\xff\"}",                   // not UTF-8
      "\xef\xbb\xbf\xc0\xaf",                 // overlong after the mark
      "\xff\xfe{\x00\""s,                     // odd UTF-16 length
      "\xff\xfe\x00\xd8{\x00"s,               // lone high surrogate
      "\xfe\xff\xdc\x00\x00{"s,               // lone low surrogate
      "\x00\x00\x00{\x00\x00\x00"s,           // truncated UTF-32
      "{\x00\x00\x00\x00\x00\x11\x00"s,       // above U+10FFFF
  };
  for (const auto& bytes : cases) EXPECT_FALSE(json_text_to_utf8(bytes).has_value());
}

TEST(Utf8, RoundTripsEveryKindOfCodePoint) {
  const std::u32string points = {0x0, 0x7f, 0x80, 0x7ff, 0x800, 0xd7ff, 0xe000, 0xffff, 0x10000, 0x10ffff};
  std::string text;
  for (const char32_t c : points) append_utf8(text, c);
  EXPECT_EQ(utf8_to_code_points(text), points);
}

}  // namespace
}  // namespace korvane
