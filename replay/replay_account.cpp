#include "korvane/common/enum_names.h"
#include "korvane/replay/replay_account.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "korvane/engine/decimal_text.h"
#include "korvane/engine/number_text.h"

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

// A number as an order's text carries it, read back: the same double, 0 for what no text reads.
double as_sent(double v) { return std::isfinite(v) ? v : 0; }

// One rung's order size in a run: its text, the contracts it carries, whether it is sent at all.
struct RungSize {
  std::string text;
  double as_sent = 0;
  bool below_min_size = false;
};

struct ParkedLot {
  Lot lot;
  double trigger = 0;  // 0: the order would have been refused, the units wait for nothing
  double fills_at = 0;  // the high that fills it
  double stop = 0;      // its slTriggerPx; 0: none
  double stops_at = 0;  // the low that fills the stop
  std::int64_t since_ts = 0;
  std::size_t span = 0;  // its ParkedSpan
};

}  // namespace

namespace {
constexpr EnumName<TradeKind> kTradeKindNames[] = {
    {TradeKind::buy1, "buy1"},
    {TradeKind::sell1, "sell1"},
    {TradeKind::buy2, "buy2"},
    {TradeKind::sell2, "sell2"},
    {TradeKind::buy3, "buy3"},
    {TradeKind::sell3, "sell3"},
    {TradeKind::hand_off, "hand_off"},
    {TradeKind::parked_fill, "parked_fill"},
    {TradeKind::liquidation, "liquidation"},
    {TradeKind::stop, "stop_loss"},
    {TradeKind::parked_stop, "parked_stop"},
};
}  // namespace

const char* trade_kind_name(TradeKind kind) {
  // The table's texts are literals, so each view ends in a NUL.
  return enum_name(kTradeKindNames, kind, "?").data();
}

// One instrument's side of the account: its ladder, the cycle's lot and the parked lots. Profit
// is attributed per lot; the exchange keeps one averaged position, which gives the same equity.
class ReplayAccount::Ledger {
 public:
  Ledger(std::size_t index, InstrumentConfig config)
      : index_(index), config_(std::move(config)), ct_val_(decimal(config_.rules.ct_val)) {}

  double contracts() const { return held_; }
  // Adds the open profit at `price`, in USDT, lot by lot (one sum, so the figures do not depend on
  // how the account groups them).
  void add_open_profit(double& e, double price) const {
    e += ct_val_ * (cycle_.contracts * price - cycle_.cost);
    for (const auto& p : parked_) e += ct_val_ * (p.lot.contracts * price - p.lot.cost);
  }
  // The same terms added to the account's sum and to the instrument's own (from 0) in one pass.
  void add_open_profit(double& e, double& own, double price) const {
    const double cycle = ct_val_ * (cycle_.contracts * price - cycle_.cost);
    e += cycle;
    own += cycle;
    for (const auto& p : parked_) {
      const double lot = ct_val_ * (p.lot.contracts * price - p.lot.cost);
      e += lot;
      own += lot;
    }
  }
  double open_profit(double price) const {
    double e = 0;
    add_open_profit(e, price);
    return e;
  }
  double notional(double price) const { return contracts() * ct_val_ * price; }
  const LadderState& state() const { return state_; }
  void start(const LadderState& state) { state_ = state; }
  const std::string& inst_id() const { return config_.rules.inst_id; }

  // The price the instrument is marked at when a minute brings no bar for it.
  double last_close() const { return last_close_; }
  double funding_paid() const { return funding_paid_; }
  void saw(const MinuteBar& bar) { last_close_ = bar.close; }

  // Funding times before the end of this minute: open notional at `price` x rate, paid by a long
  // when the rate is positive.
  void pay_funding(std::int64_t ts, double price, ReplayAccount& account) {
    const auto& events = config_.funding;
    for (; next_funding_ < events.size() && events[next_funding_].ts < ts + minute_ms; ++next_funding_) {
      const FundingEvent& f = events[next_funding_];
      ReplaySummary& sum = account.summary_;
      if (f.ts < ts) continue;  // before the range
      if (f.fallback) {
        if (!sum.first_fallback_ts) sum.first_fallback_ts = f.ts;
        sum.last_fallback_ts = f.ts;
      }
      if (contracts() <= 0) continue;
      const double paid = notional(price) * f.rate;
      account.cash_ -= paid;
      funding_paid_ += paid;
      sum.funding += paid;
      ++sum.funding_times;
      if (f.fallback) {
        sum.fallback_funding += paid;
        ++sum.fallback_funding_times;
      }
    }
  }

