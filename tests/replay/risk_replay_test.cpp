// The loss limits in the replay: the same decide_risk the live pass asks, on scripted falls whose
// stops, holds and breaker trips are checked by hand, and a generated year whose liquidation a
// stop prevents with the loss the summary reports.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "korvane/replay/portfolio_run.h"
#include "korvane/replay/replay_run.h"
#include "year_walk.h"

namespace korvane::replay {
namespace {

constexpr std::int64_t t0 = 1793491200000;  // 2026-11-01 00:00 UTC
std::int64_t minute(int i) { return t0 + i * minute_ms; }

// A seeded rise of 300 minutes (nothing enters: the EMA lags below it), then the scripted closes
// (with their lows: 0 = the close), then flat closes to `length`. Only the 1-minute period has
// 170 bars, so each minute is one evaluation.
MinuteSeries scripted(const std::vector<std::pair<double, double>>& tail, std::size_t length = 340) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> step(0.001, 0.01);
  std::vector<std::pair<double, double>> bars{{100.0, 0}};
  while (bars.size() < 300) bars.emplace_back(bars.back().first + step(rng), 0);
  for (const auto& b : tail) bars.push_back(b);
  while (bars.size() < length) bars.emplace_back(bars.back().first, 0);
  MinuteSeries s;
  double open = bars.front().first;
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const auto [c, low] = bars[i];
    const double l = low > 0 ? low : std::min(open, c);
    s.bars.push_back({minute(static_cast<int>(i)), open, std::max(open, c), std::min(l, std::min(open, c)),
                      c, 5});
    open = c;
  }
  return s;
}

ReplayConfig config() {
  ReplayConfig c;
  c.rules = {"TEST-USDT-SWAP", "1", "1", "0.01", "10", "TEST", "live"};
  c.sz = 1;
  c.leverage = 20;
  c.equity = 1000;
  c.fee = 0.0005;
  return c;
}

ReplayResult run(const MinuteSeries& s, const ReplayConfig& c) {
  return run_replay(s, s.bars.front().ts, s.bars.back().ts + minute_ms, c);
}

std::vector<TradeKind> kinds(const std::vector<Trade>& trades) {
  std::vector<TradeKind> k;
  for (const auto& t : trades) k.push_back(t.kind);
  return k;
}
std::vector<TradeKind> kinds(const ReplayResult& r) { return kinds(r.trades); }

// Buy 1 at 96, Buy 2 at 95.6, Buy 3 at 95.2: the full ladder's cost is 95.3538... (13 contracts).
const std::vector<std::pair<double, double>> kLadder{{96.0, 0}, {95.6, 0}, {95.2, 0}};

