// The start button's number parsing and the profit text.
#include <cmath>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

#include "korvane/desk/field_parsers.h"

namespace korvane {
namespace {

struct SizeCase {
  const char* text;
  std::optional<double> value;
};

TEST(ParseSize, AcceptsDecimalFloatingPointOnly) {
  const SizeCase cases[] = {
      {"1", 1.0},          {" 1 ", 1.0},        {"\t2.5\n", 2.5},   {"1e-1", 0.1},
      {"+3", 3.0},         {"-0.5", -0.5},      {".5", 0.5},        {"5.", 5.0},
      {"1E+2", 100.0},     {"0", 0.0},          {"1,5", std::nullopt}, {"abc", std::nullopt},
      {"", std::nullopt},  {"  ", std::nullopt}, {"inf", std::nullopt}, {"-infinity", std::nullopt},
      {"nan", std::nullopt}, {"0x10", std::nullopt}, {"1_000", std::nullopt},
      {"1 000", std::nullopt}, {"1e", std::nullopt}, {"e5", std::nullopt}, {".", std::nullopt},
      {"+-1", std::nullopt}, {"1e400", std::nullopt}, {"１", std::nullopt} /* full-width digit */,
  };
  for (const SizeCase& c : cases) {
    EXPECT_EQ(parse_size(QString::fromUtf8(c.text)), c.value) << '"' << c.text << '"';
  }
}

struct LeverageCase {
  const char* text;
  std::optional<int> value;
  bool whole_number;  // refused for its range rather than its form
};

TEST(ParseLeverage, AcceptsAWholeNumberFromOneTo125WithASign) {
  const LeverageCase cases[] = {
      {"20", 20, true},          {" 20 ", 20, true},           {"1", 1, true},
      {"125", 125, true},        {"007", 7, true},             {"+3", 3, true},
      {" +3 ", 3, true},         {"+125", 125, true},          {"0", std::nullopt, true},
      {"126", std::nullopt, true}, {"1000", std::nullopt, true}, {"-5", std::nullopt, true},
      {" -3 ", std::nullopt, true}, {"-0", std::nullopt, true}, {"+0", std::nullopt, true},
      {"99999999999", std::nullopt, true}, {"3.5", std::nullopt, false},
      {"2.0", std::nullopt, false}, {"2e1", std::nullopt, false}, {"", std::nullopt, false},
      {"-", std::nullopt, false}, {"+", std::nullopt, false},   {"+-1", std::nullopt, false},
      {"++1", std::nullopt, false}, {"+ 3", std::nullopt, false}, {"1_0", std::nullopt, false},
      {"1,0", std::nullopt, false}, {"abc", std::nullopt, false}, {"0x10", std::nullopt, false},
      {"２０", std::nullopt, false} /* full-width digits */,
  };
  for (const LeverageCase& c : cases) {
    const LeverageReading reading = parse_leverage(QString::fromUtf8(c.text));
    EXPECT_EQ(reading.value, c.value) << '"' << c.text << '"';
    if (!c.value) {
      EXPECT_EQ(reading.whole_number, c.whole_number) << '"' << c.text << '"';
    }
    // The replay reads its --leverage by the same rule.
    EXPECT_EQ(parse_leverage_text(c.text), c.value) << '"' << c.text << '"';
  }
}

TEST(ParseTradeSymbols, SplitsAtAsciiCommasAndDropsEmptyPieces) {
  using V = std::vector<std::string>;
  EXPECT_EQ(parse_trade_symbols(" , ,BTC-USDT-SWAP,, ,  ETH-USDT-SWAP , "),
            (V{"BTC-USDT-SWAP", "ETH-USDT-SWAP"}));
  EXPECT_EQ(parse_trade_symbols("BTC-USDT-SWAP，ETH-USDT-SWAP"), (V{"BTC-USDT-SWAP，ETH-USDT-SWAP"}));
  EXPECT_EQ(parse_trade_symbols("A,A"), (V{"A", "A"}));
  EXPECT_EQ(parse_trade_symbols(" , ,"), V{});
}

TEST(PnlText, TwoDecimalsCorrectlyRounded) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "总盈利: 0.00 USDT"},       {-3.5, "总盈利: -3.50 USDT"},
      {2.675, "总盈利: 2.67 USDT"},     {-0.001, "总盈利: -0.00 USDT"},
      {1234567.891, "总盈利: 1234567.89 USDT"}, {0.005, "总盈利: 0.01 USDT"},
      {0.125, "总盈利: 0.12 USDT"},     {1e20, "总盈利: 100000000000000000000.00 USDT"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(pnl_text(value), QString::fromUtf8(text)) << value;
}

}  // namespace
}  // namespace korvane
