// Several instruments on one account: one instrument gives the single run's figures, lows taken
// together liquidate what each alone survives, and the governor holds buys across instruments.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "korvane/replay/portfolio_run.h"
#include "korvane/replay/replay_run.h"

namespace korvane::replay {
namespace {

constexpr std::int64_t t0 = 1793491200000;  // 2026-11-01 00:00 UTC
std::int64_t minute(int i) { return t0 + i * minute_ms; }

MinuteSeries walk(unsigned seed, std::size_t n, double start) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> step(-0.0022, 0.0022);
  MinuteSeries s;
  double close = start;
  for (std::size_t i = 0; i < n; ++i) {
    const double open = close;
    close = open * (1 + step(rng));
    s.bars.push_back({minute(static_cast<int>(i)), open, std::max(open, close) * 1.0003,
                      std::min(open, close) * 0.9997, close, 7});
  }
  return s;
}

// A rise (nothing enters), then closes of 96, 95.6, 95.2 (Buy 1, 2, 3 at 1, 3 and 9 contracts)
// and 94.6 (the hand-off parks all 13 at a trigger of 95.83), then a minute whose low is 94 and
// close 95.2. 310 minutes: only the 1-minute period evaluates.
MinuteSeries fall_series() {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> step(0.001, 0.01);
  std::vector<std::pair<double, double>> bars;  // close, low
  double close = 100;
  bars.emplace_back(close, close);
  while (bars.size() < 300) {
    close += step(rng);
    bars.emplace_back(close, close - 0.001);
  }
  for (const double c : {96.0, 95.6, 95.2, 94.6}) bars.emplace_back(c, c);
  bars.emplace_back(95.2, 94.0);
  while (bars.size() < 310) bars.emplace_back(95.2, 95.2);
  MinuteSeries s;
  double open = bars.front().first;
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const auto [c, low] = bars[i];
    s.bars.push_back({minute(static_cast<int>(i)), open, std::max(open, c),
                      std::min({open, c, low}), c, 5});
    open = c;
  }
  return s;
}

InstrumentConfig instrument(const std::string& inst_id) {
  InstrumentConfig c;
  c.rules = {inst_id, "1", "1", "0.01", "10", "TEST", "live"};
  c.sz = 1;
  return c;
}

std::vector<InstrumentData> data_of(std::vector<MinuteSeries> series, std::int64_t from,
                                    std::int64_t to) {
  std::vector<InstrumentData> data;
  for (auto& s : series) data.push_back({std::move(s), {}});
  compute_indicators(data, from, to, 2);
  return data;
}