  // The pass at the minute's close: each period's evaluation may take one action. The decision's
  // texts are made only for what is recorded: an order booked or refused.
  void pass(const InstrumentMinute& m, ReplayAccount& account) {
    ReplaySummary& sum = account.summary_;
    for (std::size_t p = 0; p < kBarPeriods.size(); ++p) {
      const IndicatorSnapshot* snapshot = m.pass[p];
      if (!snapshot) {
        ++sum.passes_without_snapshot;
        continue;
      }
      std::optional<RiskDecision> risk;
      if (account.risk_on_) {
        risk = ask_risk(snapshot->np_price, m.bar->ts, account);
        // The stop is the evaluation's one action, before the ladder is asked.
        if (risk->stop_cycle) {
          stop_cycle(risk->stop_rule, snapshot->np_price, *m.bar, kBarPeriods[p].name, account);
          continue;
        }
      }
      const auto decision = decide_ladder_numbers(state_, *snapshot, config_.rules.tick_sz);
      if (!decision) continue;
      const bool buy = is_buy(decision->kind);
      if (buy && risk && !risk_allows(*risk, decision->kind)) {
        ++(risk->buy_hold == RiskRule::cooldown ? sum.cooldown_holds : sum.breaker_holds);
        continue;
      }
      const RungSize& size = rung_size(decision->kind, decision->rung);
      if (buy && !account.buy_allowed(index_, decision->kind, size.below_min_size, m.bar->ts))
        continue;
      if (size.below_min_size) {
        // Not sent, so nothing was accepted: the live rule for an order that never filled.
        ++sum.orders_below_min_size;
        state_ = next_state(state_, *decision, LadderOutcome::not_filled);
        continue;
      }
      if (buy) {
        // The exchange refuses a buy whose initial margin exceeds the free equity (51008), and
        // the live ladder stays where it is on a refusal.
        const double margin = size.as_sent * ct_val_ *
                              market_price(snapshot->np_price, true, *m.bar, account) /
                              account.config_.leverage;
        const double free = account.free_equity();
        if (margin > free) {
          account.refused_.push_back({m.bar->ts, index_, kind_of(decision->kind),
                                      std::string(kBarPeriods[p].name), size.text, margin, free});
          state_ = next_state(state_, *decision, LadderOutcome::not_filled);
          continue;
        }
      }
      account.book(order(*decision, size, snapshot->np_price, *m.bar,
                         std::string(kBarPeriods[p].name), account));
      state_ = next_state(state_, *decision, LadderOutcome::filled);
    }
  }

  // Hand-offs parked before this minute whose stop its low reached: on the way down, so before
  // the account is marked at that low.
  void fill_parked_stops(const MinuteBar& bar, ReplayAccount& account) {
    if (!(bar.low <= highest_stop_)) return;
    ReplaySummary& sum = account.summary_;
    for (auto it = parked_.begin(); it != parked_.end();) {
      if (it->since_ts < bar.ts && it->stop > 0 && bar.low <= it->stops_at) {
        Trade t = trade(bar.ts, TradeKind::parked_stop, "sell");
        t.contracts = it->lot.contracts;
        // Triggered, the exchange sells at market: the slippage applies as to a market sell, and
        // a minute that opens below the stop sells at its open.
        t.price = round_to_tick(std::min(it->stops_at, bar.open) * (1 - account.config_.slippage),
                                config_.rules.tick_sz);
        t.realised = ct_val_ * (t.contracts * t.price - it->lot.cost);
        t.fee = fee(account, t.contracts, t.price);
        account.parked_[it->span].filled_ts = bar.ts;
        account.parked_[it->span].stopped = true;
        ++sum.parked_stops;
        sum.stop_realised += t.realised;
        sum.stop_fees += t.fee;
        // No cooldown: the exchange closed lots the ladder no longer holds, as live, where
        // only the ladder's own closes start one.
        account.book(t);
        it = parked_.erase(it);
      } else {
        ++it;
      }
    }
    recount();
  }

