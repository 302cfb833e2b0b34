// The three decimal readers side by side: each input kind keeps its own rule.
#include "korvane/engine/decimal_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <ostream>
#include <string>

namespace korvane {
namespace {

struct DecimalCase {
  const char* name;
  const char* text;
  std::optional<double> reply, candle, size;
};

void PrintTo(const DecimalCase& c, std::ostream* os) { *os << c.name; }

class DecimalText : public ::testing::TestWithParam<DecimalCase> {};

TEST_P(DecimalText, EachReaderAppliesItsRule) {
  const DecimalCase& c = GetParam();
  EXPECT_EQ(parse_reply_decimal(c.text), c.reply);
  EXPECT_EQ(parse_candle_decimal(c.text), c.candle);
  EXPECT_EQ(parse_size_entry(c.text), c.size);
}

constexpr auto none = std::nullopt;
INSTANTIATE_TEST_SUITE_P(
    Cases, DecimalText,
    ::testing::Values(DecimalCase{"Plain", "24341.4", 24341.4, 24341.4, 24341.4},
                      DecimalCase{"PlusSign", "+3", 3.0, 3.0, 3.0},
                      DecimalCase{"Exponent", "-1.5e-3", -0.0015, -0.0015, -0.0015},
                      DecimalCase{"LeadingPoint", ".5", 0.5, 0.5, 0.5},
                      DecimalCase{"TrailingPoint", "5.", 5.0, 5.0, 5.0},
                      DecimalCase{"BlanksOnlyInReplies", " 12.5 ", 12.5, none, none},
                      DecimalCase{"DoubleSign", "+-1", none, none, none},
                      DecimalCase{"TwoPluses", "++1", none, none, none},
                      DecimalCase{"Empty", "", none, none, none},
                      DecimalCase{"InfOnlyInReplies", "inf", 1.0 / 0.0, none, none},
                      DecimalCase{"DecimalComma", "1,5", none, none, none},
                      DecimalCase{"Hex", "0x10", none, none, none},
                      DecimalCase{"ExponentWithoutDigits", "1e", none, none, none}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(DecimalText, NanIsAFigureOnlyInReplies) {
  const auto reply = parse_reply_decimal("nan");
  ASSERT_TRUE(reply);
  EXPECT_TRUE(std::isnan(*reply));
  EXPECT_FALSE(parse_candle_decimal("nan"));
  EXPECT_FALSE(parse_size_entry("nan"));
}

}  // namespace
}  // namespace korvane
