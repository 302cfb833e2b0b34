// The table the engine logs before its loop: sizes on the lot grid, prices on the tick grid, the
// margin of a full ladder against the equity, and the two warnings.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "korvane/engine/preflight.h"

namespace korvane {
namespace {

const char* const short_of_margin = "资金不足以完成三层加仓";
const char* const below_minimum = "下单数量低于最小值";

InstrumentRules btc_like() {
  return {"BTC-USDT-SWAP", "0.01", "0.01", "0.1", "0.01", "BTC", "live"};
}
InstrumentRules low_priced() {
  return {"PEPE-USDT-SWAP", "1", "1", "0.0000001", "1000", "PEPE", "live"};
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The line whose words start with `label`'s words, split into words; empty when there is none.
std::vector<std::string> row_of(const std::vector<std::string>& lines, const std::string& label) {
  const auto head = words(label);
  for (const auto& line : lines) {
    const auto w = words(line);
    if (w.size() >= head.size() && std::equal(head.begin(), head.end(), w.begin())) return w;
  }
  return {};
}

bool has_line(const std::vector<std::string>& lines, const std::string& text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

struct PreflightCase {
  const char* name;
  PreflightInput input;
  // Rows by their label, each as its words.
  std::vector<std::vector<std::string>> rows;
  bool warns_margin;
  bool warns_min_size;
};

void PrintTo(const PreflightCase& c, std::ostream* os) { *os << c.name; }

class PreflightTable : public ::testing::TestWithParam<PreflightCase> {};

TEST_P(PreflightTable, RowsAndWarnings) {
  const PreflightCase& c = GetParam();
  const auto lines = preflight_table(c.input);
  for (const auto& expected : c.rows) {
    const std::string label = expected[0] + (expected[0] == "Buy" ? " " + expected[1] : "");
    EXPECT_EQ(row_of(lines, label), expected) << "row " << label;
  }
  EXPECT_EQ(has_line(lines, short_of_margin), c.warns_margin);
  EXPECT_EQ(has_line(lines, below_minimum), c.warns_min_size);
}

// Last price 40000.0: Buy 2 fires 0.4 % lower at 39840.0, Buy 3 0.5 % under the cost of two
// (39880.0) at 39680.6; the cost of three is 39741.95..., the hand-off 0.7 % under it.
const std::vector<std::vector<std::string>> btc_rows = {
    {"Buy", "1", "0.01", "0.01", "4.0000", "0.2000", "40000.0", "40000.0", "40240.0"},
    {"Buy", "2", "0.03", "0.04", "11.9520", "0.5976", "39840.0", "39880.0", "40079.4"},
    {"Buy", "3", "0.09", "0.13", "35.7125", "1.7856", "39680.6", "39742.0", "39940.7"},
    {"Hand-off", "0.13", "0.13", "-", "-", "39463.8", "39742.0", "tp", "39940.7"},
};

// Prices on a seven-decimal tick: the hand-off's trigger keeps its digits.
const std::vector<std::vector<std::string>> low_priced_rows = {
    {"rules", "lotSz", "1", "minSz", "1", "ctVal", "1000", "PEPE", "tickSz", "0.0000001"},
    {"Buy", "1", "1.0", "1.0", "0.5000", "0.0500", "0.0005000", "0.0005000", "0.0005030"},
    {"Buy", "2", "3.0", "4.0", "1.4940", "0.1494", "0.0004980", "0.0004985", "0.0005010"},
    {"Buy", "3", "9.0", "13.0", "4.4641", "0.4464", "0.0004960", "0.0004968", "0.0004993"},
    {"Hand-off", "13.0", "13.0", "-", "-", "0.0004933", "0.0004968", "tp", "0.0004993"},
    {"ladder", "margin", "0.6458", "USDT", "equity", "100.0000", "USDT"},
};

INSTANTIATE_TEST_SUITE_P(
    Cases, PreflightTable,
    ::testing::Values(
        PreflightCase{"btc_like", {btc_like(), 40000.0, 0.01, 20, 1000.0}, btc_rows, false, false},
        PreflightCase{"low_priced", {low_priced(), 0.0005, 1, 10, 100.0}, low_priced_rows, false,
                      false},
        // The full ladder needs 2.5832 USDT of margin.
        PreflightCase{"short_of_margin",
                      {btc_like(), 40000.0, 0.01, 20, 2.5},
                      {{"ladder", "margin", "2.5832", "USDT", "equity", "2.5000", "USDT"}},
                      true,
                      false},
        PreflightCase{"equity_unknown",
                      {btc_like(), 40000.0, 0.01, 20, std::nullopt},
                      {{"ladder", "margin", "2.5832", "USDT", "equity", "unknown"}},
                      false,
                      false},
        // 0.5 of a one-contract lot rounds to 0 for Buy 1 (a tie, to the even multiple).
        PreflightCase{"below_min_size",
                      {low_priced(), 0.0005, 0.5, 10, 100.0},
                      {{"Buy", "1", "0.0", "<min", "0.0", "0.0000", "0.0000", "0.0005000",
                        "0.0005000", "0.0005030"}},
                      false,
                      true}),
    [](const ::testing::TestParamInfo<PreflightCase>& p) { return std::string(p.param.name); });

// The log pane uses a fixed-pitch font: every value of a column starts where its heading does.
TEST(PreflightLayout, ColumnsLineUp) {
  const auto lines = preflight_table({low_priced(), 0.0005, 1, 10, 100.0});
  const auto heading = std::find_if(lines.begin(), lines.end(),
                                    [](const std::string& l) { return l.rfind("level", 0) == 0; });
  ASSERT_NE(heading, lines.end());
  const std::size_t size_col = heading->find("size");
  const std::size_t price_col = heading->find("at price");
  for (const char* label : {"Buy 1", "Buy 2", "Buy 3", "Hand-off"}) {
    const auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.rfind(label, 0) == 0;
    });
    ASSERT_NE(line, lines.end()) << label;
    EXPECT_EQ((*line)[size_col - 1], ' ') << label;
    EXPECT_NE((*line)[size_col], ' ') << label;
    EXPECT_EQ((*line)[price_col - 1], ' ') << label;
    EXPECT_NE((*line)[price_col], ' ') << label;
  }
  EXPECT_EQ(lines.front(), "预检 PEPE-USDT-SWAP");
}

// The worst case the governor allows: which ladders fill, and how deep.
struct WorstCase {
  const char* name;
  std::vector<std::array<double, 3>> margins;  // per instrument: Buy 1, Buy 2, Buy 3
  GovernorSettings governor;
  double worst;
};

void PrintTo(const WorstCase& c, std::ostream* os) { *os << c.name; }

class PreflightWorstCase : public ::testing::TestWithParam<WorstCase> {};

TEST_P(PreflightWorstCase, MostMarginTheGovernorAllows) {
  EXPECT_DOUBLE_EQ(worst_case_margin(GetParam().margins, GetParam().governor), GetParam().worst);
}

const std::vector<std::array<double, 3>> three_ladders = {
    {1, 3, 9}, {2, 6, 18}, {0.5, 1.5, 4.5}};

INSTANTIATE_TEST_SUITE_P(
    Cases, PreflightWorstCase,
    ::testing::Values(
        WorstCase{"off_every_ladder_full", three_ladders, {}, 13 + 26 + 6.5},
        WorstCase{"burst_and_margin_limits_do_not_cap_it", three_ladders, {0, 0, 5, 3},
                  13 + 26 + 6.5},
        WorstCase{"two_largest_ladders", three_ladders, {2, 0, 0, 0}, 26 + 13},
        WorstCase{"limit_above_the_list", three_ladders, {10, 0, 0, 0}, 13 + 26 + 6.5},
        // The other two stop at their second rung.
        WorstCase{"one_deep", three_ladders, {0, 1, 0, 0}, 26 + 4 + 2},
        WorstCase{"two_ladders_one_deep", three_ladders, {2, 1, 0, 0}, 26 + 4},
        // A ladder with a big second buy and a small third is worth more at two rungs, leaving
        // the last rung to the other.
        WorstCase{"deep_rung_goes_where_it_adds_most",
                  {{10, 10, 1}, {0, 0, 5}},
                  {2, 1, 0, 0},
                  20 + 5},
        WorstCase{"no_instruments", {}, {2, 1, 0, 0}, 0}),
    [](const ::testing::TestParamInfo<WorstCase>& p) { return std::string(p.param.name); });

struct TotalCase {
  const char* name;
  std::optional<double> equity;
  GovernorSettings governor;
  std::vector<std::string> row;  // the account row, as words
  bool warns_full;
  bool warns_governed;
};

void PrintTo(const TotalCase& c, std::ostream* os) { *os << c.name; }

class PreflightTotal : public ::testing::TestWithParam<TotalCase> {};

// Three BTC-like ladders of 2.583225 USDT at full depth (Buy 1 0.2, Buy 2 0.5976, Buy 3 1.7856).
TEST_P(PreflightTotal, AccountRowAndWarnings) {
  const TotalCase& c = GetParam();
  const PreflightInput btc{btc_like(), 40000.0, 0.01, 20, c.equity};
  const auto lines = preflight_total({{btc, btc, btc}, c.equity, c.governor});
  EXPECT_EQ(row_of(lines, "account"), c.row);
  EXPECT_EQ(has_line(lines, "资金不足以完成全部交易对的三层加仓"), c.warns_full);
  EXPECT_EQ(has_line(lines, "资金不足以承受风控允许的最坏情况"), c.warns_governed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PreflightTotal,
    ::testing::Values(
        TotalCase{"enough",
                  1000.0,
                  {1, 0, 0, 0},
                  {"account", "ladders", "3", "full", "7.7497", "USDT", "governor", "2.5832",
                   "USDT", "equity", "1000.0000", "USDT"},
                  false,
                  false},
        TotalCase{"full_exceeds_governed_fits",
                  5.0,
                  {1, 0, 0, 0},
                  {"account", "ladders", "3", "full", "7.7497", "USDT", "governor", "2.5832",
                   "USDT", "equity", "5.0000", "USDT"},
                  true,
                  false},
        // One deep, the two others at their second rung: 2.583225 + 2 x 0.7976.
        TotalCase{"both_exceed",
                  2.0,
                  {0, 1, 0, 0},
                  {"account", "ladders", "3", "full", "7.7497", "USDT", "governor", "4.1784",
                   "USDT", "equity", "2.0000", "USDT"},
                  true,
                  true},
        TotalCase{"equity_unknown",
                  std::nullopt,
                  {1, 0, 0, 0},
                  {"account", "ladders", "3", "full", "7.7497", "USDT", "governor", "2.5832",
                   "USDT", "equity", "unknown"},
                  false,
                  false}),
    [](const ::testing::TestParamInfo<TotalCase>& p) { return std::string(p.param.name); });

TEST(PreflightCycleRow, ShowsTheOpenCyclesSizeWhenItDiffers) {
  const PreflightInput next{btc_like(), 40000.0, 0.01, 20, 1000.0};
  const auto lines = preflight_table(next, PreflightCycle{0.02, 1, 0.02});
  EXPECT_EQ(row_of(lines, "cycle"),
            (std::vector<std::string>{"cycle", "sz", "0.02", "step", "1", "held", "0.02", "Buy",
                                      "2", "0.06", "Buy", "3", "0.18"}));
  EXPECT_EQ(row_of(lines, "Buy 2").at(2), "0.03") << "the next cycle's rows at today's size";
  EXPECT_TRUE(row_of(preflight_table(next, PreflightCycle{0.01, 1, 0.01}), "cycle").empty());
  EXPECT_TRUE(row_of(preflight_table(next), "cycle").empty());
}

TEST(PreflightMargins, AreTheTablesMarginColumn) {
  const auto m = ladder_buy_margins({btc_like(), 40000.0, 0.01, 20, 1000.0});
  const auto lines = preflight_table({btc_like(), 40000.0, 0.01, 20, 1000.0});
  const char* labels[] = {"Buy 1", "Buy 2", "Buy 3"};
  for (std::size_t i = 0; i < 3; ++i) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", m[i]);
    EXPECT_EQ(row_of(lines, labels[i]).at(5), text) << labels[i];
  }
}

}  // namespace
}  // namespace korvane