struct StopCase {
  const char* name;
  RiskSettings risk;
  std::vector<std::pair<double, double>> tail;
  std::vector<TradeKind> expected;
  int stop_minute;         // the stop's minute, from the fall's start (300)
  const char* size;        // what it sold
  RiskRule rule;           // the limit the summary counts it under
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

RiskSettings pct(double p) {
  RiskSettings r;
  r.stop_loss_pct = p;
  return r;
}
RiskSettings usdt(double u) {
  RiskSettings r;
  r.max_cycle_loss_usdt = u;
  return r;
}

using K = TradeKind;
const StopCase kStops[] = {
    // 0.3 % below the cost of 96 is 95.712: the fall to 95.6 stops the cycle at rung 1 before
    // the ladder could buy its second rung there.
    {"pct_at_rung_1", pct(0.3), {{96.0, 0}, {95.6, 0}}, {K::buy1, K::stop}, 1, "1.0",
     RiskRule::stop_loss_pct},
    // 0.5 % below the cost of 95.7 (96 and 3 x 95.6) is 95.2215: 95.2 stops at rung 2, where
    // the ladder would have bought its third rung.
    {"pct_at_rung_2", pct(0.5), {{96.0, 0}, {95.6, 0}, {95.2, 0}}, {K::buy1, K::buy2, K::stop}, 2,
     "4.0", RiskRule::stop_loss_pct},
    // 0.6 % below 95.7 is 95.126, so 95.2 buys the third rung; 0.6 % below 95.3538 is 94.781:
    // 94.8 is above it (nothing), 94.75 below it, before the hand-off at 94.686.
    {"pct_at_rung_3", pct(0.6), {{96.0, 0}, {95.6, 0}, {95.2, 0}, {94.8, 0}, {94.75, 0}},
     {K::buy1, K::buy2, K::buy3, K::stop}, 4, "13.0", RiskRule::stop_loss_pct},
    // 13 contracts x 10 x (95.3538 - p) reaches 60 USDT at p = 94.8923: 94.9 loses 59.0, 94.85
    // loses 65.5.
    {"usdt_at_rung_3", usdt(60), {{96.0, 0}, {95.6, 0}, {95.2, 0}, {94.9, 0}, {94.85, 0}},
     {K::buy1, K::buy2, K::buy3, K::stop}, 4, "13.0", RiskRule::max_cycle_loss_usdt},
    // Both met at once: the percentage names the stop.
    {"both_pct_named", [] { RiskSettings r = pct(0.3); r.max_cycle_loss_usdt = 1; return r; }(),
     {{96.0, 0}, {95.6, 0}}, {K::buy1, K::stop}, 1, "1.0", RiskRule::stop_loss_pct},
};

class ReplayStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(ReplayStop, ClosesTheCycleOnceAtItsLimit) {
  const StopCase& c = GetParam();
  ReplayConfig cfg = config();
  cfg.risk = c.risk;
  const auto r = run(scripted(c.tail), cfg);
  // Back at state 0 after the stop, the closes far below the bands may enter again: only what
  // leads to the stop is the case's.
  ASSERT_GE(r.trades.size(), c.expected.size());
  const std::vector<Trade> head(r.trades.begin(),
                                r.trades.begin() + static_cast<std::ptrdiff_t>(c.expected.size()));
  ASSERT_EQ(kinds(head), c.expected);
  const Trade& stop = head.back();
  EXPECT_EQ(stop.ts, minute(300 + c.stop_minute));
  EXPECT_EQ(stop.side, "sell");
  EXPECT_EQ(stop.period, "1m");
  EXPECT_EQ(stop.size_text, c.size);
  // A market sell at the close (no slippage here), of what the cycle holds.
  EXPECT_NEAR(stop.price, c.tail[static_cast<std::size_t>(c.stop_minute)].first, 1e-9);
  double cost = 0, held = 0;
  for (std::size_t i = 0; i + 1 < head.size(); ++i) {
    cost += head[i].contracts * head[i].price;
    held += head[i].contracts;
  }
  EXPECT_DOUBLE_EQ(stop.contracts, held);
  EXPECT_NEAR(stop.realised, 10 * (held * stop.price - cost), 1e-9);
  EXPECT_LT(stop.realised, 0);

