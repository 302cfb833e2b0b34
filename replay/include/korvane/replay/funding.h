#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "korvane/engine/exchange_client.h"
#include "korvane/replay/history_fetch.h"

namespace korvane::replay {

// Most USDT swaps settle funding every 8 hours (00:00, 08:00, 16:00 UTC); the history's own times
// hold where it has rows.
inline constexpr std::int64_t kDefaultFundingPeriodMs = 8LL * 60 * 60'000;

// One funding time: a long pays open notional x rate when the rate is positive.
struct FundingEvent {
  std::int64_t ts = 0;  // fundingTime, Unix ms
  double rate = 0;      // per funding period
  bool fallback = false;  // the fallback rate, not a served or supplied one
};

// Funding rates of one instrument, oldest first, and the span they speak for: a time inside
// [covers_from, covers_to) without a row had no funding; outside it the fallback rate fills in.
struct FundingHistory {
  std::vector<FundingEvent> rows;
  std::int64_t covers_from = 0, covers_to = 0;  // empty span: no rates at all
};

// "fundingTime,fundingRate" (a header line allowed), ms and decimal text, any order of rows; a
// bad line throws ReplayError naming `source` and the line. The rows cover from the first to one
// funding period past the last.
FundingHistory read_funding_csv(std::istream& in, const std::string& source);
FundingHistory read_funding_csv_file(const std::string& path);
// The cache's form: the same columns after a line "#covers,FROM,TO".
void write_funding_csv(std::ostream& out, const FundingHistory& history);

// The funding rates of [from_ts, to_ts) from GET /api/v5/public/funding-rate-history, paged back
// from to_ts, each row's realizedRate (its fundingRate while none). OKX serves about three months:
// the history then covers from where its rows begin. Cached like the candles; a refused page
// throws ReplayError and nothing is cached.
FundingHistory fetch_funding_history(ExchangeClient& client, const std::string& inst_id,
                                     std::int64_t from_ts, std::int64_t to_ts,
                                     const HistoryFetchOptions& options);

// The funding times of [from_ts, to_ts): the history's rows inside its span, and outside it one
// at every funding period (the history's spacing, else 8 hours, on UTC multiples) at
// `fallback_rate`, marked as fallback.
std::vector<FundingEvent> funding_schedule(const FundingHistory& history, std::int64_t from_ts,
                                           std::int64_t to_ts, double fallback_rate);

}  // namespace korvane::replay
