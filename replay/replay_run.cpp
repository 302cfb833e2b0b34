#include "korvane/replay/replay_run.h"

#include <algorithm>
#include <limits>

#include "korvane/engine/candles.h"
#include "korvane/engine/decimal_text.h"
#include "korvane/replay/minute_tables.h"

namespace korvane::replay {

namespace {

// Exchange decimal text (ctVal, an order's size) as a double; unreadable text counts as 0.
double decimal(const std::string& text) { return parse_candle_decimal(text).value_or(0); }

TradeKind kind_of(LadderActionKind kind) {
  switch (kind) {
    case LadderActionKind::buy1: return TradeKind::buy1;
    case LadderActionKind::sell1: return TradeKind::sell1;
    case LadderActionKind::buy2: return TradeKind::buy2;
    case LadderActionKind::sell2: return TradeKind::sell2;
    case LadderActionKind::buy3: return TradeKind::buy3;
    case LadderActionKind::sell3: return TradeKind::sell3;
    case LadderActionKind::hand_off: return TradeKind::hand_off;
  }
  return TradeKind::buy1;
}

// Contracts and what they cost in price units (sum of contracts x fill price).
struct Lot {
  double contracts = 0;
  double cost = 0;
  double average() const { return contracts > 0 ? cost / contracts : 0; }
};

struct ParkedLot {
  Lot lot;
  double trigger = 0;  // 0: the order would have been refused, the units wait for nothing
  std::size_t since = 0;
  std::size_t span = 0;
};

// The account: cash (starting equity, plus realised profit, minus fees), the cycle's lot and the
// parked lots. Profit is attributed per lot; the exchange keeps one averaged position, which gives
// the same equity.
class Book {
 public:
  Book(const ReplayConfig& config, ReplayResult& result)
      : config_(config), ct_val_(decimal(config.rules.ct_val)), result_(result),
        summary_(result.summary), cash_(config.equity) {}

  double contracts() const {
    double n = cycle_.contracts;
    for (const auto& p : parked_) n += p.lot.contracts;
    return n;
  }
  double equity(double price) const {
    double e = cash_ + ct_val_ * (cycle_.contracts * price - cycle_.cost);
    for (const auto& p : parked_) e += ct_val_ * (p.lot.contracts * price - p.lot.cost);
    return e;
  }
  double notional(double price) const { return contracts() * ct_val_ * price; }

  void order(const LadderAction& action, double np_price, std::int64_t ts, std::size_t minute,
             const std::string& period) {
    Trade t;
    t.ts = ts;
    t.kind = kind_of(action.kind);
    t.period = period;
    t.side = action.side;
    t.size_text = action.size_text;
    t.trigger_text = action.tp_trigger_px;
    const double size = std::max(0.0, decimal(action.size_text));
    if (action.side == "buy") {
      t.price = np_price * (1 + config_.slippage);
      t.contracts = size;
      t.fee = fee(size, t.price);
      cycle_.contracts += size;
      cycle_.cost += size * t.price;
      if (action.kind == LadderActionKind::buy1) ++summary_.cycles_started;
    } else if (action.conditional) {
      const double parked = take_from_cycle(size);
      t.contracts = parked;
      t.price = decimal(action.tp_trigger_px);
      ++summary_.hand_offs;
      if (!(t.price > 0)) ++summary_.rejected_triggers;
      result_.parked.push_back({t.price, ts, std::nullopt});
      parked_.push_back({Lot{parked, parked * average_}, t.price > 0 ? t.price : 0, minute,
                         result_.parked.size() - 1});
    } else {
      t.price = np_price * (1 - config_.slippage);
      t.contracts = take_from_cycle(size);
      t.realised = ct_val_ * t.contracts * (t.price - average_);
      t.fee = fee(t.contracts, t.price);
      if (action.kind == LadderActionKind::sell1) ++summary_.ended_by_sell[0];
      if (action.kind == LadderActionKind::sell2) ++summary_.ended_by_sell[1];
      if (action.kind == LadderActionKind::sell3) ++summary_.ended_by_sell[2];
    }
    book(t);
  }

