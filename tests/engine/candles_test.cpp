// Candle replies into tables, and tables into the indicator snapshot.
#include "korvane/engine/candles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_exchange.h"
#include "test_data.h"

namespace korvane {
namespace {

using nlohmann::json;
using testing::candle_reply;

json fixture(const std::string& name) {
  return korvane::testing::test_data_json("okx/" + name);
}

json row(const std::string& ts, const json& close) {
  return json::array({ts, "100", "101", "99", close, "12", "0.12", "1200", "1"});
}

json reply_with(json data) { return json{{"code", "0"}, {"msg", ""}, {"data", std::move(data)}}; }

TEST(CandleReply, BecomesATableOldestFirst) {
  const auto table = parse_candle_reply(fixture("market_candles_btc_usdt_swap_1m.json"));
  ASSERT_TRUE(table);
  ASSERT_EQ(table->rows.size(), 200u);
  const CandleRow& oldest = table->rows.front();
  EXPECT_EQ(oldest.time, "1699988040000");
  EXPECT_EQ(oldest.open, 37210.4);
  EXPECT_EQ(oldest.close, 37205.8);
  const CandleRow& newest = table->rows.back();
  EXPECT_EQ(newest.time, "1699999980000");
  EXPECT_EQ(newest.open, 37417.9);
  EXPECT_EQ(newest.high, 37449.4);
  EXPECT_EQ(newest.low, 37412.8);
  EXPECT_EQ(newest.close, 37444.6);
  EXPECT_EQ(newest.volume, 3000.0);
  EXPECT_EQ(newest.OpenInterest, "30");
  EXPECT_EQ(newest.volCcyQuote, "1122937.5");
  EXPECT_EQ(newest.serviceType, "0");
}

TEST(CandleReply, AcceptanceLooksAtMsgAndDataNotCode) {
  json with_msg = fixture("market_candles_btc_usdt_swap_1m.json");
  with_msg["msg"] = "Parameter bar error";
  EXPECT_FALSE(parse_candle_reply(with_msg));
  EXPECT_FALSE(parse_candle_reply(fixture("market_candles_instrument_not_found.json")));

  json other_code = fixture("market_candles_btc_usdt_swap_1m.json");
  other_code["code"] = "1";
  const auto table = parse_candle_reply(other_code);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->rows.size(), 200u);

  json null_msg = fixture("market_candles_btc_usdt_swap_1m.json");
  null_msg["msg"] = nullptr;
  EXPECT_TRUE(parse_candle_reply(null_msg));
  json no_msg = fixture("market_candles_btc_usdt_swap_1m.json");
  no_msg.erase("msg");
  EXPECT_TRUE(parse_candle_reply(no_msg));

