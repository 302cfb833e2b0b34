// What acts on the ladders besides their own decisions: the governor, the modes, "立即平仓",
// and the ladder table's rows.
#include <algorithm>
#include <exception>
#include <set>

#include "engine_log.h"
#include "korvane/engine/failure_text.h"
#include "korvane/engine/journal.h"
#include "korvane/engine/korvane_engine.h"
#include "korvane/engine/number_text.h"
#include "korvane/engine/okx_reply.h"
#include "order_executor.h"
#include "reconcile.h"

namespace korvane {

std::chrono::steady_clock::time_point KorvaneEngine::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

bool KorvaneEngine::traded(const std::string& inst_id) const {
  return std::find(trade_symbols_.begin(), trade_symbols_.end(), inst_id) != trade_symbols_.end();
}

bool KorvaneEngine::set_ladder_mode(const std::string& inst_id, LadderMode mode,
                                    std::string reason) {
  if (!traded(inst_id)) return false;
  LadderModeSetting setting{mode, std::move(reason)};
  {
    std::lock_guard guard(book_mutex_);
    modes_[inst_id] = setting;
  }
  log_info(ladder_mode_line(inst_id, setting));
  // Kept in the journal so the next run starts in the same mode; without it, for this run only.
  if (journal_) {
    try {
      journal_->set_mode(inst_id, setting);
    } catch (const std::exception& e) {
      log_info("交易日志写入失败: " + inst_id + ": " + e.what());
    }
  }
  return true;
}

void KorvaneEngine::restore_mode(const std::string& inst_id, const LadderModeSetting& mode) {
  {
    std::lock_guard guard(book_mutex_);
    modes_[inst_id] = mode;
  }
  log_info(ladder_mode_line(inst_id, mode));
}

LadderModeSetting KorvaneEngine::ladder_mode(const std::string& inst_id) const {
  std::lock_guard guard(book_mutex_);
  const auto it = modes_.find(inst_id);
  return it == modes_.end() ? LadderModeSetting{} : it->second;
}

bool KorvaneEngine::close_ladder_now(const std::string& inst_id) {
  if (!traded(inst_id)) return false;
  std::lock_guard guard(book_mutex_);
  close_requests_.insert(inst_id);
  return true;
}

std::vector<LadderView> KorvaneEngine::ladder_views() const {
  // The figures are copied under the lock and the rows made after it, so the engine thread
  // never waits for the grid arithmetic.
  std::vector<LadderViewInput> inputs;
  {
    std::lock_guard guard(book_mutex_);
    std::set<std::string> seen;
    for (const auto& inst_id : trade_symbols_) {
      if (!seen.insert(inst_id).second) continue;
      LadderViewInput input;
      input.inst_id = inst_id;
      input.sz = sz_;
      if (const auto it = modes_.find(inst_id); it != modes_.end()) input.mode = it->second;
      if (const auto it = ladders_.find(inst_id); it != ladders_.end()) input.state = it->second;
      // The open cycle's own unit: its row shows what its buys hold.
      if (const auto it = cycles_.find(inst_id); it != cycles_.end() && input.state.step > 0)
        input.sz = it->second.unit_sz;
      if (const auto it = rules_.find(inst_id); it != rules_.end()) input.rules = it->second;
      if (const auto it = last_prices_.find(inst_id); it != last_prices_.end())
        input.last_price = it->second;
      if (const auto it = hand_offs_.find(inst_id); it != hand_offs_.end()) {
        input.hand_offs = it->second.count;
        input.hand_off_contracts = it->second.contracts;
      }
      inputs.push_back(std::move(input));
    }
  }
  std::vector<LadderView> rows;
  rows.reserve(inputs.size());
  for (const auto& input : inputs) rows.push_back(make_ladder_view(input));
  return rows;
}

void KorvaneEngine::post_ladder_views() {
  if (!ladder_view_callback_) return;
  const auto at = now();
  if (last_view_post_ && at - *last_view_post_ < kLadderViewInterval) return;
  last_view_post_ = at;
  try {
    ladder_view_callback_(ladder_views());
  } catch (...) {
    // The window's sink only posts; whatever it throws must not stop a pass.
  }
}

bool KorvaneEngine::buy_allowed(const std::string& inst_id, const LadderAction& action) {
  if (!governor_enabled(governor_)) return true;
  const auto at = now();
  while (!recent_buys_.empty() && at - recent_buys_.front() >= kGovernorBuyWindow)
    recent_buys_.pop_front();
  const auto since_start = [](std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<GovernorTime>(t.time_since_epoch());
  };
  GovernorAccount account;
  account.margin_ratio = margin_ratio_;
  account.now = since_start(at);
  for (const auto t : recent_buys_) account.recent_buys.push_back(since_start(t));
  {
    std::lock_guard guard(book_mutex_);
    for (const auto& [id, state] : ladders_) account.ladders.push_back({id, state.step});
  }
  const GovernorVerdict verdict = govern_buy(governor_, account, inst_id, action.kind);
  if (verdict.allowed) return true;
  log_throttled(std::string("governor|") + governor_rule_name(verdict.rule) + "|" + inst_id,
                governor_hold_line(inst_id, action.kind, verdict));
  return false;
}

void KorvaneEngine::refresh_margin_ratio() {
  margin_ratio_.reset();
  try {
    const nlohmann::json reply = client_->get_balance("USDT");
    if (report_refusal(reply, "balance", "")) return;
    margin_ratio_ = read_margin_ratio(reply);
    if (!margin_ratio_)
      log_throttled("mgnRatio", "mgnRatio 未读到，暂不开多: " + bounded_dump(reply, 512));
    // Under the floor the ladder stops buying, but a full ladder is nearer liquidation still:
    // the user hears of it whatever the ladder would do next.
    if (margin_ratio_ && *margin_ratio_ < governor_.min_margin_ratio) {
      const std::string line = "mgnRatio 低于风控下限: " + number_text(*margin_ratio_) + " < " +
                               number_text(governor_.min_margin_ratio);
      if (log_->throttled("mgnRatio|floor", line))
        log_->raise(kEventMarginFloor, "", "账户 保证金率低于风控下限，暂停开多", line);
    }
  } catch (...) {
    log_throttled("mgnRatio", "margin ratio error " + what_of(std::current_exception()));
  }
}

void KorvaneEngine::close_if_asked(const std::string& inst_id,
                                   const std::optional<InstrumentRules>& rules, bool may_send) {
  std::optional<double> last_price;
  {
    std::lock_guard guard(book_mutex_);
    if (!close_requests_.erase(inst_id)) return;
    if (const auto it = last_prices_.find(inst_id); it != last_prices_.end())
      last_price = it->second;
  }
  if (ladder_mode(inst_id).mode == LadderMode::paused) {
    log_info("立即平仓未执行: " + inst_id + " 已暂停");
    return;
  }
  // Unjournaled, or against a ladder the start has not matched with the exchange: not sent.
  if (!may_send) {
    log_info("立即平仓未执行: " + inst_id +
             (!journal_ ? " 交易日志无法打开" : journal_fault_ ? " 交易日志无法写入" : " 尚未对账"));
    return;
  }
  const LadderState state = ladder(inst_id);
  const CycleBook open_cycle = cycle(inst_id);
  // Without its rules the ladder has bought nothing.
  const auto action = rules ? close_now_action(state, open_cycle.unit_sz, *rules, last_price,
                                               open_cycle.held_lots > 0
                                                   ? std::optional(cycle_contracts(open_cycle, *rules))
                                                   : std::nullopt)
                            : std::nullopt;
  if (!action) {
    log_info("立即平仓: " + inst_id + " 无持仓");
    return;
  }
  // Asked once, sent once: a lost reply is looked up by the executor, never sent again.
  execute(inst_id, "立即平仓", state, *action, *rules);
}

}  // namespace korvane