TEST(Portfolio, OneInstrumentGivesTheSingleRunsFigures) {
  const MinuteSeries series = walk(11, 175 * 60 + 15 * 60, 40000);
  ReplayConfig single;
  single.rules = {"BTC-USDT-SWAP", "0.01", "0.01", "0.1", "0.01", "BTC", "live"};
  single.sz = 0.015;
  single.slippage = 0.0002;
  const std::int64_t from = series.bars[175 * 60].ts, to = series.bars.back().ts + minute_ms;
  const ReplayResult expected = run_replay(series, from, to, single);
  ASSERT_GE(expected.trades.size(), 6u) << "the walk should make a few cycles";

  const auto data = data_of({series}, from, to);
  PortfolioConfig config;
  config.account = single;
  config.instruments = {single};
  const PortfolioResult r = run_portfolio(data, config, from, to);

  ASSERT_EQ(r.trades.size(), expected.trades.size());
  for (std::size_t i = 0; i < r.trades.size(); ++i) {
    SCOPED_TRACE(i);
    const Trade &a = r.trades[i], &b = expected.trades[i];
    EXPECT_EQ(a.ts, b.ts);
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.period, b.period);
    EXPECT_EQ(a.size_text, b.size_text);
    EXPECT_EQ(a.price, b.price);
    EXPECT_EQ(a.fee, b.fee);
    EXPECT_EQ(a.realised, b.realised);
  }
  ASSERT_EQ(r.equity.size(), expected.equity.size());
  for (std::size_t i = 0; i < r.equity.size(); ++i) {
    EXPECT_EQ(r.equity[i].ts, expected.equity[i].ts);
    EXPECT_EQ(r.equity[i].equity_low, expected.equity[i].equity_low);
    EXPECT_EQ(r.equity[i].equity_close, expected.equity[i].equity_close);
    EXPECT_EQ(r.equity[i].margin, expected.equity[i].margin);
  }
  const ReplaySummary &a = r.summary, &b = expected.summary;
  EXPECT_EQ(a.from_ts, b.from_ts);
  EXPECT_EQ(a.to_ts, b.to_ts);
  EXPECT_EQ(a.bars, b.bars);
  EXPECT_EQ(a.cycles_started, b.cycles_started);
  EXPECT_EQ(a.hand_offs, b.hand_offs);
  EXPECT_EQ(a.realised, b.realised);
  EXPECT_EQ(a.fees, b.fees);
  EXPECT_EQ(a.final_equity, b.final_equity);
  EXPECT_EQ(a.max_drawdown, b.max_drawdown);
  EXPECT_EQ(a.max_margin, b.max_margin);
  EXPECT_EQ(a.minutes_in_market, b.minutes_in_market);

  // Alone, the instrument's own profit is the account's.
  const InstrumentSummary& own = r.instruments.at(0);
  EXPECT_EQ(own.trades, r.trades.size());
  EXPECT_NEAR(own.profit(), a.final_equity - single.equity, 1e-6);
  EXPECT_NEAR(own.max_drawdown, a.max_drawdown, 1e-6);
}

// Each instrument's row is its profit before funding and the funding it paid: the rows' profit
// less their funding is the account's change, whoever held what at the funding times.
TEST(Portfolio, RowsLessTheirFundingAddUpToTheAccount) {
  const std::int64_t from = minute(175 * 60), to = minute(175 * 60 + 15 * 60);
  const auto data = data_of({walk(11, 190 * 60, 40000), walk(12, 190 * 60, 300)}, from, to);
  PortfolioConfig config;
  InstrumentConfig btc = instrument("BTC-USDT-SWAP"), eth = instrument("ETH-USDT-SWAP");
  btc.rules = {"BTC-USDT-SWAP", "0.01", "0.01", "0.1", "0.01", "BTC", "live"};
  btc.sz = 0.015;
  for (std::int64_t ts = from; ts < to; ts += 60 * minute_ms) {
    btc.funding.push_back({ts, 0.0004, false});
    eth.funding.push_back({ts, -0.0003, false});
  }
  config.instruments = {btc, eth};
  const PortfolioResult r = run_portfolio(data, config, from, to);
  ASSERT_NE(r.summary.funding, 0) << "the walks should hold something at a funding time";
  double rows = 0, funding = 0;
  for (const auto& own : r.instruments) {
    rows += own.profit() - own.funding;
    funding += own.funding;
  }
  EXPECT_NEAR(funding, r.summary.funding, 1e-9);
  EXPECT_NEAR(rows, r.summary.final_equity - config.account.equity, 1e-6);
}

struct PiecesCase {
  const char* name;
  int minutes;      // bars in each series
  int first;        // the first replayed minute
  int shift;        // minutes the second series starts after the first
  int gap = 0;      // minutes missing from both series from minute 190 hours on
};

class IndicatorPieces : public ::testing::TestWithParam<PiecesCase> {};

