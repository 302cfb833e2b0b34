#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "korvane/engine/candles.h"
#include "korvane/engine/ladder.h"
#include "korvane/replay/minute_series.h"

namespace korvane::replay {

// What the exchange's candle reply would hold at each 1-minute close, for each period of
// kBarPeriods (p below is its index there): the 200 newest bars up to this minute, the newest
// still forming (open of its first minute, high and low so far, this minute's close). Bars start on multiples of their period since the epoch (UTC),
// as OKX's are. Time only moves forward: advance() takes the series' minutes one by one.
class MinuteTables {
 public:
  // Starting at bars[first] (0: the series' first bar).
  explicit MinuteTables(const std::vector<MinuteBar>& bars, std::size_t first = 0);

  // Takes in bars[i]; i must be the next minute (`first` first).
  void advance(std::size_t i);
  // Every period holds its 200 newest bars.
  bool full() const;
  std::size_t minute() const { return next_ - 1; }

  // The newest closes (at most 200) of period p, oldest first; the last is this minute's close.
  std::span<const double> closes(std::size_t p) const;
  // Bars period p has had so far: while it stays the same, only the newest close moves.
  std::size_t bar_count(std::size_t p) const { return columns_[p].close.size(); }
  // The same rows as a full table, as the exchange would send them (the sameness test's source).
  CandleTable table(std::size_t p) const;

 private:
  struct Column {
    std::vector<std::int64_t> start;
    std::vector<double> open, high, low, close, volume;
  };
  const std::vector<MinuteBar>& bars_;
  std::size_t next_ = 0;
  std::array<Column, kBarPeriods.size()> columns_;
};

}  // namespace korvane::replay