  // Instrument-minutes inside a cooldown, counted at the end of each minute.
  void count_cooldown(std::int64_t ts, ReplaySummary& sum) const {
    if (cooldown_until_ && ts < cooldown_until_->count()) ++sum.cooldown_minutes;
  }

  // Conditional sells parked before this minute whose trigger its high reached.
  void fill_parked(const MinuteBar& bar, ReplayAccount& account) {
    if (!(bar.high >= lowest_fill_)) return;  // no trigger within reach: nothing to look at
    for (auto it = parked_.begin(); it != parked_.end();) {
      if (it->since_ts < bar.ts && it->trigger > 0 && bar.high >= it->fills_at) {
        Trade t = trade(bar.ts, TradeKind::parked_fill, "sell");
        t.contracts = it->lot.contracts;
        t.price = it->trigger;
        t.realised = ct_val_ * (t.contracts * t.price - it->lot.cost);
        t.fee = fee(account, t.contracts, t.price);
        account.parked_[it->span].filled_ts = bar.ts;
        ++account.summary_.parked_filled;
        account.book(t);
        it = parked_.erase(it);
      } else {
        ++it;
      }
    }
    recount();
  }

  // Everything closes at `price` (the low).
  void liquidate(std::int64_t ts, double price, ReplayAccount& account) {
    if (contracts() <= 0) return;
    Trade t = trade(ts, TradeKind::liquidation, "sell");
    t.contracts = contracts();
    t.price = price;
    t.realised = open_profit(price);
    t.fee = fee(account, t.contracts, t.price);
    cycle_ = {};
    parked_.clear();
    recount();
    account.book(t);
  }

  void finish(ReplaySummary& sum) const {
    for (const auto& p : parked_) {
      ++sum.parked_open;
      sum.parked_open_contracts += p.lot.contracts;
    }
  }

 private:
  Trade trade(std::int64_t ts, TradeKind kind, const char* side) const {
    Trade t;
    t.ts = ts;
    t.instrument = index_;
    t.kind = kind;
    t.side = side;
    return t;
  }

  RiskDecision ask_risk(double last_price, std::int64_t ts, ReplayAccount& account) {
    RiskInput in;
    // What the cycle holds as the live engine counts it: the size of its rung's sell.
    const double held = state_.step >= 1 && state_.step <= 3
                            ? rung_size(LadderActionKind::sell1, state_.step).as_sent
                            : 0;
    in.cycle = {state_, held, ct_val_};
    in.last_price = last_price;
    in.equity = account.risk_equity_;
    in.breaker = account.breaker_;
    in.cooldown_until = cooldown_until_;
    in.now = RiskTime{ts};
    RiskDecision d = decide_risk(account.config_.risk, in);
    account.note_breaker(d, ts);
    return d;
  }

  void start_cooldown(std::int64_t ts, bool after_stop, ReplayAccount& account) {
    const auto end = cooldown_end(account.config_.risk, RiskTime{ts}, after_stop);
    if (!end) return;
    cooldown_until_ = end;
    ++account.summary_.cooldowns;
  }

  // The stop: a market sell of what the cycle holds, sized as its rung's sell (as the live
  // engine sends it), and the ladder back to state 0.
  void stop_cycle(RiskRule rule, double np_price, const MinuteBar& bar, std::string_view period,
                  ReplayAccount& account) {
    static constexpr LadderActionKind kSells[] = {LadderActionKind::sell1, LadderActionKind::sell1,
                                                  LadderActionKind::sell2, LadderActionKind::sell3};
    ReplaySummary& sum = account.summary_;
    const int rung = state_.step;
    const RungSize& size = rung_size(kSells[rung], rung);
    if (size.below_min_size) {
      ++sum.orders_below_min_size;  // not sent: the ladder stays, as live
      return;
    }
    Trade t = trade(bar.ts, TradeKind::stop, "sell");
    t.period = std::string(period);
    t.size_text = size.text;
    t.price = market_price(np_price, false, bar, account);
    t.contracts = take_from_cycle(std::max(0.0, size.as_sent));
    t.realised = ct_val_ * t.contracts * (t.price - average_);
    t.fee = fee(account, t.contracts, t.price);
    recount();
    const std::size_t by = rule == RiskRule::stop_loss_pct        ? 0
                           : rule == RiskRule::max_cycle_loss_usdt ? 1
                                                                   : 2;
    ++sum.stops[by];
    sum.stop_realised += t.realised;
    sum.stop_fees += t.fee;
    account.book(t);
    state_.step = 0;  // the prices stay, as after any sell
    start_cooldown(bar.ts, true, account);
  }

