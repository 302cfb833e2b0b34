#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvane {

// One bar of a candle reply: the nine columns, in the reply's order.
struct CandleRow {
  std::string time;
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  double volume = 0;
  std::string OpenInterest;  // volume in currency
  std::string volCcyQuote;
  std::string serviceType;  // bar-complete flag
};

// Candles of one instrument and bar period, oldest first, never empty.
struct CandleTable {
  std::vector<CandleRow> rows;
};

// The values one ladder decision looks at.
struct IndicatorSnapshot {
  double np_price = 0;
  double zqnp = 0;
  double middle_v = 0;
  double lower_v = 0;
  double b144ema = 0;
  double d1 = 0;
  double tmd = 0;
};

// Rows asked for per candle read, and the fewest a snapshot needs.
inline constexpr int candle_limit = 200;
inline constexpr std::size_t min_indicator_rows = 170;

// A candle reply whose "msg" is present and not empty (text, list or object): no table.
bool candle_reply_refused(const nlohmann::json& reply);

// Turns a GET /api/v5/market/candles reply (newest bar first) into a table, oldest first.
// No table: the reply is null or empty, carries a non-empty "msg", has no "data", or every row
// had a missing value. Throws std::runtime_error when "data" is not a list of rows or the widest
// row is not nine fields wide (an empty list included); the caller logs those.
std::optional<CandleTable> parse_candle_reply(const nlohmann::json& reply);

// Fewer than 170 rows give no snapshot. TA-Lib failures throw.
std::optional<IndicatorSnapshot> calc_indicators(const CandleTable& table);
// The same over the close column alone, oldest first (the table version calls this one), so a
// caller that keeps closes as numbers builds no table.
std::optional<IndicatorSnapshot> calc_indicators(std::span<const double> closes);

}  // namespace korvane
