#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "korvane/credentials/base64.h"
#include "korvane/credentials/fernet.h"
#include "test_data.h"

namespace korvane {
namespace {

nlohmann::json read_vectors(const std::string& name) {
  return korvane::testing::test_data_json("fernet/" + name);
}

constexpr const char* kKey = "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=";

TEST(Base64, EncodesUrlSafeWithPadding) {
  EXPECT_EQ(base64_urlsafe_encode(""), "");
  EXPECT_EQ(base64_urlsafe_encode("f"), "Zg==");
  EXPECT_EQ(base64_urlsafe_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_urlsafe_encode("foo"), "Zm9v");
  EXPECT_EQ(base64_urlsafe_encode("foob"), "Zm9vYg==");
  EXPECT_EQ(base64_urlsafe_encode("\xfb\xff\xbf"), "-_-_");
}

TEST(Base64, DecodesLeniently) {
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"Zm9vYg==", "foob"},
      {"-_-_", "\xfb\xff\xbf"},
      {"+/+/", "\xfb\xff\xbf"},          // standard alphabet
      {"Zm9v\nYg==\r\n", "foob"},        // line breaks skipped
      {"Zg==Zm9v", "f"},                 // nothing after the closing padding counts
      {"Zm8=tail", "fo"},
      {"=Zm9v", "foo"},                  // padding before a group is complete is skipped
      {"Zg", std::nullopt},              // unfinished group
      {"Zm9vY", std::nullopt},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(base64_decode_lenient(c.text), c.bytes) << c.text;
}

TEST(Fernet, GeneratesTheReferenceTokenByteForByte) {
  for (const auto& v : read_vectors("generate.json")) {
    FernetIv iv{};
    for (std::size_t i = 0; i < iv.size(); ++i) iv[i] = v["iv"][i].get<std::uint8_t>();
    ASSERT_EQ(v["now"], "1985-10-26T01:20:00-07:00");
    EXPECT_EQ(fernet_encrypt(v["secret"].get<std::string>(), v["src"].get<std::string>(),
                             499162800, iv),
              v["token"].get<std::string>());
  }
}

TEST(Fernet, DecodesTheReferenceTokensWithoutAgeLimit) {
  const auto vectors = read_vectors("decode.json");
  ASSERT_FALSE(vectors.empty());
  for (const auto& v : vectors) {
    const auto plain = fernet_decrypt(v["secret"].get<std::string>(), v["token"].get<std::string>());
    if (v["plaintext"].is_null()) {
      EXPECT_FALSE(plain.has_value()) << v["desc"];
    } else {
      ASSERT_TRUE(plain.has_value()) << v["desc"];
      EXPECT_EQ(*plain, v["plaintext"].get<std::string>()) << v["desc"];
    }
  }
}

TEST(Fernet, TokenLengthFollowsThePayloadLength) {
  for (std::size_t p = 0; p <= 70; ++p) {
    const std::string plain(p, 'x');
    const std::size_t n = p / 16 + 1;
    const std::string token = fernet_encrypt(kKey, plain);
    EXPECT_EQ(token.size(), 4 * ((57 + 16 * n + 2) / 3)) << p;
    EXPECT_EQ(fernet_decrypt(kKey, token), plain) << p;
  }
}

TEST(Fernet, StampsTheCurrentTimeAndAFreshIv) {
  using std::chrono::system_clock;
  const auto seconds = [] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(system_clock::now().time_since_epoch())
            .count());
  };
  const std::uint64_t before = seconds();
  const std::string a = fernet_encrypt(kKey, "same");
  const std::string b = fernet_encrypt(kKey, "same");
  const std::uint64_t after = seconds();
  EXPECT_NE(a, b);

  const auto raw = base64_decode_lenient(a);
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(static_cast<unsigned char>((*raw)[0]), 0x80);
  std::uint64_t stamp = 0;
  for (int i = 1; i <= 8; ++i) stamp = (stamp << 8) | static_cast<unsigned char>((*raw)[i]);
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  EXPECT_NE(raw->substr(9, 16), base64_decode_lenient(b)->substr(9, 16));
}

TEST(Fernet, RejectsAnotherKeyAndAnyAlteredByte) {
  const std::string token = fernet_encrypt(kKey, "{\"api_key\": \"k\"}");
  EXPECT_FALSE(fernet_decrypt("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", token));
  auto raw = *base64_decode_lenient(token);
  for (std::size_t i = 0; i < raw.size(); ++i) {
    std::string altered = raw;
    altered[i] = static_cast<char>(altered[i] ^ 0x01);
    EXPECT_FALSE(fernet_decrypt(kKey, base64_urlsafe_encode(altered))) << "byte " << i;
  }
  EXPECT_FALSE(fernet_decrypt(kKey, token.substr(0, token.size() - 4)));
  EXPECT_FALSE(fernet_decrypt(kKey, ""));
}

TEST(Fernet, RejectsAMalformedKey) {
  EXPECT_THROW(fernet_encrypt("short", "x"), std::runtime_error);
  EXPECT_THROW(fernet_decrypt("short", "x"), std::runtime_error);
}

}  // namespace
}  // namespace korvane