  // A hand-off's slTriggerPx: stop_loss_pct below its cycle's cost, on the tick grid; 0 without.
  double hand_off_stop(const ReplayAccount& account) const {
    const double pct = account.config_.risk.stop_loss_pct;
    if (!account.risk_on_ || !(pct > 0)) return 0;
    RiskSettings only_pct;
    only_pct.stop_loss_pct = pct;
    const auto price = risk_stop_price(only_pct, {state_, cycle_.contracts, ct_val_});
    return price && *price > 0 ? round_to_tick(*price, config_.rules.tick_sz) : 0;
  }

  // The low that fills a stop: the stop itself, or N ticks past it ("through").
  double stops_at(double stop, const ReplayAccount& account) const {
    const FillModel& fill = account.config_.fill;
    if (fill.kind != FillModel::Kind::through || fill.ticks == 0 || !(stop > 0)) return stop;
    return round_to_tick(stop - fill.ticks * decimal(config_.rules.tick_sz), config_.rules.tick_sz);
  }

  double fee(const ReplayAccount& account, double contracts, double price) const {
    return account.config_.fee * contracts * ct_val_ * price;
  }

  // A market fill: the price moved against the trader, on the tick grid as the exchange fills.
  // "through" also charges half the minute's range: the live pass acts at some moment inside the
  // minute, not at its close.
  double market_price(double np_price, bool buy, const MinuteBar& bar,
                      const ReplayAccount& account) const {
    const double slippage = account.config_.slippage;
    const double spread =
        account.config_.fill.kind == FillModel::Kind::through ? (bar.high - bar.low) / 2 : 0;
    const double price = buy ? np_price * (1 + slippage) + spread : np_price * (1 - slippage) - spread;
    return round_to_tick(price, config_.rules.tick_sz);
  }

  Trade order(const LadderDecision& decision, const RungSize& size, double np_price,
              const MinuteBar& bar, const std::string& period, ReplayAccount& account) {
    ReplaySummary& sum = account.summary_;
    const std::int64_t ts = bar.ts;
    const bool buy = is_buy(decision.kind);
    Trade t = trade(ts, kind_of(decision.kind), buy ? "buy" : "sell");
    t.period = period;
    t.size_text = size.text;
    const double contracts = std::max(0.0, size.as_sent);
    if (buy) {
      t.price = market_price(np_price, true, bar, account);
      t.contracts = contracts;
      t.fee = fee(account, contracts, t.price);
      cycle_.contracts += contracts;
      cycle_.cost += contracts * t.price;
      if (decision.kind == LadderActionKind::buy1) ++sum.cycles_started;
    } else if (decision.kind == LadderActionKind::hand_off) {
      t.trigger_text = number_text(decision.tp_trigger_px);
      const double stop = hand_off_stop(account);
      if (stop > 0) t.stop_trigger_text = number_text(stop);
      const double parked = take_from_cycle(contracts);
      t.contracts = parked;
      t.price = as_sent(decision.tp_trigger_px);
      ++sum.hand_offs;
      if (!(t.price > 0)) ++sum.rejected_triggers;
      account.parked_.push_back({index_, t.price, ts, std::nullopt, stop, false});
      parked_.push_back({Lot{parked, parked * average_}, t.price > 0 ? t.price : 0,
                         fills_at(t.price, account), stop, stops_at(stop, account), ts,
                         account.parked_.size() - 1});
    } else {
      t.price = market_price(np_price, false, bar, account);
      t.contracts = take_from_cycle(contracts);
      t.realised = ct_val_ * t.contracts * (t.price - average_);
      t.fee = fee(account, t.contracts, t.price);
      if (decision.kind == LadderActionKind::sell1) ++sum.ended_by_sell[0];
      if (decision.kind == LadderActionKind::sell2) ++sum.ended_by_sell[1];
      if (decision.kind == LadderActionKind::sell3) ++sum.ended_by_sell[2];
      if (account.risk_on_) start_cooldown(ts, false, account);
    }
    recount();
    return t;
  }

