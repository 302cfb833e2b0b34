// Construction, the log and the start-up sequence.
#include "korvane/engine/korvane_engine.h"

#include <spdlog/common.h>

#include <exception>
#include <stdexcept>
#include <thread>

#include "engine_log.h"
#include "exchange_link.h"
#include "korvane/engine/decimal_text.h"
#include "korvane/engine/failure_text.h"
#include "korvane/engine/okx_reply.h"
#include "korvane/engine/okx_rest_client.h"
#include "korvane/engine/preflight.h"
#include "journal_gate.h"
#include "korvane/engine/journal.h"
#include "korvane/engine/number_text.h"
#include "order_executor.h"
#include "reconcile.h"

namespace korvane {

namespace {

// Every file line names the engine's log_info as its source, whichever piece wrote it.
const spdlog::source_loc kLogLineSource{__FILE__, __LINE__, "log_info"};

}  // namespace

KorvaneEngine::KorvaneEngine(std::string api_key, std::string secret_key, std::string passphrase,
                             std::vector<std::string> trade_symbols, double sz, int leverage,
                             std::function<void(const std::string&)> log_callback,
                             std::function<void(double)> pnl_callback, EngineOptions options)
    : trade_symbols_(std::move(trade_symbols)),
      sz_(sz),
      leverage_(leverage),
      pnl_callback_(std::move(pnl_callback)),
      demo_(options.demo),
      site_(&okx_site_or_default(options.okx_site)),
      sleep_(std::move(options.sleep)),
      governor_(options.governor),
      clock_(options.clock),
      ladder_view_callback_(std::move(options.ladder_view_callback)) {
  log_ = std::make_unique<EngineLog>(
      options.log_dir.empty() ? log_dir_beside_program() : options.log_dir,
      SecretMask({api_key, secret_key, passphrase}), std::move(log_callback),
      std::move(options.clock), kLogLineSource, std::move(options.event_callback));
  std::shared_ptr<ExchangeClient> client = std::move(options.client);
  if (!client) {
    const OkxEndpoint endpoint = okx_endpoint_from_environment(*site_);
    if (!endpoint.line.empty()) log_info(endpoint.line);
    // A typed host would receive the signed credential: nothing is built for it.
    if (endpoint.refused) throw std::runtime_error(endpoint.line);
    if (endpoint.line.empty()) log_info("OKX 站点: " + std::string(site_->label));
    OkxClientOptions client_options;
    client_options.demo = demo_;
    // The client's pacing and clock notices go to the log (called on the requesting thread).
    client_options.notice = [this](const std::string& line) { log_info(line); };
    client = std::make_shared<OkxRestClient>(std::move(api_key), std::move(secret_key),
                                             std::move(passphrase), endpoint.base_url,
                                             std::move(client_options));
  }
  auto counting = std::make_shared<CountingClient>(std::move(client));
  calls_ = counting;
  client_ = std::move(counting);
  executor_ = std::make_unique<OrderExecutor>(
      *client_, *log_, demo_, sleep_,
      AccountReads{[this] { update_position(); }, [this] { print_usdt_total(); }});
  link_callback_ = std::move(options.link_callback);
  link_ = std::make_unique<LinkMonitor>();
  log_info(demo_ ? "交易模式：模拟盘 (Demo)" : "交易模式：实盘 (Live)");
  start_fresh_ = options.start_fresh;
  order_path_hook_ = std::move(options.order_path_hook);
  gate_ = JournalGate::for_path(options.journal_path);
  try {
    Journal::Opened opened;
    try {
      opened = Journal::open(options.journal_path, options.wall_clock);
    } catch (const JournalError& e) {
      // A damaged journal is left as it is, unless the user starts afresh: then it is kept aside
      // and a new one starts.
      if (!e.damaged() || !start_fresh_) throw;
      const auto aside = Journal::set_aside(options.journal_path);
      log_info("交易日志 " + options.journal_path.filename().string() + " 未通过完整性检查 (" +
               e.what() + ")，已移至 " + aside.filename().string() + "，新建交易日志");
      opened = Journal::open(options.journal_path, options.wall_clock);
    }
    for (const auto& line : opened.lines) log_info(line);
    journal_empty_ = opened.empty;
    journal_ = std::move(opened.journal);
  } catch (const JournalError& e) {
    journal_error_ = e.what();
    journal_damaged_ = e.damaged();
    log_info((journal_damaged_ ? "交易日志未通过完整性检查，文件保持原样: " : "交易日志无法打开: ") +
             journal_error_);
  } catch (const std::exception& e) {
    journal_error_ = e.what();
    log_info("交易日志无法打开: " + journal_error_);
  }
  init_system();
  get_pnl();
  log_preflight();
  report_link(link_->after_start_up(calls_->tally()));
}

KorvaneEngine::~KorvaneEngine() = default;

void KorvaneEngine::log_info(const std::string& message) { log_->info(message); }

void KorvaneEngine::log_failure(const std::string& line, const std::string& inst_id) {
  log_->failure(line, inst_id);
}

void KorvaneEngine::report_link(std::optional<ExchangeLink> change) {
  if (!change) return;
  log_info(*change == ExchangeLink::unreachable ? "无法连接 OKX，引擎继续运行并重试"
                                                : "已恢复连接 OKX");
  if (link_callback_) {
    try {
      link_callback_(*change);
    } catch (...) {
    }
  }
}

void KorvaneEngine::log_throttled(const std::string& key, const std::string& line) {
  log_->throttled(key, line);
}

bool KorvaneEngine::report_refusal(const nlohmann::json& reply, const std::string& operation,
                                   const std::string& inst_id) {
  return korvane::report_refusal(*log_, demo_, reply, operation, inst_id);
}

void KorvaneEngine::sleep_for(std::chrono::milliseconds duration) {
  if (sleep_)
    sleep_(duration);
  else
    std::this_thread::sleep_for(duration);
}

void KorvaneEngine::init_system() {
  for (const auto& id : trade_symbols_) {
    try {
      report_refusal(client_->set_leverage(id, leverage_, "cross"), "set_leverage", id);
    } catch (...) {
      log_failure("设置杠杆失败 " + id + ": " + what_of(std::current_exception()), id);
    }
  }
  for (const auto& id : trade_symbols_) {
    if (!rules(id) && !unknown_instruments_.count(id)) load_rules(id);
  }
  update_size();
  std::string map_text = "{";
  for (std::size_t i = 0; i < size_.size(); ++i) {
    if (i > 0) map_text += ", ";
    map_text += "'" + size_[i].first + "': '" + size_[i].second + "'";
  }
  map_text += "}";
  log_info("下单数量：" + map_text);
  update_position();
  print_usdt_total();
}

bool KorvaneEngine::load_rules(const std::string& inst_id) {
  try {
    const nlohmann::json reply = client_->get_instruments("SWAP", inst_id);
    if (report_refusal(reply, "get_instruments", inst_id)) return false;
    InstrumentLookup lookup = read_instrument_reply(reply, inst_id);
    switch (lookup.outcome) {
      case InstrumentLookup::Outcome::found: {
        const InstrumentRules& r = lookup.rules;
        log_info("交易规则 " + inst_id + ": lotSz " + r.lot_sz + ", minSz " + r.min_sz +
                 ", tickSz " + r.tick_sz + ", ctVal " + r.ct_val + " " + r.ct_val_ccy +
                 ", state " + r.state);
        // The exchange refuses a leverage above the instrument's own maximum.
        if (const auto max = parse_reply_decimal(r.lever); max && leverage_ > *max)
          log_info("杠杆 " + std::to_string(leverage_) + " 超过 " + inst_id + " 的最大杠杆 " +
                   r.lever + "，交易所不会采用这个杠杆");
        std::lock_guard guard(book_mutex_);
        rules_[inst_id] = std::move(lookup.rules);
        return true;
      }
      case InstrumentLookup::Outcome::unknown_instrument:
        log_info(unknown_instrument_line(inst_id, *site_));
        unknown_instruments_.insert(inst_id);
        return false;
      case InstrumentLookup::Outcome::unreadable:
        log_throttled("rules|" + inst_id,
                      "get_instruments error for " + inst_id + ": " + lookup.detail);
        return false;
    }
  } catch (...) {
    log_throttled("rules|" + inst_id, "get_instruments error for " + inst_id + ": " +
                                          what_of(std::current_exception()));
  }
  return false;
}

std::optional<InstrumentRules> KorvaneEngine::rules(const std::string& inst_id) const {
  std::lock_guard guard(book_mutex_);
  const auto it = rules_.find(inst_id);
  if (it == rules_.end()) return std::nullopt;
  return it->second;
}

std::optional<PreflightCycle> KorvaneEngine::cycle_kept(const std::string& inst_id,
                                                                  const InstrumentRules& rules) {
  if (!journal_) return std::nullopt;
  try {
    const auto ladder = journal_->ladder(inst_id);
    if (!ladder || ladder->state.step < 1 || ladder->state.step > 3) return std::nullopt;
    const CycleBook book = cycle_book(ladder->state, journal_->cycle_orders(inst_id), sz_, rules);
    if (book.unit_sz == sz_) return std::nullopt;
    return PreflightCycle{book.unit_sz, ladder->state.step, cycle_contracts(book, rules)};
  } catch (const std::exception&) {
    return std::nullopt;  // the first pass reads the journal again and says what it found
  }
}

void KorvaneEngine::log_preflight() {
  std::set<std::string> done;
  std::vector<PreflightInput> priced;
  // A size changed while a cycle is open applies from that instrument's next cycle.
  std::map<std::string, PreflightCycle> kept;
  for (const auto& id : trade_symbols_) {
    const auto r = rules(id);
    if (!r || !done.insert(id).second) continue;
    if (const auto open = cycle_kept(id, *r)) kept[id] = *open;
  }
  if (!kept.empty()) {
    std::string names;
    std::set<std::string> named;
    for (const auto& id : trade_symbols_) {
      const auto it = kept.find(id);
      if (it == kept.end() || !named.insert(id).second) continue;
      if (!names.empty()) names += "，";
      names += id + " sz " + number_text(it->second.sz) + " (状态" +
               std::to_string(it->second.step) + "，持仓 " + number_text(it->second.held) + " 张)";
    }
    log_info("下单数量 " + number_text(sz_) + " 从各交易对的下一轮起生效，本轮结束前仍按原数量: " +
             names);
  }
  done.clear();
  for (const auto& id : trade_symbols_) {
    const auto r = rules(id);
    if (!r || !done.insert(id).second) continue;
    try {
      const auto table = parse_candle_reply(client_->get_candles(id, "1m", 1));
      if (!table || !(table->rows.back().close > 0)) {
        log_info("预检 " + id + ": 无最新价格");
        continue;
      }
      PreflightInput input;
      input.rules = *r;
      input.last_price = table->rows.back().close;
      input.sz = sz_;
      input.leverage = leverage_;
      input.equity = equity_;
      std::optional<PreflightCycle> open;
      if (const auto it = kept.find(id); it != kept.end()) open = it->second;
      for (const auto& line : preflight_table(input, open)) log_info(line);
      priced.push_back(std::move(input));
    } catch (...) {
      log_info("预检 " + id + ": 无最新价格 (" + what_of(std::current_exception()) + ")");
    }
  }
  // With no limit set, the start-up lines stay as they were.
  if (!governor_enabled(governor_) || priced.empty()) return;
  for (const auto& line : preflight_total({std::move(priced), equity_, governor_})) log_info(line);
}

}  // namespace korvane
