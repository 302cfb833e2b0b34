#include "korvane/engine/candles.h"

#include <ta_libc.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "korvane/engine/decimal_text.h"
#include "korvane/engine/indicator_sums.h"
#include "korvane/engine/okx_reply.h"

namespace korvane {

using nlohmann::json;

namespace {

constexpr std::size_t candle_fields = 9;

// A numeric column: a number as it comes, decimal text read as a number, anything else missing.
std::optional<double> numeric_cell(const json& cell) {
  if (cell.is_number()) return cell.get<double>();
  if (cell.is_string()) return parse_candle_decimal(cell.get_ref<const std::string&>());
  return std::nullopt;
}

// A price column: as numeric_cell, and a price of zero or less counts as missing too.
std::optional<double> price_cell(const json& cell) {
  auto value = numeric_cell(cell);
  if (value && !(*value > 0)) return std::nullopt;
  return value;
}

// A column kept as received; only a null (or a place a short row lacks) is missing.
std::optional<std::string> text_cell(const json& cell) {
  if (cell.is_null()) return std::nullopt;
  if (cell.is_string()) return cell.get<std::string>();
  return bounded_dump(cell, 200);
}

std::optional<CandleRow> convert_row(const json& row) {
  if (row.size() != candle_fields) return std::nullopt;  // a short row has missing places
  CandleRow out;
  const auto time = text_cell(row[0]);
  const auto open = price_cell(row[1]);
  const auto high = price_cell(row[2]);
  const auto low = price_cell(row[3]);
  const auto close = price_cell(row[4]);
  const auto volume = numeric_cell(row[5]);
  const auto vol_ccy = text_cell(row[6]);
  const auto vol_quote = text_cell(row[7]);
  const auto confirm = text_cell(row[8]);
  if (!time || !open || !high || !low || !close || !volume || !vol_ccy || !vol_quote || !confirm)
    return std::nullopt;
  out.time = *time;
  out.open = *open;
  out.high = *high;
  out.low = *low;
  out.close = *close;
  out.volume = *volume;
  out.OpenInterest = *vol_ccy;
  out.volCcyQuote = *vol_quote;
  out.serviceType = *confirm;
  return out;
}

std::string ta_failure(const char* function, TA_RetCode code) {
  return std::string(function) + " failed with TA-Lib code " + std::to_string(static_cast<int>(code));
}

// The value of a TA-Lib output at the last input row; TA-Lib writes outputs from `beg` on.
double last_value(const char* function, std::span<const double> out, int beg, int count,
                  std::size_t rows) {
  if (beg < 0 || count <= 0 || static_cast<std::size_t>(beg) + static_cast<std::size_t>(count) != rows)
    throw std::runtime_error(std::string(function) + " returned " + std::to_string(count) +
                             " values from row " + std::to_string(beg) + " for " +
                             std::to_string(rows) + " rows");
  return out[static_cast<std::size_t>(count) - 1];
}

}  // namespace

bool candle_reply_refused(const json& reply) {
  if (!reply.is_object()) return false;
  const auto it = reply.find("msg");
  if (it == reply.end() || it->is_null()) return false;
  if (it->is_string()) return !it->get_ref<const std::string&>().empty();
  if (it->is_array() || it->is_object()) return !it->empty();
  return true;
}

std::optional<CandleTable> parse_candle_reply(const json& reply) {
  if (reply.is_null() || reply.empty()) return std::nullopt;
  if (!reply.is_object()) throw std::runtime_error("candle reply is not an object");
  if (candle_reply_refused(reply)) return std::nullopt;
  const auto data = reply.find("data");
  if (data == reply.end()) return std::nullopt;
  if (!data->is_array()) throw std::runtime_error("candle data is not a list of rows");

  std::size_t width = 0;
  for (const auto& row : *data) {
    if (!row.is_array()) throw std::runtime_error("candle row is not a list");
    width = std::max(width, row.size());
  }
  if (width != candle_fields)
    throw std::runtime_error("candle rows are " + std::to_string(width) + " fields wide, expected " +
                             std::to_string(candle_fields));

  CandleTable table;
  table.rows.reserve(data->size());
  // The exchange lists the newest bar first.
  for (auto it = data->rbegin(); it != data->rend(); ++it) {
    if (auto row = convert_row(*it)) table.rows.push_back(std::move(*row));
  }
  if (table.rows.empty()) return std::nullopt;
  return table;
}

std::optional<IndicatorSnapshot> calc_indicators(const CandleTable& table) {
  const std::size_t n = table.rows.size();
  if (n < min_indicator_rows) return std::nullopt;
  std::vector<double> close(n);
  for (std::size_t i = 0; i < n; ++i) close[i] = table.rows[i].close;
  return calc_indicators(std::span<const double>(close));
}

std::optional<IndicatorSnapshot> calc_indicators(std::span<const double> close) {
  const std::size_t n = close.size();
  if (n < min_indicator_rows) return std::nullopt;
  const int last = static_cast<int>(n) - 1;

  // TA-Lib's four outputs on the stack for the usual table (a replay calls this millions of
  // times), on the heap beyond it. Not thread_local: mingw's emulated TLS corrupted the heap with
  // per-thread vectors on the engine's thread.
  constexpr std::size_t kStackRows = 512;
  std::array<double, 4 * kStackRows> stack_room;
  std::vector<double> heap_room;
  double* room = stack_room.data();
  if (n > kStackRows) {
    heap_room.resize(4 * n);
    room = heap_room.data();
  }
  const std::span<double> upper(room, n), middle(room + n, n), lower(room + 2 * n, n),
      ema(room + 3 * n, n);
  int beg = 0;
  int count = 0;
  TA_RetCode rc = TA_BBANDS(0, last, close.data(), 30, 2.0, 2.0, TA_MAType_SMA, &beg, &count,
                            upper.data(), middle.data(), lower.data());
  if (rc != TA_SUCCESS) throw std::runtime_error(ta_failure("TA_BBANDS", rc));
  const double middle_band = last_value("TA_BBANDS", middle, beg, count, n);
  const double lower_band = last_value("TA_BBANDS", lower, beg, count, n);

  rc = TA_EMA(0, last, close.data(), 144, &beg, &count, ema.data());
  if (rc != TA_SUCCESS) throw std::runtime_error(ta_failure("TA_EMA", rc));
  const double ema_value = last_value("TA_EMA", ema, beg, count, n);

  return make_snapshot(close[n - 1], close[n - 2], middle_band, lower_band, ema_value);
}

}  // namespace korvane