  const ReplaySummary& s = r.summary;
  const std::size_t by = c.rule == RiskRule::stop_loss_pct ? 0 : 1;
  int stops = 0;
  double realised = 0, fees = 0;
  for (const auto& t : r.trades) {
    if (t.kind != K::stop) continue;
    ++stops;
    realised += t.realised;
    fees += t.fee;
  }
  EXPECT_EQ(s.stops[by], stops);
  EXPECT_EQ(s.stops_total(), stops);
  EXPECT_DOUBLE_EQ(s.stop_realised, realised);
  EXPECT_DOUBLE_EQ(s.stop_fees, fees);
  EXPECT_EQ(s.hand_offs, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplayStop, ::testing::ValuesIn(kStops),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(ReplayStop, OffChangesNothing) {
  // A limit too far away to fire and no limit at all give the same run, trade for trade.
  const auto series = scripted({{96.0, 0}, {95.6, 0}, {95.2, 0}, {94.6, 0}, {99.0, 0}});
  const auto plain = run(series, config());
  ReplayConfig far = config();
  far.risk.stop_loss_pct = 50;
  const auto limited = run(series, far);
  ASSERT_EQ(kinds(plain), kinds(limited));
  for (std::size_t i = 0; i < plain.trades.size(); ++i) {
    EXPECT_EQ(plain.trades[i].price, limited.trades[i].price);
    EXPECT_EQ(plain.trades[i].realised, limited.trades[i].realised);
  }
  EXPECT_EQ(plain.summary.final_equity, limited.summary.final_equity);
  EXPECT_EQ(limited.summary.stops_total(), 0);
  // Without a limit the hand-off carries no stop.
  EXPECT_TRUE(plain.trades[3].stop_trigger_text.empty());
  EXPECT_EQ(plain.parked[0].stop, 0);
}

TEST(ReplayStop, HandOffCarriesTheExchangesStopAndItFillsOnTheWayDown) {
  // 2 % below the cost 95.3538 is 93.447 -> 93.45 on the tick grid, well below the hand-off at
  // 94.6. The minute after drops to a low of 93.0 and closes at 93.2.
  ReplayConfig c = config();
  c.risk.stop_loss_pct = 2;
  const auto r = run(scripted({{96.0, 0}, {95.6, 0}, {95.2, 0}, {94.6, 0}, {93.2, 93.0}}), c);
  ASSERT_GE(r.trades.size(), 5u);
  const Trade& hand_off = r.trades[3];
  ASSERT_EQ(hand_off.kind, K::hand_off);
  EXPECT_EQ(hand_off.trigger_text, "95.83");
  EXPECT_EQ(hand_off.stop_trigger_text, "93.45");
  ASSERT_EQ(r.parked.size(), 1u);
  EXPECT_NEAR(r.parked[0].stop, 93.45, 1e-9);
  const Trade& stopped = r.trades[4];
  EXPECT_EQ(stopped.kind, K::parked_stop);
  EXPECT_EQ(stopped.ts, minute(304));
  EXPECT_NEAR(stopped.price, 93.45, 1e-9);
  EXPECT_DOUBLE_EQ(stopped.contracts, 13);
  EXPECT_TRUE(r.parked[0].stopped);
  EXPECT_EQ(r.parked[0].filled_ts, minute(304));
  EXPECT_EQ(r.summary.parked_stops, 1);
  EXPECT_EQ(r.summary.parked_filled, 0);
  EXPECT_NEAR(r.summary.stop_realised, stopped.realised, 1e-9);
  // A cycle's cost less 2 %, on 13 contracts of 10 units: about 24.8 USDT lost.
  EXPECT_NEAR(stopped.realised, 10 * (13 * 93.45 - (96.0 + 3 * 95.6 + 9 * 95.2)), 1e-9);
}

TEST(ReplayStop, HandOffStopOfAMinuteOpeningBelowItSellsAtTheOpen) {
  // The hand-off at 94.6 parks with its stop at 1 % (94.40); the next minute opens at 94.3,
  // already below it (a gap), so the market sell gets the open, not the stop.
  ReplayConfig c = config();
  c.risk.stop_loss_pct = 1;
  auto series = scripted({{96.0, 0}, {95.6, 0}, {95.2, 0}, {94.6, 0}, {94.5, 0}});
  series.bars[304].open = 94.3;
  series.bars[304].low = 94.2;
  const auto r = run(series, c);
  ASSERT_GE(r.trades.size(), 5u);
  EXPECT_EQ(r.trades[3].kind, K::hand_off);
  EXPECT_EQ(r.trades[3].stop_trigger_text, "94.4");
  EXPECT_EQ(r.trades[4].kind, K::parked_stop);
  EXPECT_NEAR(r.trades[4].price, 94.3, 1e-9);
}

// Cooldowns: a stop at minute 301 (rung 1, 0.3 %), then a scripted re-entry signal.
struct CooldownCase {
  const char* name;
  int cooldown_minutes;
  bool after_close;
  int buys;                 // Buy 1s in the run
  std::size_t holds;        // Buy 1 decisions held
};
void PrintTo(const CooldownCase& c, std::ostream* os) { *os << c.name; }

class ReplayCooldown : public ::testing::TestWithParam<CooldownCase> {};

// After the stop at minute 301 (close 95.6), closes below the middle band keep asking for Buy 1
// every minute; the cooldown holds each of them until it ends.
TEST_P(ReplayCooldown, HoldsBuy1UntilItEnds) {
  const CooldownCase& c = GetParam();
  ReplayConfig cfg = config();
  cfg.risk.stop_loss_pct = 0.3;
  cfg.risk.cooldown_minutes = c.cooldown_minutes;
  cfg.risk.cooldown_after_close = c.after_close;
  // 95.6 stops; then 95.5, 95.4, ... each far below the middle band: Buy 1 wherever allowed.
  std::vector<std::pair<double, double>> tail{{96.0, 0}, {95.6, 0}};
  for (int i = 1; i <= 6; ++i) tail.emplace_back(95.6 - 0.01 * i, 0);
  const auto r = run(scripted(tail, 308), cfg);
  int buys = 0;
  std::optional<std::int64_t> second_buy;
  for (const auto& t : r.trades)
    if (t.kind == K::buy1 && ++buys == 2) second_buy = t.ts;
  EXPECT_EQ(buys, c.buys);
  EXPECT_EQ(r.summary.cooldown_holds, c.holds);
  EXPECT_EQ(r.summary.cooldowns, c.cooldown_minutes > 0 ? 1 : 0);
  if (c.cooldown_minutes > 0 && c.cooldown_minutes <= 6) {
    // Ends at the stop's minute + N: the first minute it allows again.
    ASSERT_TRUE(second_buy);
    EXPECT_EQ(*second_buy, minute(301 + c.cooldown_minutes));
  }
  if (c.cooldown_minutes > 0) {
    EXPECT_EQ(r.summary.cooldown_minutes,
              static_cast<std::size_t>(std::min(c.cooldown_minutes, 308 - 301)));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplayCooldown,
                         ::testing::Values(CooldownCase{"none", 0, false, 2, 0},
                                           CooldownCase{"one_minute", 1, false, 2, 0},
                                           CooldownCase{"three_minutes", 3, false, 2, 2},
                                           CooldownCase{"longer_than_the_run", 60, false, 1, 6}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(ReplayCooldown, AfterCloseAlsoFollowsATakeProfit) {
  // Buy 1 at 96, Sell 1 at 96.6 (0.6 % up), then closes below the middle band ask for Buy 1.
  ReplayConfig c = config();
  c.risk.cooldown_minutes = 4;
  std::vector<std::pair<double, double>> tail{{96.0, 0}, {96.6, 0}};
  for (int i = 1; i <= 6; ++i) tail.emplace_back(95.0 - 0.01 * i, 0);
  const auto series = scripted(tail, 308);
  const auto plain = run(series, c);  // a cooldown after stops only: the sell starts none
  EXPECT_EQ(plain.summary.cooldowns, 0);
  EXPECT_EQ(plain.summary.cooldown_holds, 0u);
  c.risk.cooldown_after_close = true;
  const auto after = run(series, c);
  ASSERT_GE(after.trades.size(), 3u);
  EXPECT_EQ(after.trades[1].kind, K::sell1);
  EXPECT_EQ(after.summary.cooldowns, 1);
  EXPECT_EQ(after.trades[2].kind, K::buy1);
  EXPECT_EQ(after.trades[2].ts, minute(301 + 4));
  EXPECT_EQ(after.summary.cooldown_holds, 3u);
}

TEST(ReplayBreaker, TripsOnceAndHoldsEveryBuyAfter) {
  // The ladder's 13 contracts at 95.3538 lose 10 x 13 x 0.7538 = 98 USDT at 94.6: 9.8 % of
  // 1000. A 5 % breaker trips at the first close 5 % below the peak (about 95.3 on the way to
  // 94.6, but closes are 95.2 then 94.6: at 94.6 equity is ~902 < 950).
  ReplayConfig c = config();
  c.risk.max_drawdown_pct = 5;
  std::vector<std::pair<double, double>> tail{{96.0, 0}, {95.6, 0}, {95.2, 0}, {94.6, 0}, {99.0, 0}};
  for (int i = 1; i <= 6; ++i) tail.emplace_back(94.0 - 0.01 * i, 0);
  const auto series = scripted(tail, 320);
  const auto plain = run(series, config());
  const auto r = run(series, c);
  // Without it, a new cycle starts after the parked fill; with it, nothing is bought after the trip.
  int plain_buys = 0, buys_after = 0;
  for (const auto& t : plain.trades) plain_buys += t.kind == K::buy1;
  ASSERT_TRUE(r.summary.breaker_ts);
  for (const auto& t : r.trades)
    if (t.ts > *r.summary.breaker_ts && (t.kind == K::buy1 || t.kind == K::buy2 || t.kind == K::buy3))
      ++buys_after;
  EXPECT_GT(plain_buys, 1);
  EXPECT_EQ(buys_after, 0);
  EXPECT_GT(r.summary.breaker_holds, 0u);
  EXPECT_EQ(*r.summary.breaker_ts, minute(303));
  EXPECT_LE(r.summary.breaker_equity, r.summary.breaker_peak * 0.95);
  // The latch holds: the hand-off's fill at 99 brings the equity back, the breaker stays.
  EXPECT_EQ(r.summary.parked_filled, 1);
}

TEST(ReplayBreaker, CloseAllStopsTheCycleAtTheBreach) {
  // 1 % of 1000: the three rungs at 95.2 already lose 10 x (13 x 95.2 - 1239.6) ~ -20 USDT,
  // so the breaker trips at minute 302's close, before the pass, and the cycle is closed there.
  ReplayConfig c = config();
  c.risk.max_drawdown_pct = 1;
  c.risk.drawdown_close_all = true;
  const auto r = run(scripted({{96.0, 0}, {95.6, 0}, {95.2, 0}, {94.6, 0}, {99.0, 0}}), c);
  ASSERT_TRUE(r.summary.breaker_ts);
  ASSERT_FALSE(r.trades.empty());
  const Trade& last = r.trades.back();
  EXPECT_EQ(last.kind, K::stop);
  EXPECT_EQ(r.summary.stops[2], 1);
  EXPECT_EQ(last.ts, *r.summary.breaker_ts);
  EXPECT_EQ(r.summary.hand_offs, 0);
}

// The ladder of the portfolio replay asks the same decision: one instrument with a stop gives
// the single run's trades.
TEST(ReplayStop, PortfolioOfOneGivesTheSingleRunsStops) {
  ReplayConfig c = config();
  c.risk.stop_loss_pct = 0.5;
  c.risk.cooldown_minutes = 3;
  const auto series = scripted({{96.0, 0}, {95.6, 0}, {95.2, 0}, {94.9, 0}, {94.8, 0}, {94.0, 0}, {93.9, 0}});
  const std::int64_t from = series.bars.front().ts, to = series.bars.back().ts + minute_ms;
  const auto single = run_replay(series, from, to, c);
  std::vector<InstrumentData> data{{series, {}}};
  compute_indicators(data, from, to, 1);
  PortfolioConfig p;
  p.account = c;
  p.instruments = {c};
  const auto r = run_portfolio(data, p, from, to);
  ASSERT_EQ(kinds(r.trades), kinds(single));
  EXPECT_EQ(r.summary.stops, single.summary.stops);
  EXPECT_EQ(r.summary.cooldown_holds, single.summary.cooldown_holds);
  EXPECT_EQ(r.summary.final_equity, single.summary.final_equity);
}

// A generated year at sz 1 on BTC's rules with 1000 USDT at 20x: the hand-offs' parked lots pile
// up until the account is liquidated in its first days. With a 3 % stop every cycle and every
// hand-off closes at its stop instead (8 % is still too far for 13 units at this size), and the
// summary's loss is what those sells realised and paid.
TEST(ReplayYear, StopLossEndsTheYearWithoutLiquidation) {
  const MinuteSeries series = testing::year_walk();
  const std::int64_t from = testing::kYearFrom;
  const std::int64_t to = from + static_cast<std::int64_t>(testing::kYearMinutes) * minute_ms;
  std::vector<InstrumentData> data{{series, {}}};
  compute_indicators(data, from, to, 4);
  ReplayConfig c;
  c.rules = {"BTC-USDT-SWAP", "0.01", "0.01", "0.1", "0.01", "BTC", "live"};
  c.sz = 1;
  c.equity = 1000;
  c.leverage = 20;
  const auto once = [&](const RiskSettings& risk) {
    c.risk = risk;
    return run_replay(series, data[0].indicators, c);
  };
  const auto plain = once({});
  ASSERT_TRUE(plain.summary.liquidation_ts) << "the walk no longer liquidates sz 1";

  const auto stopped = once(pct(3));
  const ReplaySummary& s = stopped.summary;
  EXPECT_FALSE(s.liquidation_ts);
  EXPECT_EQ(s.to_ts, to);
  EXPECT_GT(s.stops_total(), 0);
  double realised = 0, fees = 0;
  int stops = 0, parked = 0;
  for (const auto& t : stopped.trades) {
    if (t.kind != K::stop && t.kind != K::parked_stop) continue;
    (t.kind == K::stop ? stops : parked) += 1;
    realised += t.realised;
    fees += t.fee;
  }
  EXPECT_EQ(stops, s.stops[0]);
  EXPECT_EQ(parked, s.parked_stops);
  EXPECT_DOUBLE_EQ(s.stop_realised, realised);
  EXPECT_DOUBLE_EQ(s.stop_fees, fees);
  EXPECT_LT(s.stop_realised, 0);
  EXPECT_GT(s.final_equity, 0);
}

}  // namespace
}  // namespace korvane::replay
