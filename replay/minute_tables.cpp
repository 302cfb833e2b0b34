#include "korvane/replay/minute_tables.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace korvane::replay {

MinuteTables::MinuteTables(const std::vector<MinuteBar>& bars, std::size_t first)
    : bars_(bars), next_(first) {
  const std::size_t minutes = bars.size() > first ? bars.size() - first : 0;
  for (std::size_t p = 0; p < columns_.size(); ++p) {
    const std::size_t n = minutes / static_cast<std::size_t>(kBarPeriods[p].minutes) + 2;
    Column& c = columns_[p];
    c.start.reserve(n);
    c.open.reserve(n);
    c.high.reserve(n);
    c.low.reserve(n);
    c.close.reserve(n);
    c.volume.reserve(n);
  }
}

void MinuteTables::advance(std::size_t i) {
  if (i != next_ || i >= bars_.size()) throw std::logic_error("MinuteTables: minutes out of turn");
  const MinuteBar& bar = bars_[i];
  for (std::size_t p = 0; p < columns_.size(); ++p) {
    const std::int64_t span_ms = kBarPeriods[p].minutes * minute_ms;
    const std::int64_t start = bar.ts - ((bar.ts % span_ms) + span_ms) % span_ms;
    Column& c = columns_[p];
    if (c.start.empty() || c.start.back() != start) {
      c.start.push_back(start);
      c.open.push_back(bar.open);
      c.high.push_back(bar.high);
      c.low.push_back(bar.low);
      c.close.push_back(bar.close);
      c.volume.push_back(bar.volume);
    } else {
      c.high.back() = std::max(c.high.back(), bar.high);
      c.low.back() = std::min(c.low.back(), bar.low);
      c.close.back() = bar.close;
      c.volume.back() += bar.volume;
    }
  }
  ++next_;
}

bool MinuteTables::full() const {
  for (const auto& c : columns_)
    if (c.close.size() < static_cast<std::size_t>(candle_limit)) return false;
  return true;
}

std::span<const double> MinuteTables::closes(std::size_t p) const {
  const auto& close = columns_[p].close;
  const std::size_t n = std::min<std::size_t>(close.size(), candle_limit);
  return std::span<const double>(close).subspan(close.size() - n, n);
}

CandleTable MinuteTables::table(std::size_t p) const {
  const Column& c = columns_[p];
  const std::size_t n = std::min<std::size_t>(c.close.size(), candle_limit);
  CandleTable t;
  t.rows.reserve(n);
  for (std::size_t k = c.close.size() - n; k < c.close.size(); ++k) {
    const bool forming = k + 1 == c.close.size() && p != 0;
    t.rows.push_back({std::to_string(c.start[k]), c.open[k], c.high[k], c.low[k], c.close[k],
                      c.volume[k], "0", "0", forming ? "0" : "1"});
  }
  return t;
}

}  // namespace korvane::replay
