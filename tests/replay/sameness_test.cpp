// The replay runs the live engine's own decision: a FakeExchange serves the real engine the very
// candle tables the replay builds, minute by minute, and the orders the engine sends are the
// replay's trades, one for one; with several instruments on one account and the governor's
// limits, the buys the replay holds back are the ones the engine holds back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "live_engine.h"
#include "korvane/replay/portfolio_run.h"
#include "korvane/replay/replay_run.h"

namespace korvane::replay {
namespace {

using testing::kWarmUp;
using testing::kWalkRules;
using testing::random_walk;
using Order = testing::SentOrder;

struct SamenessCase {
  const char* name;
  std::vector<std::string> ids;
  std::vector<double> starts;  // each walk's first price
  GovernorSettings governor;
};

class Sameness : public ::testing::TestWithParam<SamenessCase> {};

TEST_P(Sameness, LiveEngineSendsTheReplaysTrades) {
  const SamenessCase& c = GetParam();
  std::vector<MinuteSeries> series;
  for (std::size_t i = 0; i < c.ids.size(); ++i)
    series.push_back(random_walk(11 + static_cast<unsigned>(i), c.starts[i]));
  const double sz = 0.015;  // off the lot grid: 0.02, 0.04, 0.14, ... as the engine rounds them
  const int leverage = 20;
  const std::int64_t from = series[0].bars[kWarmUp].ts;
  const std::int64_t to = series[0].bars.back().ts + minute_ms;

  std::vector<InstrumentData> data;
  PortfolioConfig config;
  config.account.leverage = leverage;
  config.account.equity = 1e6;  // the fake exchange refuses no buy for margin
  config.governor = c.governor;
  for (std::size_t i = 0; i < c.ids.size(); ++i) {
    data.push_back({series[i], {}});
    InstrumentConfig instrument{kWalkRules, sz, {}};
    instrument.rules.inst_id = c.ids[i];
    config.instruments.push_back(instrument);
  }
  compute_indicators(data, from, to, 2);
  const PortfolioResult replay = run_portfolio(data, config, from, to);

  std::vector<Order> expected;
  bool hand_off = false;
  std::size_t holds = 0;
  for (const auto& t : replay.trades) {
    if (t.kind == TradeKind::parked_fill || t.kind == TradeKind::parked_stop ||
        t.kind == TradeKind::liquidation)
      continue;
    hand_off = hand_off || t.kind == TradeKind::hand_off;
    expected.emplace_back(t.kind == TradeKind::hand_off ? "algo_order" : "order", c.ids[t.instrument],
                          t.side, t.size_text, t.trigger_text);
  }
  for (const auto& s : replay.instruments)
    for (const auto n : s.governor_holds) holds += n;
  ASSERT_GE(expected.size(), 6u) << "the walk should make a few cycles";
  EXPECT_TRUE(hand_off) << "the walk should reach a hand-off";
  if (governor_enabled(c.governor)) {
    EXPECT_GT(holds, 0u) << "the limits should hold some buys";
  }
  if (c.ids.size() == 1) {
    // The single-instrument replay is the same run.
    const ReplayConfig single{config.instruments[0], config.account};
    EXPECT_EQ(run_replay(series[0], from, to, single).trades.size(), replay.trades.size());
  }

  testing::LiveRun live{c.ids, series, sz, leverage, c.governor, {}, -1};
  EXPECT_EQ(testing::live_orders(live), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Sameness,
    ::testing::Values(SamenessCase{"one_instrument", {"BTC-USDT-SWAP"}, {40000}, {}},
                      SamenessCase{"two_instruments_governed",
                                   {"BTC-USDT-SWAP", "ETH-USDT-SWAP"},
                                   {40000, 2500},
                                   {1, 0, 0, 4}}),
    [](const auto& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace korvane::replay