  // Conditional sells parked before this minute whose trigger its high reached.
  void fill_parked(const MinuteBar& bar, std::size_t minute) {
    for (auto it = parked_.begin(); it != parked_.end();) {
      if (it->since < minute && it->trigger > 0 && bar.high >= it->trigger) {
        Trade t;
        t.ts = bar.ts;
        t.kind = TradeKind::parked_fill;
        t.side = "sell";
        t.contracts = it->lot.contracts;
        t.price = it->trigger;
        t.realised = ct_val_ * (t.contracts * t.price - it->lot.cost);
        t.fee = fee(t.contracts, t.price);
        result_.parked[it->span].filled_ts = bar.ts;
        ++summary_.parked_filled;
        book(t);
        it = parked_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void liquidate(const MinuteBar& bar) {
    Trade t;
    t.ts = bar.ts;
    t.kind = TradeKind::liquidation;
    t.side = "sell";
    t.contracts = contracts();
    t.price = bar.low;
    t.realised = equity(bar.low) - cash_;
    t.fee = fee(t.contracts, t.price);
    cycle_ = {};
    parked_.clear();
    book(t);
  }

  void finish() {
    for (const auto& p : parked_) {
      ++summary_.parked_open;
      summary_.parked_open_contracts += p.lot.contracts;
    }
  }

 private:
  double fee(double contracts, double price) const {
    return config_.fee * contracts * ct_val_ * price;
  }

  // Every sell closes the cycle: its size is what the cycle's buys sent (decide_ladder sizes it so),
  // up to the binary residue of adding the buys here. The cycle's average cost is kept in average_.
  double take_from_cycle(double size) {
    average_ = cycle_.average();
    const double taken = std::min(size, cycle_.contracts);
    cycle_ = {};
    return taken;
  }

  void book(const Trade& t) {
    cash_ += t.realised - t.fee;
    summary_.realised += t.realised;
    summary_.fees += t.fee;
    result_.trades.push_back(t);
  }

  const ReplayConfig& config_;
  double ct_val_;
  ReplayResult& result_;
  ReplaySummary& summary_;
  double cash_;
  double average_ = 0;
  Lot cycle_;
  std::vector<ParkedLot> parked_;
};

}  // namespace

const char* trade_kind_name(TradeKind kind) {
  switch (kind) {
    case TradeKind::buy1: return "buy1";
    case TradeKind::sell1: return "sell1";
    case TradeKind::buy2: return "buy2";
    case TradeKind::sell2: return "sell2";
    case TradeKind::buy3: return "buy3";
    case TradeKind::sell3: return "sell3";
    case TradeKind::hand_off: return "hand_off";
    case TradeKind::parked_fill: return "parked_fill";
    case TradeKind::liquidation: return "liquidation";
  }
  return "?";
}

ReplayResult run_replay(const MinuteSeries& series, std::int64_t from_ts, std::int64_t to_ts,
                        const ReplayConfig& config, const ReplayProgress& progress) {
  const auto& bars = series.bars;
  const auto at = [&](std::int64_t ts) {
    return static_cast<std::size_t>(
        std::lower_bound(bars.begin(), bars.end(), ts,
                         [](const MinuteBar& b, std::int64_t t) { return b.ts < t; }) -
        bars.begin());
  };
  const std::size_t first = at(from_ts);
  const std::size_t end = at(to_ts);
  if (first >= end)
    throw ReplayError("no bars between " + utc_minute(from_ts) + " and " + utc_minute(to_ts));

  ReplayResult result;
  ReplaySummary& sum = result.summary;
  sum.from_ts = bars[first].ts;
  sum.to_ts = bars[end - 1].ts + minute_ms;
  result.equity.reserve(end - first);

  MinuteTables tables(bars);
  for (std::size_t i = 0; i < first; ++i) tables.advance(i);

  Book book(config, result);
  LadderState state;
  double peak = config.equity;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::size_t total = end - first;

  for (std::size_t i = first; i < end; ++i) {
    tables.advance(i);
    const MinuteBar& bar = bars[i];
    ++sum.bars;

    // Worst case first: the low before the high, both before the close.
    const double held_before = book.contracts();
    const double equity_low = book.equity(bar.low);
    if (peak - equity_low > sum.max_drawdown) {
      sum.max_drawdown = peak - equity_low;
      sum.max_drawdown_fraction = sum.max_drawdown / peak;
      sum.max_drawdown_ts = bar.ts;
    }
    EquitySample sample{bar.ts, bar.close, bar.low, equity_low, 0, 0, 0, nan, nan, nan};
    const double maintenance = config.maintenance * book.notional(bar.low);
    if (held_before > 0 && equity_low <= maintenance) {
      sum.liquidation_ts = bar.ts;
      sum.liquidation_equity = equity_low;
      sum.liquidation_maintenance = maintenance;
      ++sum.minutes_in_market;
      book.liquidate(bar);
      sample.equity_close = book.equity(bar.close);
      result.equity.push_back(sample);
      break;
    }
    book.fill_parked(bar, i);

    for (std::size_t p = 0; p < kBarPeriods.size(); ++p) {
      const std::string period(kBarPeriods[p].name);
      const auto snapshot = calc_indicators(tables.closes(p));
      if (!snapshot) {
        ++sum.passes_without_snapshot;
        continue;
      }
      if (p == 1) {
        sample.band_middle = snapshot->middle_v;
        sample.band_lower = snapshot->lower_v;
        sample.ema144 = snapshot->b144ema;
      }
      const auto action = decide_ladder(state, *snapshot, config.sz, config.rules, period);
      if (!action) continue;
      if (action->below_min_size) {
        // Not sent, so nothing was accepted: the live rule for an order that never filled.
        ++sum.orders_below_min_size;
        state = next_state(state, *action, LadderOutcome::not_filled);
        continue;
      }
      book.order(*action, snapshot->np_price, bar.ts, i, period);
      state = next_state(state, *action, LadderOutcome::filled);
    }

    sample.equity_close = book.equity(bar.close);
    sample.contracts = book.contracts();
    sample.margin = config.leverage > 0 ? book.notional(bar.close) / config.leverage : 0;
    peak = std::max(peak, sample.equity_close);
    if (held_before > 0 || sample.contracts > 0) ++sum.minutes_in_market;
    if (sample.contracts > sum.max_contracts) {
      sum.max_contracts = sample.contracts;
      sum.max_contracts_ts = bar.ts;
    }
    if (sample.margin > sum.max_margin) {
      sum.max_margin = sample.margin;
      sum.max_margin_ts = bar.ts;
    }
    result.equity.push_back(sample);
    if (progress && ((i - first) % 8192 == 0)) progress(i - first, total);
  }
  book.finish();
  sum.final_equity = result.equity.back().equity_close;
  if (progress) progress(total, total);
  return result;
}

}  // namespace korvane::replay