// Computed in pieces on several threads, the indicators are the ones computed in one go: also
// when a piece's tables start far from the series' first bar, off the hour in its index, or
// where bars are missing within 200 hours of a piece.
TEST_P(IndicatorPieces, AreTheWholeRangesOnes) {
  const PiecesCase& c = GetParam();
  std::vector<InstrumentData> data(2);
  data[0].series = walk(3, static_cast<std::size_t>(c.minutes), 40000);
  data[1].series = walk(4, static_cast<std::size_t>(c.minutes), 2500);
  for (auto& b : data[1].series.bars) b.ts += c.shift * minute_ms;
  for (auto& d : data) {
    auto& bars = d.series.bars;
    bars.erase(bars.begin() + 190 * 60, bars.begin() + 190 * 60 + c.gap);
  }
  const std::int64_t from = minute(c.first), to = minute(c.minutes + c.shift);
  compute_indicators(data, from, to, 3, 701);
  for (const auto& d : data) {
    const auto first = static_cast<std::size_t>(
        std::find_if(d.series.bars.begin(), d.series.bars.end(),
                     [&](const MinuteBar& b) { return b.ts >= from; }) -
        d.series.bars.begin());
    const IndicatorSeries whole(d.series, first, d.series.bars.size());
    ASSERT_EQ(d.indicators.first(), whole.first());
    ASSERT_EQ(d.indicators.size(), whole.size());
    std::size_t evaluated = 0;
    for (std::size_t k = 0; k < whole.size(); ++k)
      for (std::size_t p = 0; p < kBarPeriods.size(); ++p) {
        const IndicatorSnapshot *a = d.indicators.at(k, p), *b = whole.at(k, p);
        ASSERT_EQ(a == nullptr, b == nullptr) << k << " " << p;
        if (!a) continue;
        ++evaluated;
        EXPECT_EQ(a->np_price, b->np_price);
        EXPECT_EQ(a->zqnp, b->zqnp);
        EXPECT_EQ(a->middle_v, b->middle_v);
        EXPECT_EQ(a->lower_v, b->lower_v);
        EXPECT_EQ(a->b144ema, b->b144ema);
        EXPECT_EQ(a->d1, b->d1);
        EXPECT_EQ(a->tmd, b->tmd);
      }
    EXPECT_GT(evaluated, whole.size() * 3) << "the 1H period should evaluate in the range";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IndicatorPieces,
    ::testing::Values(PiecesCase{"WarmUpInTheRange", 175 * 60 + 2000, 175 * 60 - 333, 0},
                      PiecesCase{"LongAfterTheFirstBar", 300 * 60, 175 * 60 - 333, 17},
                      PiecesCase{"MissingBars", 300 * 60, 175 * 60 - 333, 17, 30 * 60}),
    [](const auto& c) { return std::string(c.param.name); });

// The minute loop that follows the pieces as they are done gives the run after them, and leaves
// every instrument's indicators complete; one instrument's bars start later than the others'.
TEST(Portfolio, RunBehindThePiecesIsTheRunAfterThem) {
  std::vector<MinuteSeries> series{walk(21, 175 * 60 + 3000, 40000), walk(22, 175 * 60 + 3000, 2500),
                                   walk(23, 175 * 60 + 2000, 90)};
  for (auto& b : series[2].bars) b.ts += 1000 * minute_ms;
  const std::int64_t from = minute(175 * 60), to = minute(175 * 60 + 3000);
  PortfolioConfig config;
  config.account.equity = 20000;
  config.governor.max_ladders = 2;
  config.governor.max_buys_per_hour = 3;
  for (const char* id : {"A-USDT-SWAP", "B-USDT-SWAP", "C-USDT-SWAP"}) {
    InstrumentConfig c = instrument(id);
    c.rules.lot_sz = c.rules.min_sz = "0.01";
    c.sz = 0.1;
    config.instruments.push_back(c);
  }
  const auto after = data_of(series, from, to);
  const PortfolioResult expected = run_portfolio(after, config, from, to);
  ASSERT_GE(expected.trades.size(), 10u) << "the walks should trade";

  std::vector<InstrumentData> behind;
  for (const auto& s : series) behind.push_back({s, {}});
  const PortfolioResult r = compute_and_run_portfolio(behind, config, from, to, true, 3, 97);

  ASSERT_EQ(r.trades.size(), expected.trades.size());
  for (std::size_t i = 0; i < r.trades.size(); ++i) {
    SCOPED_TRACE(i);
    const Trade &a = r.trades[i], &b = expected.trades[i];
    EXPECT_EQ(a.ts, b.ts);
    EXPECT_EQ(a.instrument, b.instrument);
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.size_text, b.size_text);
    EXPECT_EQ(a.price, b.price);
    EXPECT_EQ(a.realised, b.realised);
  }
  ASSERT_EQ(r.equity.size(), expected.equity.size());
  for (std::size_t i = 0; i < r.equity.size(); ++i) {
    EXPECT_EQ(r.equity[i].equity_low, expected.equity[i].equity_low);
    EXPECT_EQ(r.equity[i].equity_close, expected.equity[i].equity_close);
  }
  EXPECT_EQ(r.summary.final_equity, expected.summary.final_equity);
  EXPECT_EQ(r.summary.max_drawdown, expected.summary.max_drawdown);
  for (std::size_t i = 0; i < r.instruments.size(); ++i)
    EXPECT_EQ(r.instruments[i].governor_holds, expected.instruments[i].governor_holds);
  for (std::size_t i = 0; i < behind.size(); ++i) {
    const IndicatorSeries &a = behind[i].indicators, &b = after[i].indicators;
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t k = 0; k < a.size(); ++k)
      for (std::size_t p = 0; p < kBarPeriods.size(); ++p) {
        ASSERT_EQ(a.at(k, p) == nullptr, b.at(k, p) == nullptr) << i << " " << k << " " << p;
        if (a.at(k, p)) {
          EXPECT_EQ(a.at(k, p)->middle_v, b.at(k, p)->middle_v);
        }
      }
  }
}

