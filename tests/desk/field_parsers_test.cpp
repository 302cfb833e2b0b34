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
};

TEST(ParseLeverage, AcceptsAWholeNumberFromOneTo125) {
  const LeverageCase cases[] = {
      {"20", 20},           {" 20 ", 20},          {"1", 1},             {"125", 125},
      {"007", 7},           {"0", std::nullopt},   {"126", std::nullopt}, {"1000", std::nullopt},
      {"-5", std::nullopt}, {" -3 ", std::nullopt}, {"+7", std::nullopt}, {"3.5", std::nullopt},
      {"2.0", std::nullopt}, {"2e1", std::nullopt}, {"", std::nullopt},  {"-", std::nullopt},
      {"1_0", std::nullopt}, {"1,0", std::nullopt}, {"abc", std::nullopt}, {"0x10", std::nullopt},
      {"99999999999", std::nullopt}, {"２０", std::nullopt} /* full-width digits */,
  };
  for (const LeverageCase& c : cases) {
    EXPECT_EQ(parse_leverage(QString::fromUtf8(c.text)), c.value) << '"' << c.text << '"';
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
