// Instrument rules: reading the instruments reply, sizes on the lot grid, prices on the tick grid.
#include "korvane/engine/instrument_rules.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "korvane/engine/number_text.h"
#include "test_data.h"

namespace korvane {
namespace {

using nlohmann::json;

InstrumentRules rules_with(const char* lot, const char* min = "0", const char* tick = "0.1") {
  return {"BTC-USDT-SWAP", lot, min, tick, "", "", ""};
}

struct LotCase {
  const char* name;
  double sz;
  const char* lot;
  std::vector<const char*> sizes;  // Buy 1, Buy 2, Sell 2, Buy 3, Sell 3: k = 1, 3, 4, 9, 13
};

void PrintTo(const LotCase& c, std::ostream* os) { *os << c.name; }

class LotGrid : public ::testing::TestWithParam<LotCase> {};

TEST_P(LotGrid, RoundsKTimesSzToTheNearestLotInDecimal) {
  const LotCase& c = GetParam();
  const int units[] = {1, 3, 4, 9, 13};
  std::vector<std::string> got;
  for (const int k : units) got.push_back(number_text(size_on_lot_grid(k, c.sz, rules_with(c.lot))));
  EXPECT_EQ(got, std::vector<std::string>(c.sizes.begin(), c.sizes.end()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LotGrid,
    ::testing::Values(
        LotCase{"Sz0p1Lot0p01", 0.1, "0.01", {"0.1", "0.3", "0.4", "0.9", "1.3"}},
        LotCase{"Sz0p1Lot0p1", 0.1, "0.1", {"0.1", "0.3", "0.4", "0.9", "1.3"}},
        LotCase{"Sz0p1Lot1", 0.1, "1", {"0.0", "0.0", "0.0", "1.0", "1.0"}},
        LotCase{"Sz0p3Lot0p01", 0.3, "0.01", {"0.3", "0.9", "1.2", "2.7", "3.9"}},
        LotCase{"Sz0p3Lot0p1", 0.3, "0.1", {"0.3", "0.9", "1.2", "2.7", "3.9"}},
        LotCase{"Sz0p3Lot1", 0.3, "1", {"0.0", "1.0", "1.0", "3.0", "4.0"}},
        LotCase{"Sz0p07Lot0p01", 0.07, "0.01", {"0.07", "0.21", "0.28", "0.63", "0.91"}},
        LotCase{"Sz0p07Lot0p1", 0.07, "0.1", {"0.1", "0.2", "0.3", "0.6", "0.9"}},
        LotCase{"Sz0p07Lot1", 0.07, "1", {"0.0", "0.0", "0.0", "1.0", "1.0"}},
        LotCase{"WholeSzKeepsItsText", 1.0, "1", {"1.0", "3.0", "4.0", "9.0", "13.0"}},
        // 0.5 and 1.5 lots are exact ties: to the even multiple.
        LotCase{"TiesToEven", 0.5, "1", {"0.0", "2.0", "2.0", "4.0", "6.0"}},
        LotCase{"LotOfFive", 2.0, "5", {"0.0", "5.0", "10.0", "20.0", "25.0"}}),
    [](const auto& p) { return std::string(p.param.name); });

struct TickCase {
  const char* name;
  double value;
  const char* tick;
  const char* text;
};

void PrintTo(const TickCase& c, std::ostream* os) { *os << c.name; }

class TickGrid : public ::testing::TestWithParam<TickCase> {};

TEST_P(TickGrid, RoundsTheExactValueToTheNearestTick) {
  const TickCase& c = GetParam();
  EXPECT_EQ(number_text(round_to_tick(c.value, c.tick)), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TickGrid,
    ::testing::Values(
        TickCase{"WorkedExampleThousandth", 99.68826923076922, "0.001", "99.688"},
        TickCase{"WorkedExampleTenth", 99.68826923076922, "0.1", "99.7"},
        TickCase{"WorkedExampleTenMillionth", 99.68826923076922, "0.0000001", "99.6882692"},
        TickCase{"LowPricedInstrument", 0.0004 * 1.005, "0.0000001", "0.000402"},
        TickCase{"ExactBinaryTieToEven", 0.0625, "0.001", "0.062"},
        TickCase{"BelowTheTieInBinary", 12.3455, "0.001", "12.345"},
        TickCase{"AboveTheTieInBinary", 0.0635, "0.001", "0.064"},
        TickCase{"HalfTickTieToEvenMultiple", 0.25, "0.5", "0.0"},
        TickCase{"HalfTickTieUp", 0.75, "0.5", "1.0"},
        TickCase{"TickOfFive", 17.5, "5", "20.0"},
        TickCase{"CarryThroughNines", 9.9996, "0.001", "10.0"},
        TickCase{"Negative", -99.68826923076922, "0.001", "-99.688"},
        TickCase{"NegativeTieToZeroHasNoSign", -0.25, "0.5", "0.0"},
        TickCase{"QuarterTickTieToEven", 0.375, "0.25", "0.5"},
        TickCase{"WholeTickOfTen", 15.0, "10", "20.0"},
        TickCase{"BelowTheSmallestTick", 1e-300, "0.00000001", "0.0"},
        TickCase{"SubnormalValue", 5e-324, "0.1", "0.0"},
        TickCase{"LargestDouble", std::numeric_limits<double>::max(), "0.1", "1.7976931348623157e+308"},
        TickCase{"FinestTickOnALargePrice", 123456.78912345678, "0.0000000000000001",
                 "123456.78912345678"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(TickGrid, BadTickOrValueThrows) {
  EXPECT_THROW(round_to_tick(1.0, ""), std::exception);
  EXPECT_THROW(round_to_tick(1.0, "0"), std::exception);
  EXPECT_THROW(round_to_tick(1.0, "-0.1"), std::exception);
  EXPECT_THROW(round_to_tick(std::numeric_limits<double>::infinity(), "0.1"), std::exception);
}

// What goes to the exchange: plain decimal on the grid, where number text turns to exponents.
struct WireCase {
  const char* name;
  double value;
  const char* step;
  const char* text;
};

void PrintTo(const WireCase& c, std::ostream* os) { *os << c.name; }

class GridText : public ::testing::TestWithParam<WireCase> {};

TEST_P(GridText, IsPlainDecimalOnTheGrid) {
  const WireCase& c = GetParam();
  EXPECT_EQ(grid_text(c.value, c.step), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GridText,
    ::testing::Values(
        WireCase{"SizeUnderATenThousandth", 0.000015, "0.000001", "0.000015"},
        WireCase{"TriggerUnderATenThousandth", 0.0000502512, "0.00000001", "0.00005025"},
        WireCase{"OneLotOfTheSmallestGrid", 1e-8, "0.00000001", "0.00000001"},
        WireCase{"WholeSizeKeepsItsPoint", 13.0, "0.01", "13.0"},
        WireCase{"BinaryResidueRemoved", 0.1 * 3, "0.01", "0.3"},
        WireCase{"WorkedExampleTrigger", 99.68826923076922, "0.001", "99.688"},
        WireCase{"CoarseGridRoundsToTens", 17.5, "5", "20.0"},
        WireCase{"LargeWholeNumberNoExponent", 1e16, "1", "10000000000000000.0"},
        WireCase{"RoundsToZero", 0.004, "0.01", "0.0"},
        WireCase{"ExactDigitsOfAHugeValue", 1e300, "0.01",
                 "1000000000000000052504760255204420248704468581108159154915854115511802457988908195"
                 "7863713750804478640437044438328838781769425232353604305756447921847867069828483872"
                 "0092657580373783023379478809005936895323497079994508111903896764088007465274278014"
                 "2494579258788820056842838115669472196386865459400540160.0"},
        WireCase{"FineGridKeepsTheBinaryDigits", 0.1, "0.000000000000000000000000001",
                 "0.100000000000000005551115123"},
        WireCase{"BinaryDigitsBeyondTheFinestGrid", 0.1,
                 "0.0000000000000000000000000000001", "0.1000000000000000055511151231258"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(MinSize, ComparesInDecimal) {
  EXPECT_TRUE(below_min_size(0.0, rules_with("1", "0")));
  EXPECT_TRUE(below_min_size(0.09, rules_with("0.01", "0.1")));
  EXPECT_FALSE(below_min_size(0.1, rules_with("0.01", "0.1")));
  EXPECT_FALSE(below_min_size(0.3, rules_with("0.01", "0.1")));
  EXPECT_TRUE(below_min_size(9.0, rules_with("1", "10")));
}

struct ReplyCase {
  const char* name;
  json reply;
  InstrumentLookup::Outcome outcome;
  const char* detail;  // "" when found
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class InstrumentReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(InstrumentReply, SaysWhatTheExchangeKnows) {
  const ReplyCase& c = GetParam();
  const auto lookup = read_instrument_reply(c.reply, "BTC-USDT-SWAP");
  EXPECT_EQ(lookup.outcome, c.outcome);
  EXPECT_EQ(lookup.detail, c.detail);
}

using O = InstrumentLookup::Outcome;
json row(const char* lot) {
  return {{"instId", "BTC-USDT-SWAP"}, {"lotSz", lot},   {"minSz", "0.01"},
          {"tickSz", "0.1"},          {"ctVal", "0.01"}, {"state", "live"}};
}
INSTANTIATE_TEST_SUITE_P(
    Cases, InstrumentReply,
    ::testing::Values(
        ReplyCase{"Fixture", testing::test_data_json("okx/public_instruments_btc_usdt_swap.json"),
                  O::found, ""},
        ReplyCase{"UnknownCode", testing::test_data_json("okx/public_instruments_not_found_51001.json"),
                  O::unknown_instrument,
                  "51001 Instrument ID, Instrument ID code, or Spread ID doesn't exist."},
        ReplyCase{"EmptyList", {{"code", "0"}, {"msg", ""}, {"data", json::array()}},
                  O::unknown_instrument, "no instrument in the reply"},
        ReplyCase{"RateLimited", {{"code", "50011"}, {"msg", "Too Many Requests"}}, O::unreadable,
                  "50011 Too Many Requests"},
        ReplyCase{"NoData", {{"code", "0"}, {"msg", ""}}, O::unreadable,
                  "reply has no list of instruments"},
        ReplyCase{"BadLotSize", {{"code", "0"}, {"data", json::array({row("abc")})}},
                  O::unreadable, "lotSz is not a positive decimal: abc"},
        ReplyCase{"ZeroLotSize", {{"code", "0"}, {"data", json::array({row("0")})}},
                  O::unreadable, "lotSz is not a positive decimal: 0"},
        ReplyCase{"NotAnObject", json::array(), O::unreadable, "reply is not an object"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(InstrumentReply, KeepsTheRulesAsText) {
  const auto lookup =
      read_instrument_reply(testing::test_data_json("okx/public_instruments_btc_usdt_swap.json"),
                            "BTC-USDT-SWAP");
  ASSERT_EQ(lookup.outcome, O::found);
  EXPECT_EQ(lookup.rules.inst_id, "BTC-USDT-SWAP");
  EXPECT_EQ(lookup.rules.lot_sz, "0.01");
  EXPECT_EQ(lookup.rules.min_sz, "0.01");
  EXPECT_EQ(lookup.rules.tick_sz, "0.1");
  EXPECT_EQ(lookup.rules.ct_val, "0.01");
  EXPECT_EQ(lookup.rules.ct_val_ccy, "BTC");
  EXPECT_EQ(lookup.rules.state, "live");
  EXPECT_EQ(lookup.rules.lever, "100");
}

}  // namespace
}  // namespace korvane
