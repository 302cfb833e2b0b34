#include <gtest/gtest.h>

#include <stdexcept>
#include <ostream>
#include <string>

#include "korvane/credentials/payload.h"

namespace korvane {
namespace {

struct EscapeCase {
  std::string value;
  std::string escaped;  // without the quotation marks
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << "\"" << c.escaped << "\""; }

class PayloadEscapes : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(PayloadEscapes, EachFieldIsWrittenExactly) {
  const auto& c = GetParam();
  EXPECT_EQ(json_ascii_string(c.value), "\"" + c.escaped + "\"");

  const ApiCredentials in{c.value, "S", c.value + "p"};
  const std::string payload = credential_payload(in);
  EXPECT_EQ(payload, "{\"api_key\": \"" + c.escaped + "\", \"secret_key\": \"S\", \"passphrase\": \"" +
                         c.escaped + "p\"}");
  EXPECT_EQ(payload.size(), 51 + c.escaped.size() + 1 + c.escaped.size() + 1);
  for (const char ch : payload) {
    EXPECT_GE(static_cast<unsigned char>(ch), 0x20);
    EXPECT_LT(static_cast<unsigned char>(ch), 0x7F);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, PayloadEscapes,
    ::testing::Values(
        EscapeCase{"", ""},
        EscapeCase{"abc-XYZ_019", "abc-XYZ_019"},
        EscapeCase{"  padded  ", "  padded  "},
        EscapeCase{"a/b", "a/b"},
        EscapeCase{"q\"b\\", "q\\\"b\\\\"},
        EscapeCase{"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
        EscapeCase{std::string("\x00\x01\x1f", 3), "\\u0000\\u0001\\u001f"},
        EscapeCase{"\x7f", "\\u007f"},
        EscapeCase{"\xc2\x80\xc3\xa9", "\\u0080\\u00e9"},
        EscapeCase{"密钥", "\\u5bc6\\u94a5"},
        EscapeCase{"\xef\xbf\xbf", "\\uffff"},
        EscapeCase{"😀", "\\ud83d\\ude00"},
        EscapeCase{"\xf4\x8f\xbf\xbf", "\\udbff\\udfff"}));

TEST(Payload, ThreeEmptyFieldsGiveTheBareLayout) {
  EXPECT_EQ(credential_payload({}), "{\"api_key\": \"\", \"secret_key\": \"\", \"passphrase\": \"\"}");
  EXPECT_EQ(credential_payload({}).size(), 51u);
}

TEST(Payload, RefusesInvalidUtf8WithoutQuotingTheValue) {
  const char* invalid[] = {"sec\xff", "\xc0\xaf", "\xed\xa0\x80", "\xe5\xaf", "\xf4\x90\x80\x80"};
  for (const char* value : invalid) {
    try {
      credential_payload({"key", value, "pass"});
      ADD_FAILURE() << "accepted invalid UTF-8";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).find("sec"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace korvane