  // What is held and the lowest high that fills a parked lot, summed again after every change of
  // the lots (in the same order, so the figures are those of a sum made at each reading): the
  // account reads them several times a minute, and the parked lots can be many.
  void recount() {
    double n = cycle_.contracts;
    double lowest = std::numeric_limits<double>::infinity();
    double highest_stop = -std::numeric_limits<double>::infinity();
    for (const auto& p : parked_) {
      n += p.lot.contracts;
      if (p.trigger > 0) lowest = std::min(lowest, p.fills_at);
      if (p.stop > 0) highest_stop = std::max(highest_stop, p.stops_at);
    }
    held_ = n;
    lowest_fill_ = lowest;
    highest_stop_ = highest_stop;
  }

  // A rung's order size is the same at every decision of a run: kept once it is first needed.
  const RungSize& rung_size(LadderActionKind kind, int rung) {
    std::optional<RungSize>& kept = sizes_[is_buy(kind) ? 0 : 1][static_cast<std::size_t>(rung - 1)];
    if (!kept) {
      const double size = ladder_order_size(kind, rung, config_.sz, config_.rules);
      const std::string text = number_text(size);
      kept = RungSize{text, as_sent(size), below_min_size(size, config_.rules)};
    }
    return *kept;
  }

  // The high that fills a trigger: the trigger itself, or N ticks past it ("through").
  double fills_at(double trigger, const ReplayAccount& account) const {
    const FillModel& fill = account.config_.fill;
    if (fill.kind != FillModel::Kind::through || fill.ticks == 0 || !(trigger > 0)) return trigger;
    return round_to_tick(trigger + fill.ticks * decimal(config_.rules.tick_sz), config_.rules.tick_sz);
  }

  // Every sell closes the cycle: its size is what the cycle's buys sent (decide_ladder sizes it so),
  // up to the binary residue of adding the buys here. The cycle's average cost is kept in average_.
  double take_from_cycle(double size) {
    average_ = cycle_.average();
    const double taken = std::min(size, cycle_.contracts);
    cycle_ = {};
    return taken;
  }

  std::size_t index_;
  InstrumentConfig config_;
  double ct_val_;
  LadderState state_;
  std::size_t next_funding_ = 0;
  double funding_paid_ = 0;  // this instrument's part of the account's funding
  double last_close_ = 0;
  double average_ = 0;
  Lot cycle_;
  std::vector<ParkedLot> parked_;
  // recount() keeps these after every change of cycle_ or parked_.
  double held_ = 0;
  double lowest_fill_ = std::numeric_limits<double>::infinity();
  double highest_stop_ = -std::numeric_limits<double>::infinity();
  std::optional<RiskTime> cooldown_until_;
  std::array<std::array<std::optional<RungSize>, 3>, 2> sizes_;  // [buy, sell][rung - 1]
};

ReplayAccount::ReplayAccount(const AccountConfig& account, std::vector<InstrumentConfig> instruments)
    : config_(account), cash_(account.equity), peak_(account.equity),
      risk_on_(risk_enabled(account.risk)) {
  ledgers_.reserve(instruments.size());
  for (std::size_t i = 0; i < instruments.size(); ++i) ledgers_.emplace_back(i, std::move(instruments[i]));
  holds_.assign(ledgers_.size(), {});
  own_low_.assign(ledgers_.size(), 0);
  own_close_.assign(ledgers_.size(), 0);
}

ReplayAccount::~ReplayAccount() = default;

const LadderState& ReplayAccount::ladder(std::size_t instrument) const {
  return ledgers_[instrument].state();
}

void ReplayAccount::start_ladder(std::size_t instrument, const LadderState& state) {
  ledgers_[instrument].start(state);
}

double ReplayAccount::open_profit(std::size_t instrument, double price) const {
  return ledgers_[instrument].open_profit(price);
}

