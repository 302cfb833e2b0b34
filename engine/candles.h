#pragma once

#include <optional>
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

// Fewer than 170 rows give no snapshot. TA-Lib failures throw.
std::optional<IndicatorSnapshot> calc_indicators(const CandleTable& table);

}  // namespace korvane
