#include "korvane/engine/risk.h"

#include <algorithm>
#include <cmath>

namespace korvane {

bool risk_enabled(const RiskSettings& s) {
  return s.stop_loss_pct > 0 || s.max_cycle_loss_usdt > 0 || s.max_drawdown_pct > 0 ||
         s.cooldown_minutes > 0;
}

const char* risk_rule_name(RiskRule rule) {
  switch (rule) {
    case RiskRule::none:
      return "";
    case RiskRule::stop_loss_pct:
      return "stop_loss_pct";
    case RiskRule::max_cycle_loss_usdt:
      return "max_cycle_loss_usdt";
    case RiskRule::max_drawdown_pct:
      return "max_drawdown_pct";
    case RiskRule::cooldown:
      return "cooldown_minutes";
  }
  return "";
}

namespace {

bool has_cycle(const RiskCycle& cycle) { return cycle.state.step > 0 && cost_price(cycle.state) > 0; }

double open_loss(const RiskCycle& cycle, double last_price) {
  if (!has_cycle(cycle)) return 0;
  return (cost_price(cycle.state) - last_price) * cycle.contracts * cycle.ct_val;
}

DrawdownBreaker read_equity(const RiskSettings& s, DrawdownBreaker breaker,
                            const std::optional<double>& equity, bool& breached_now,
                            double& drawdown_pct) {
  if (s.max_drawdown_pct <= 0 || !equity || !std::isfinite(*equity)) return breaker;
  breaker.peak = std::max(breaker.peak, *equity);
  if (breaker.peak <= 0) return breaker;
  drawdown_pct = (breaker.peak - *equity) / breaker.peak * 100;
  if (!breaker.tripped && *equity <= breaker.peak * (1 - s.max_drawdown_pct / 100)) {
    breaker.tripped = true;
    breached_now = true;
  }
  return breaker;
}

}  // namespace

RiskDecision decide_risk(const RiskSettings& s, const RiskInput& in) {
  RiskDecision d;
  d.breaker = read_equity(s, in.breaker, in.equity, d.breached_now, d.drawdown_pct);
  d.open_loss_usdt = open_loss(in.cycle, in.last_price);

  if (has_cycle(in.cycle) && in.last_price > 0) {
    const double cost = cost_price(in.cycle.state);
    if (s.stop_loss_pct > 0 && in.last_price <= cost * (1 - s.stop_loss_pct / 100)) {
      d.stop_cycle = true;
      d.stop_rule = RiskRule::stop_loss_pct;
    } else if (s.max_cycle_loss_usdt > 0 && d.open_loss_usdt >= s.max_cycle_loss_usdt) {
      d.stop_cycle = true;
      d.stop_rule = RiskRule::max_cycle_loss_usdt;
    } else if (s.max_drawdown_pct > 0 && s.drawdown_close_all && d.breaker.tripped) {
      d.stop_cycle = true;
      d.stop_rule = RiskRule::max_drawdown_pct;
    }
  }

  if (s.max_drawdown_pct > 0 && d.breaker.tripped) {
    d.buy_hold = RiskRule::max_drawdown_pct;
  } else if (s.cooldown_minutes > 0 && in.cooldown_until && in.now < *in.cooldown_until) {
    d.buy_hold = RiskRule::cooldown;
  }
  return d;
}

bool risk_allows(const RiskDecision& d, LadderActionKind kind) {
  if (!is_buy(kind)) return true;
  if (d.buy_hold == RiskRule::max_drawdown_pct) return false;
  if (d.buy_hold == RiskRule::cooldown) return kind != LadderActionKind::buy1;
  return true;
}

std::optional<double> risk_stop_price(const RiskSettings& s, const RiskCycle& cycle) {
  if (!has_cycle(cycle)) return std::nullopt;
  const double cost = cost_price(cycle.state);
  std::optional<double> price;
  if (s.stop_loss_pct > 0) price = cost * (1 - s.stop_loss_pct / 100);
  const double per_price = cycle.contracts * cycle.ct_val;
  if (s.max_cycle_loss_usdt > 0 && per_price > 0) {
    const double at_loss = cost - s.max_cycle_loss_usdt / per_price;
    price = price ? std::max(*price, at_loss) : at_loss;
  }
  return price;
}

std::optional<RiskTime> cooldown_end(const RiskSettings& s, RiskTime at, bool after_stop) {
  if (s.cooldown_minutes <= 0) return std::nullopt;
  if (!after_stop && !s.cooldown_after_close) return std::nullopt;
  return at + std::chrono::minutes(s.cooldown_minutes);
}

DrawdownBreaker reset_breaker(std::optional<double> equity) {
  DrawdownBreaker b;
  if (equity && std::isfinite(*equity) && *equity > 0) b.peak = *equity;
  return b;
}

}  // namespace korvane