struct LiquidationCase {
  const char* name;
  std::vector<std::string> instruments;
  bool liquidated;
};

class PortfolioLiquidation : public ::testing::TestWithParam<LiquidationCase> {};

// 400 USDT at 100x. At minute 304's low of 94 each instrument's 13 contracts (cost 1239.6 x ctVal
// 10) are 176 USDT down: alone the account keeps 217.8 against a maintenance of 6.11; the two
// together keep 35.6 against 12.22.
TEST_P(PortfolioLiquidation, AtTheLowsOfAllTogether) {
  const LiquidationCase& c = GetParam();
  const MinuteSeries series = fall_series();
  const std::int64_t from = series.bars.front().ts, to = series.bars.back().ts + minute_ms;
  std::vector<MinuteSeries> all(c.instruments.size(), series);
  const auto data = data_of(all, from, to);
  PortfolioConfig config;
  config.account.leverage = 100;
  config.account.equity = 400;
  config.account.slippage = 0;
  for (const auto& id : c.instruments) config.instruments.push_back(instrument(id));
  const PortfolioResult r = run_portfolio(data, config, from, to);

  for (const auto& s : r.instruments) EXPECT_EQ(s.deepest_rung, 3);
  ASSERT_EQ(r.summary.liquidation_ts.has_value(), c.liquidated);
  if (!c.liquidated) return;
  EXPECT_EQ(*r.summary.liquidation_ts, minute(304));
  EXPECT_NEAR(r.summary.liquidation_equity, 400 - 2 * 6.198 - 2 * 176.0, 1e-6);
  EXPECT_NEAR(r.summary.liquidation_maintenance, 2 * 0.005 * 13 * 10 * 94.0, 1e-9);
  // Everything closed at the low, each instrument's own units.
  std::size_t closed = 0;
  for (const auto& t : r.trades)
    if (t.kind == TradeKind::liquidation) {
      ++closed;
      EXPECT_EQ(t.price, 94.0);
      EXPECT_DOUBLE_EQ(t.contracts, 13);
    }
  EXPECT_EQ(closed, c.instruments.size());
  EXPECT_EQ(r.equity.back().ts, minute(304));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PortfolioLiquidation,
    ::testing::Values(LiquidationCase{"alone", {"AAA-USDT-SWAP"}, false},
                      LiquidationCase{"together", {"AAA-USDT-SWAP", "BBB-USDT-SWAP"}, true}),
    [](const auto& c) { return std::string(c.param.name); });