  EXPECT_FALSE(parse_candle_reply(json()));
  EXPECT_FALSE(parse_candle_reply(json::object()));
  EXPECT_FALSE(parse_candle_reply(json{{"code", "50011"}, {"msg", ""}}));
  EXPECT_FALSE(parse_candle_reply(json::parse(R"({"msg":"Too Many Requests","code":"50011"})")));
}

// The failures the reader logs: a data member that holds no rows of nine fields.
TEST(CandleReply, MalformedDataThrows) {
  const std::vector<json> bad{
      reply_with(json::array()),
      reply_with(json::array({json::array({"1", "2", "3", "4", "5", "6", "7", "8"}),
                              json::array({"1", "2", "3", "4", "5", "6", "7", "8"})})),
      reply_with(json::array({json::array({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"})})),
      reply_with("not rows"),
      reply_with(json::array({row("1", "5"), json{{"close", "5"}}})),
      json::array({1, 2}),
  };
  for (const auto& reply : bad) EXPECT_THROW(parse_candle_reply(reply), std::runtime_error) << reply;
}

TEST(CandleReply, RowsWithAMissingValueAreRemoved) {
  json short_row = row("3", "103");
  short_row.erase(8);
  const std::vector<json> removed{short_row,
                                  row("3", ""),
                                  row("3", "abc"),
                                  row("3", "nan"),
                                  row("3", "inf"),
                                  row("3", "1e999"),
                                  row("3", nullptr),
                                  json::array({nullptr, "100", "101", "99", "103", "12", "0.12",
                                               "1200", "1"})};
  for (const auto& bad : removed) {
    // Newest first, as the exchange sends them.
    const auto table = parse_candle_reply(reply_with({row("4", "104"), bad, row("2", "102")}));
    ASSERT_TRUE(table) << bad;
    ASSERT_EQ(table->rows.size(), 2u) << bad;
    EXPECT_EQ(table->rows[0].time, "2");
    EXPECT_EQ(table->rows[1].time, "4");
    EXPECT_EQ(table->rows[1].close, 104.0);
  }
  EXPECT_FALSE(parse_candle_reply(reply_with({row("1", ""), row("2", "x")})));
}

TEST(CandleReply, NumbersAndDecimalTextAreRead) {
  const auto table = parse_candle_reply(
      reply_with({row("4", 104.25), row("3", "1.5e-3"), row("2", "+7"), row("1", ".5")}));
  ASSERT_TRUE(table);
  ASSERT_EQ(table->rows.size(), 4u);
  EXPECT_EQ(table->rows[0].close, 0.5);
  EXPECT_EQ(table->rows[1].close, 7.0);
  EXPECT_EQ(table->rows[2].close, 0.0015);
  EXPECT_EQ(table->rows[3].close, 104.25);
}

TEST(CandleReply, ZeroAndNegativePricesAreMissing) {
  const auto table = parse_candle_reply(reply_with(
      {row("5", 101.0), row("4", "0"), row("3", "-1.5"), row("2", -2.0), row("1", 100.0)}));
  ASSERT_TRUE(table);
  ASSERT_EQ(table->rows.size(), 2u);
  EXPECT_EQ(table->rows[0].time, "1");
  EXPECT_EQ(table->rows[1].time, "5");
  // Any of open, high, low or close at zero removes the row; a volume of 0 does not.
  json zero_low = row("6", 100.0);
  zero_low[3] = "0";
  json zero_volume = row("7", 100.0);
  zero_volume[5] = "0";
  const auto mixed = parse_candle_reply(reply_with({zero_volume, zero_low}));
  ASSERT_TRUE(mixed);
  ASSERT_EQ(mixed->rows.size(), 1u);
  EXPECT_EQ(mixed->rows[0].time, "7");
  EXPECT_FALSE(parse_candle_reply(reply_with({row("1", "0"), row("2", "-3")})));
}

CandleTable table_of(const std::vector<double>& closes) {
  auto table = parse_candle_reply(candle_reply(closes));
  EXPECT_TRUE(table);
  return table ? *table : CandleTable{};
}

std::vector<double> fixture_closes() {
  const auto table = parse_candle_reply(fixture("market_candles_btc_usdt_swap_1m.json"));
  std::vector<double> closes;
  for (const auto& r : table->rows) closes.push_back(r.close);
  return closes;
}

TEST(Indicators, NeedAtLeast170Rows) {
  const auto closes = fixture_closes();
  EXPECT_FALSE(calc_indicators(table_of({closes.begin(), closes.begin() + 169})));
  EXPECT_TRUE(calc_indicators(table_of({closes.begin(), closes.begin() + 170})));
  EXPECT_FALSE(calc_indicators(CandleTable{}));
}

TEST(Indicators, MatchBandsAndEmaComputedByHand) {
  const auto closes = fixture_closes();
  const auto s = calc_indicators(table_of(closes));
  ASSERT_TRUE(s);
  const std::size_t n = closes.size();
  EXPECT_EQ(s->np_price, closes[n - 1]);
  EXPECT_EQ(s->zqnp, closes[n - 2]);

  double mean = 0;
  for (std::size_t i = n - 30; i < n; ++i) mean += closes[i];
  mean /= 30;
  double var = 0;
  for (std::size_t i = n - 30; i < n; ++i) var += (closes[i] - mean) * (closes[i] - mean);
  const double dev = std::sqrt(var / 30);
  EXPECT_NEAR(s->middle_v, mean, 1e-7);
  EXPECT_NEAR(s->lower_v, mean - 2 * dev, 1e-6);

  double ema = 0;
  for (std::size_t i = 0; i < 144; ++i) ema += closes[i];
  ema /= 144;
  for (std::size_t i = 144; i < n; ++i) ema += 2.0 / 145 * (closes[i] - ema);
  EXPECT_NEAR(s->b144ema, ema, 1e-7);

  EXPECT_EQ(s->d1, (s->lower_v - s->np_price) / s->np_price);
  EXPECT_EQ(s->tmd, (s->np_price - s->middle_v) / s->middle_v);
}

TEST(Indicators, FlatClosesGiveNoDistance) {
  const auto s = calc_indicators(table_of(std::vector<double>(200, 100.0)));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->np_price, 100.0);
  EXPECT_EQ(s->middle_v, 100.0);
  EXPECT_EQ(s->lower_v, 100.0);
  EXPECT_EQ(s->b144ema, 100.0);
  EXPECT_EQ(s->d1, 0.0);
  EXPECT_EQ(s->tmd, 0.0);
}

TEST(Indicators, EmaIsSeededOnEachTablesOwnOldestRows) {
  const auto closes = fixture_closes();
  const auto full = calc_indicators(table_of(closes));
  const auto newest170 = calc_indicators(table_of({closes.end() - 170, closes.end()}));
  ASSERT_TRUE(full && newest170);
  EXPECT_EQ(full->np_price, newest170->np_price);
  EXPECT_EQ(full->zqnp, newest170->zqnp);
  EXPECT_NEAR(full->middle_v, newest170->middle_v, 1e-7);
  EXPECT_NE(full->b144ema, newest170->b144ema);
}

TEST(Indicators, ZeroGuards) {
  // The last 30 closes sum to exactly 0: the middle band is 0 and falls back to the price.
  std::vector<double> closes(200, 5.0);
  for (std::size_t i = 170; i < 200; ++i) closes[i] = (i % 2 == 0) ? -1.0 : 1.0;
  // Such closes never come out of a candle reply (prices must be positive): fed directly.
  auto s = calc_indicators(std::span<const double>(closes));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->np_price, 1.0);
  EXPECT_EQ(s->middle_v, 1.0);
  EXPECT_EQ(s->tmd, 0.0);

  std::vector<double> to_zero(200, 100.0);
  to_zero.back() = 0.0;
  s = calc_indicators(std::span<const double>(to_zero));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->np_price, 0.0);
  EXPECT_EQ(s->d1, 0.0);
}

}  // namespace
}  // namespace korvane
