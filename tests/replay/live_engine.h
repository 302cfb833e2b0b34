// The live engine on the fake exchange, fed minute by minute from the candle tables the replay
// builds, on clocks that read the served minute: what the sameness and the journal comparison
// tests run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "korvane/engine/account_governor.h"
#include "korvane/engine/instrument_rules.h"
#include "korvane/replay/minute_series.h"

namespace korvane::replay::testing {

inline constexpr std::int64_t kWalkStart = 1793491200000;  // 2026-11-01 00:00 UTC
// 1H needs 170 bars before it evaluates: 175 hours of warm-up, then 15 hours replayed.
inline constexpr std::size_t kWarmUp = 175 * 60;
inline constexpr std::size_t kReplayed = 15 * 60;

// kWarmUp + kReplayed minutes of a random walk from `start`.
MinuteSeries random_walk(unsigned seed, double start = 40000);

// The rules the fake exchange serves for every instrument (its id left empty).
extern const InstrumentRules kWalkRules;

// op ("order" or "algo_order"), instId, side, sz, tpTriggerPx.
using SentOrder = std::tuple<std::string, std::string, std::string, std::string, std::string>;

struct LiveRun {
  std::vector<std::string> ids;
  std::vector<MinuteSeries> series;  // one per id, the same minutes
  double sz = 0.015;
  int leverage = 20;
  GovernorSettings governor;
  std::filesystem::path journal;  // empty: a temporary one
  // The market order with this index (0: the first) is refused with sCode 51008; -1: none.
  int refuse_order = -1;
};

// Runs the engine over the minutes after kWarmUp; the orders it sent, in order. Its journal is
// stamped with the served minute's open.
std::vector<SentOrder> live_orders(const LiveRun& run);

}  // namespace korvane::replay::testing