double ReplayAccount::funding_paid(std::size_t instrument) const {
  return ledgers_[instrument].funding_paid();
}

bool ReplayAccount::buy_allowed(std::size_t instrument, LadderActionKind kind,
                                bool below_min_size, std::int64_t ts) {
  if (!governor_enabled(governor_)) return true;
  const GovernorTime now{ts};
  while (!recent_buys_.empty() && now - recent_buys_.front() >= kGovernorBuyWindow)
    recent_buys_.pop_front();
  // One account view kept for the run: only its figures change between buys.
  GovernorAccount& account = governed_;
  if (account.ladders.size() != ledgers_.size()) {
    account.ladders.clear();
    for (const auto& l : ledgers_) account.ladders.push_back({l.inst_id(), 0});
  }
  account.margin_ratio = margin_ratio_;
  account.now = now;
  account.recent_buys.assign(recent_buys_.begin(), recent_buys_.end());
  for (std::size_t i = 0; i < ledgers_.size(); ++i) account.ladders[i].step = ledgers_[i].state().step;
  const GovernorVerdict verdict =
      govern_buy(governor_, account, ledgers_[instrument].inst_id(), kind);
  if (!verdict.allowed) {
    ++holds_[instrument][static_cast<std::size_t>(verdict.rule)];
    return false;
  }
  // Counted as sent whatever becomes of it, as live: a refused buy still counts.
  if (!below_min_size && governor_.max_buys_per_hour > 0) recent_buys_.push_back(now);
  return true;
}

double ReplayAccount::contracts(std::size_t instrument) const {
  return ledgers_[instrument].contracts();
}

double ReplayAccount::equity_at(std::span<const InstrumentMinute> minute,
                                double MinuteBar::*price) const {
  double e = cash_;
  for (std::size_t i = 0; i < ledgers_.size(); ++i)
    ledgers_[i].add_open_profit(e, minute[i].bar ? minute[i].bar->*price : ledgers_[i].last_close());
  return e;
}

double ReplayAccount::equity_at(std::span<const InstrumentMinute> minute, double MinuteBar::*price,
                                std::vector<double>& own) const {
  double e = cash_;
  for (std::size_t i = 0; i < ledgers_.size(); ++i) {
    own[i] = 0;
    ledgers_[i].add_open_profit(e, own[i],
                                minute[i].bar ? minute[i].bar->*price : ledgers_[i].last_close());
  }
  return e;
}

double ReplayAccount::free_equity() const {
  double e = cash_, notional = 0;
  for (std::size_t i = 0; i < ledgers_.size(); ++i) {
    const double price = minute_[i].bar ? minute_[i].bar->close : ledgers_[i].last_close();
    ledgers_[i].add_open_profit(e, price);
    notional += ledgers_[i].notional(price);
  }
  return e - notional / config_.leverage;
}

double ReplayAccount::margin_ratio_at_closes(std::span<const InstrumentMinute> minute) const {
  double maintenance = 0;
  for (std::size_t i = 0; i < ledgers_.size(); ++i)
    maintenance += config_.maintenance *
                   ledgers_[i].notional(minute[i].bar ? minute[i].bar->close : ledgers_[i].last_close());
  // OKX leaves mgnRatio empty without a position; the governor reads that as +infinity.
  if (!(maintenance > 0)) return std::numeric_limits<double>::infinity();
  return equity_at(minute, &MinuteBar::close) / maintenance;
}

void ReplayAccount::note_breaker(const RiskDecision& d, std::int64_t ts) {
  breaker_ = d.breaker;
  if (!d.breached_now) return;
  summary_.breaker_ts = ts;
  summary_.breaker_peak = d.breaker.peak;
  summary_.breaker_equity = risk_equity_.value_or(0);
}

void ReplayAccount::book(const Trade& t) {
  cash_ += t.realised - t.fee;
  summary_.realised += t.realised;
  summary_.fees += t.fee;
  trades_.push_back(t);
}