// The free equity is the account's: at 10x with 1400 USDT the first instrument's Buy 3 (9 x 10 x
// 95.2 / 10 = 856.8 of margin) fits beside its own 4 contracts (997 free), not once the second's
// 4 contracts hold their margin too (595 free).
TEST(Portfolio, MarginRefusalCountsEveryInstrumentsMargin) {
  const MinuteSeries series = fall_series();
  const std::int64_t from = series.bars.front().ts, to = minute(304);
  PortfolioConfig config;
  config.account.leverage = 10;
  config.account.equity = 1400;
  config.account.slippage = 0;
  config.instruments = {instrument("AAA-USDT-SWAP")};
  const auto alone = run_portfolio(data_of({series}, from, to), config, from, to);
  EXPECT_TRUE(alone.refused.empty());
  EXPECT_EQ(alone.instruments[0].deepest_rung, 3);

  config.instruments.push_back(instrument("BBB-USDT-SWAP"));
  const auto both = run_portfolio(data_of({series, series}, from, to), config, from, to);
  ASSERT_FALSE(both.refused.empty());
  EXPECT_EQ(both.refused.front().instrument, 0u);
  EXPECT_EQ(both.refused.front().kind, TradeKind::buy3);
  EXPECT_EQ(both.refused.front().ts, minute(302));
  EXPECT_LT(both.instruments[0].deepest_rung, 3);
}

struct GovernorCase {
  const char* name;
  GovernorSettings settings;
  std::vector<TradeKind> first, second;  // each instrument's orders, in order
  GovernorRule rule;                     // what held the second's buys
};

class PortfolioGovernor : public ::testing::TestWithParam<GovernorCase> {};

// Two instruments on the same fall, at 10x with 10000 USDT so margin never refuses.
TEST_P(PortfolioGovernor, HoldsWhatTheLiveEngineWould) {
  const GovernorCase& c = GetParam();
  const MinuteSeries series = fall_series();
  const std::int64_t from = series.bars.front().ts, to = minute(304);
  const auto data = data_of({series, series}, from, to);
  PortfolioConfig config;
  config.account.leverage = 10;
  config.account.equity = 10000;
  config.governor = c.settings;
  config.instruments = {instrument("AAA-USDT-SWAP"), instrument("BBB-USDT-SWAP")};
  const PortfolioResult r = run_portfolio(data, config, from, to);

  std::vector<TradeKind> orders[2];
  for (const auto& t : r.trades) orders[t.instrument].push_back(t.kind);
  EXPECT_EQ(orders[0], c.first);
  EXPECT_EQ(orders[1], c.second);
  EXPECT_GT(r.instruments[1].governor_holds[static_cast<std::size_t>(c.rule)], 0u);
}

using K = TradeKind;
const std::vector<TradeKind> kFullLadder{K::buy1, K::buy2, K::buy3, K::hand_off};

INSTANTIATE_TEST_SUITE_P(
    Cases, PortfolioGovernor,
    ::testing::Values(
        // The first holds a ladder from minute 300; the second starts one only at 303, in the
        // same pass as the first's hand-off, which comes before it in the list.
        GovernorCase{"max_ladders", {1, 0, 0, 0}, kFullLadder, {K::buy1}, GovernorRule::max_ladders},
        // At 302 the first takes the last rung and the second's Buy 3 is held; at 303 the
        // first hands off first, and the second may follow.
        GovernorCase{"max_deep_ladders", {0, 1, 0, 0}, kFullLadder, {K::buy1, K::buy2, K::buy3},
                     GovernorRule::max_deep_ladders},
        // mgnRatio is read before the minute's passes: both Buy 1 see an empty account; at 301
        // the ratio is 10000 / 9.6 and both Buy 2 are held.
        GovernorCase{"min_margin_ratio", {0, 0, 5000, 0}, {K::buy1}, {K::buy1},
                     GovernorRule::min_margin_ratio},
        // Three buys in any hour: Buy 1, Buy 1, Buy 2 of the first, then nothing.
        GovernorCase{"max_buys_per_hour", {0, 0, 0, 3}, {K::buy1, K::buy2}, {K::buy1},
                     GovernorRule::max_buys_per_hour}),
    [](const auto& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace korvane::replay
