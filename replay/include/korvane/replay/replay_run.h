#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "korvane/replay/indicator_series.h"
#include "korvane/replay/minute_series.h"
#include "korvane/replay/replay_account.h"

namespace korvane::replay {

// One instrument on its own account.
struct ReplayConfig : InstrumentConfig, AccountConfig {};

// The account at one minute. Bands and EMA: the 15-minute evaluation's, NaN without one.
struct EquitySample {
  std::int64_t ts = 0;
  double close = 0;
  double low = 0;
  double equity_low = 0;    // marked at the minute's low, before its fills
  double equity_close = 0;  // marked at the close, after the pass
  double contracts = 0;     // held after the pass
  double margin = 0;        // open notional at the close / leverage
  double band_middle = 0;
  double band_lower = 0;
  double ema144 = 0;
};

struct ReplayResult {
  std::vector<Trade> trades;
  std::vector<EquitySample> equity;
  std::vector<ParkedSpan> parked;
  std::vector<RefusedBuy> refused;
  ReplaySummary summary;
};

// The index range of [from_ts, to_ts) in the series' bars; throws ReplayError when it is empty.
struct MinuteRange {
  std::size_t first = 0, end = 0;
};
MinuteRange minute_range(const MinuteSeries& series, std::int64_t from_ts, std::int64_t to_ts);

// Replays the minutes of `indicators` (computed on `series`) through decide_ladder on one account,
// as the live engine's pass would run them at each close. A sweep computes the indicators once
// and calls this for every setting.
ReplayResult run_replay(const MinuteSeries& series, const IndicatorSeries& indicators,
                        const ReplayConfig& config);

// The same from the bars alone: the minutes of [from_ts, to_ts) of `series`, earlier bars
// warming the tables up.
ReplayResult run_replay(const MinuteSeries& series, std::int64_t from_ts, std::int64_t to_ts,
                        const ReplayConfig& config, const ReplayProgress& progress = {});

}  // namespace korvane::replay