bool ReplayAccount::step(std::int64_t ts, std::span<const InstrumentMinute> minute) {
  if (minute.size() != ledgers_.size())
    throw std::logic_error("ReplayAccount::step: one entry per instrument expected");
  if (liquidated_) return false;
  minute_ = minute;
  ReplaySummary& sum = summary_;
  if (sum.bars == 0) sum.from_ts = ts;
  sum.to_ts = ts + minute_ms;
  ++sum.bars;

  for (std::size_t i = 0; i < ledgers_.size(); ++i)
    ledgers_[i].pay_funding(ts, minute[i].bar ? minute[i].bar->open : ledgers_[i].last_close(), *this);

  if (risk_on_)
    for (std::size_t i = 0; i < ledgers_.size(); ++i)
      if (minute[i].bar) ledgers_[i].fill_parked_stops(*minute[i].bar, *this);

  bool held_before = false;
  double maintenance = 0;
  for (std::size_t i = 0; i < ledgers_.size(); ++i) {
    held_before = held_before || ledgers_[i].contracts() > 0;
    maintenance += config_.maintenance *
                   ledgers_[i].notional(minute[i].bar ? minute[i].bar->low : ledgers_[i].last_close());
  }
  const double equity_low = equity_at(minute, &MinuteBar::low, own_low_);
  if (peak_ - equity_low > sum.max_drawdown) {
    sum.max_drawdown = peak_ - equity_low;
    sum.max_drawdown_fraction = sum.max_drawdown / peak_;
    sum.max_drawdown_ts = ts;
  }
  sample_ = {ts, equity_low, 0, 0};
  if (held_before && equity_low <= maintenance) {
    sum.liquidation_ts = ts;
    sum.liquidation_equity = equity_low;
    sum.liquidation_maintenance = maintenance;
    ++sum.minutes_in_market;
    for (std::size_t i = 0; i < ledgers_.size(); ++i)
      ledgers_[i].liquidate(ts, minute[i].bar ? minute[i].bar->low : ledgers_[i].last_close(), *this);
    for (std::size_t i = 0; i < ledgers_.size(); ++i)
      if (minute[i].bar) ledgers_[i].saw(*minute[i].bar);
    sample_.equity_close = equity_at(minute, &MinuteBar::close, own_close_);
    liquidated_ = true;
    return false;
  }
  for (std::size_t i = 0; i < ledgers_.size(); ++i)
    if (minute[i].bar) ledgers_[i].fill_parked(*minute[i].bar, *this);
  if (governor_.min_margin_ratio > 0) margin_ratio_ = margin_ratio_at_closes(minute);
  if (risk_on_) {
    // totalEq is read once a pass, before its evaluations: the breaker reads the closes.
    if (config_.risk.max_drawdown_pct > 0) risk_equity_ = equity_at(minute, &MinuteBar::close);
    RiskInput in;
    in.equity = risk_equity_;
    in.breaker = breaker_;
    in.now = RiskTime{ts};
    note_breaker(decide_risk(config_.risk, in), ts);
  }
  for (std::size_t i = 0; i < ledgers_.size(); ++i)
    if (minute[i].bar) ledgers_[i].pass(minute[i], *this);
  if (risk_on_ && config_.risk.cooldown_minutes > 0)
    for (const auto& l : ledgers_) l.count_cooldown(ts, sum);

  double held = 0, notional = 0;
  for (std::size_t i = 0; i < ledgers_.size(); ++i) {
    if (minute[i].bar) ledgers_[i].saw(*minute[i].bar);
    held += ledgers_[i].contracts();
    notional += ledgers_[i].notional(ledgers_[i].last_close());
  }
  sample_.equity_close = equity_at(minute, &MinuteBar::close, own_close_);
  sample_.margin = config_.leverage > 0 ? notional / config_.leverage : 0;
  peak_ = std::max(peak_, sample_.equity_close);
  if (held_before || held > 0) ++sum.minutes_in_market;
  if (held > sum.max_contracts) {
    sum.max_contracts = held;
    sum.max_contracts_ts = ts;
  }
  if (sample_.margin > sum.max_margin) {
    sum.max_margin = sample_.margin;
    sum.max_margin_ts = ts;
  }
  return true;
}

void ReplayAccount::finish() {
  for (const auto& l : ledgers_) l.finish(summary_);
  summary_.final_equity = sample_.equity_close;
}

}  // namespace korvane::replay
