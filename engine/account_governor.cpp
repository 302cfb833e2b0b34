#include "korvane/common/enum_names.h"
#include "korvane/engine/account_governor.h"

#include <cmath>
#include <limits>
#include <set>

#include "korvane/engine/decimal_text.h"
#include "korvane/engine/number_text.h"
#include "korvane/engine/okx_reply.h"

namespace korvane {

namespace {

GovernorVerdict hold(GovernorRule rule, std::string detail) {
  return {false, rule, std::move(detail)};
}

std::string of_limit(int count, int limit) {
  return std::to_string(count) + "/" + std::to_string(limit);
}

}  // namespace

bool governor_enabled(const GovernorSettings& s) {
  return s.max_ladders > 0 || s.max_deep_ladders > 0 || s.min_margin_ratio > 0 ||
         s.max_buys_per_hour > 0;
}

namespace {
constexpr EnumName<GovernorRule> kRuleNames[] = {
    {GovernorRule::min_margin_ratio, "min_margin_ratio"},
    {GovernorRule::max_buys_per_hour, "max_buys_per_hour"},
    {GovernorRule::max_ladders, "max_ladders"},
    {GovernorRule::max_deep_ladders, "max_deep_ladders"},
};
}  // namespace

const char* governor_rule_name(GovernorRule rule) {
  // The table's texts are literals, so each view ends in a NUL.
  return enum_name(kRuleNames, rule, "").data();
}

int buy_rung(LadderActionKind kind) {
  switch (kind) {
    case LadderActionKind::buy1:
      return 1;
    case LadderActionKind::buy2:
      return 2;
    case LadderActionKind::buy3:
      return 3;
    default:
      return 0;
  }
}

GovernorVerdict govern_buy(const GovernorSettings& settings, const GovernorAccount& account,
                           const std::string& inst_id, LadderActionKind kind) {
  const int rung = buy_rung(kind);
  if (rung == 0) return {};

  if (settings.min_margin_ratio > 0) {
    if (!account.margin_ratio) return hold(GovernorRule::min_margin_ratio, "mgnRatio unknown");
    if (*account.margin_ratio < settings.min_margin_ratio)
      return hold(GovernorRule::min_margin_ratio,
                  "mgnRatio " + number_text(*account.margin_ratio) + " < " +
                      number_text(settings.min_margin_ratio));
  }

  if (settings.max_buys_per_hour > 0) {
    int buys = 0;
    for (const auto at : account.recent_buys)
      if (account.now - at < kGovernorBuyWindow) ++buys;
    if (buys >= settings.max_buys_per_hour)
      return hold(GovernorRule::max_buys_per_hour, of_limit(buys, settings.max_buys_per_hour));
  }

  // The asking instrument is left out of the counts: the question is whether one more may join.
  std::set<std::string> holding;
  std::set<std::string> deep;
  for (const auto& ladder : account.ladders) {
    if (ladder.inst_id == inst_id) continue;
    if (ladder.step >= 1) holding.insert(ladder.inst_id);
    if (ladder.step >= 3) deep.insert(ladder.inst_id);
  }
  const int holding_count = static_cast<int>(holding.size());
  const int deep_count = static_cast<int>(deep.size());
  if (rung == 1 && settings.max_ladders > 0 && holding_count >= settings.max_ladders)
    return hold(GovernorRule::max_ladders, of_limit(holding_count, settings.max_ladders));
  if (rung == 3 && settings.max_deep_ladders > 0 && deep_count >= settings.max_deep_ladders)
    return hold(GovernorRule::max_deep_ladders, of_limit(deep_count, settings.max_deep_ladders));
  return {};
}

std::string governor_hold_line(const std::string& inst_id, LadderActionKind kind,
                               const GovernorVerdict& verdict) {
  return "风控暂缓开多" + std::to_string(buy_rung(kind)) + ": " + inst_id + " " +
         governor_rule_name(verdict.rule) + " " + verdict.detail;
}

std::optional<double> read_margin_ratio(const nlohmann::json& balance_reply) {
  const nlohmann::json* row = first_row(balance_reply);
  if (!row) return std::nullopt;
  const auto it = row->find("mgnRatio");
  if (it == row->end()) return std::nullopt;
  std::optional<double> ratio;
  if (it->is_string()) {
    const auto& text = it->get_ref<const std::string&>();
    if (text.empty()) return std::numeric_limits<double>::infinity();
    ratio = parse_candle_decimal(text);
  } else if (it->is_number()) {
    ratio = it->get<double>();
  }
  if (ratio && !std::isfinite(*ratio)) return std::nullopt;
  return ratio;
}

}  // namespace korvane
