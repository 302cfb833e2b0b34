// korvane-replay over several instruments on one account, its sweeps and their shards.
#include "korvane/replay/portfolio_cli.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "korvane/engine/instrument_rules.h"
#include "korvane/engine/leverage.h"
#include "korvane/engine/number_text.h"
#include "korvane/engine/okx_rest_client.h"
#include "korvane/replay/funding.h"
#include "korvane/replay/history_fetch.h"
#include "korvane/replay/journal_compare.h"
#include "korvane/replay/replay_run.h"
#include "command_line.h"
#include "report.h"

namespace korvane::replay {

namespace {

namespace fs = std::filesystem;

// Bars before --from that fill the 1H table (200 hours), as the single replay fetches.
constexpr std::int64_t kWarmUpMs = 200LL * 60 * minute_ms;
// The rate per funding period where no served or supplied rate exists, as the single replay's:
// OKX's usual baseline of 0.01 % per 8 hours.
constexpr double kFallbackFundingRate = 0.0001;
// Combinations of a --holdout sweep whose later part is reported.
constexpr std::size_t kHoldoutTop = 10;

const char* const kUsage =
    "usage: korvane-replay --inst A,B,C [--candles A.csv --candles B.csv ...] [--from DATE --to DATE]\n"
    "         [--sz 1 | --sz 1,0.1,10] [--lot-sz L[,L...] --ct-val V[,V...] --tick-sz T[,T...]]\n"
    "         [--min-sz M[,M...]] [--leverage 20] [--equity 1000] [--fee 0.0005] [--slippage 0]\n"
    "         [--maintenance 0.005] [--max-ladders N] [--max-deep-ladders N]\n"
    "         [--min-margin-ratio X] [--max-buys-per-hour N] [--out DIR [--force]] [--allow-gaps]\n"
    "         [--stop-loss-pct P] [--max-cycle-loss-usdt U] [--max-drawdown-pct P [--drawdown-close-all]]\n"
    "         [--cooldown-minutes N [--cooldown-after-close]]\n"
    "         [--fill touch | --fill through N] [--cache-dir DIR] [--base-url SITE|URL] [--no-chart]\n"
    "         [--no-funding | [--funding A.csv --funding B.csv ...] [--funding-rate 0.0001]]\n"
    "         [--sweep key=v1,v2 [key=v1,v2 ...] [--jobs N] [--holdout DATE] [--shard K/N]]\n"
    "       korvane-replay --merge DIR [DIR ...] [--out DIR [--force]] [--no-chart]\n"
    "       korvane-replay --journal korvane.db [--from DATE] [--to DATE] [--inst A,B]\n"
    "         [--candles A.csv ...] [--sz ...] [rules, account and governor flags as above]\n"
    "         [--out DIR [--force]] [--no-chart]\n"
    "Every instrument is replayed minute by minute on one account. A flag given one value applies to\n"
    "every instrument, a list gives one per instrument. Sweep keys: sz, leverage, equity, fee,\n"
    "slippage, maintenance, max_ladders, max_deep_ladders, min_margin_ratio, max_buys_per_hour,\n"
    "stop_loss_pct, max_cycle_loss_usdt, max_drawdown_pct, drawdown_close_all (0 or 1),\n"
    "cooldown_minutes, cooldown_after_close (0 or 1).\n"
    "--journal reads the live engine's order journal (read-only) and replays the minutes its orders\n"
    "cover, for the instruments it names (--inst picks and orders them; --candles follow that order),\n"
    "each ladder starting where the journal had it at its first order; every live order is printed\n"
    "beside the replay's with the first divergence and its likely cause.\n";

struct Options {
  std::vector<std::string> ids;
  std::vector<std::string> candles;
  std::vector<std::string> funding_files;
  bool funding = true;
  double funding_rate = kFallbackFundingRate;
  std::optional<std::int64_t> from, to, holdout;
  std::vector<std::string> sz{"1"}, lot_sz, ct_val, tick_sz, min_sz, ct_val_ccy;
  PortfolioConfig config;
  std::vector<SweepAxis> axes;
  bool sweep = false;
  unsigned jobs = 0;
  std::size_t shard_k = 1, shard_n = 1;
  std::vector<std::string> merge;
  std::string out, cache_dir, base_url;
  std::string journal;  // --journal: the live journal against the replay
  bool force = false, allow_gaps = false, chart = true;
};

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> out;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, ',')) out.push_back(part);
  if (!text.empty() && text.back() == ',') out.emplace_back();
  return out;
}

int count_flag(const std::string& flag, const std::string& text) {
  const double v = number_flag(flag, text);
  if (v < 0 || v != std::floor(v) || v > 1e6)
    throw UsageError(flag + ": expected a whole number from 0, got \"" + text + "\"");
  return static_cast<int>(v);
}

std::vector<std::string> decimal_list(const std::string& flag, const std::string& text) {
  auto values = split(text);
  for (const auto& v : values) decimal_flag(flag, v);
  return values;
}

// Value i of a per-instrument list: one value serves every instrument.
const std::string& nth(const std::vector<std::string>& values, std::size_t i) {
  return values.size() == 1 ? values[0] : values[i];
}

bool is_flag(const char* arg) { return arg[0] == '-' && arg[1] == '-'; }

void check_instruments(const Options& o);

Options parse(int argc, const char* const* argv) {
  Options o;
  o.config.account = {};
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--help" || flag == "-h") throw UsageError("");
    if (flag == "--force") { o.force = true; continue; }
    if (flag == "--allow-gaps") { o.allow_gaps = true; continue; }
    if (flag == "--no-chart") { o.chart = false; continue; }
    if (flag == "--no-funding") { o.funding = false; continue; }
    if (flag == "--fill") { o.config.account.fill = fill_flag(argc, argv, i); continue; }
    if (risk_switch(flag, o.config.account.risk)) continue;
    if (flag == "--sweep" || flag == "--merge") {
      int taken = 0;
      while (i + 1 < argc && !is_flag(argv[i + 1])) {
        ++taken;
        if (flag == "--sweep") {
          try {
            o.axes.push_back(parse_sweep_axis(argv[++i]));
          } catch (const ReplayError& e) {
            throw UsageError(e.what());
          }
        }
        else o.merge.emplace_back(argv[++i]);
      }
      if (taken == 0) throw UsageError(flag + ": needs a value");
      o.sweep = o.sweep || flag == "--sweep";
      continue;
    }
    if (i + 1 >= argc) throw UsageError(flag + ": needs a value");
    const std::string value = argv[++i];
    if (risk_flag(flag, value, o.config.account.risk)) continue;
    if (flag == "--inst") o.ids = split(value);
    else if (flag == "--candles") o.candles.push_back(value);
    else if (flag == "--funding") o.funding_files.push_back(value);
    else if (flag == "--funding-rate") o.funding_rate = number_flag(flag, value);
    else if (flag == "--from") o.from = parse_utc_date(value);
    else if (flag == "--to") o.to = parse_utc_date(value);
    else if (flag == "--holdout") o.holdout = parse_utc_date(value);
    else if (flag == "--sz") {
      o.sz = split(value);
      for (const auto& v : o.sz)
        if (!(number_flag(flag, v) > 0)) throw UsageError("--sz must be positive");
    } else if (flag == "--lot-sz") o.lot_sz = decimal_list(flag, value);
    else if (flag == "--ct-val") o.ct_val = decimal_list(flag, value);
    else if (flag == "--tick-sz") o.tick_sz = decimal_list(flag, value);
    else if (flag == "--min-sz") o.min_sz = decimal_list(flag, value);
    else if (flag == "--ct-val-ccy") o.ct_val_ccy = split(value);
    else if (flag == "--leverage") o.config.account.leverage = leverage_flag(value);
    else if (flag == "--equity") o.config.account.equity = number_flag(flag, value);
    else if (flag == "--fee") o.config.account.fee = number_flag(flag, value);
    else if (flag == "--slippage") o.config.account.slippage = number_flag(flag, value);
    else if (flag == "--maintenance") o.config.account.maintenance = number_flag(flag, value);
    else if (flag == "--max-ladders") o.config.governor.max_ladders = count_flag(flag, value);
    else if (flag == "--max-deep-ladders") o.config.governor.max_deep_ladders = count_flag(flag, value);
    else if (flag == "--max-buys-per-hour") o.config.governor.max_buys_per_hour = count_flag(flag, value);
    else if (flag == "--min-margin-ratio") {
      o.config.governor.min_margin_ratio = number_flag(flag, value);
      if (o.config.governor.min_margin_ratio < 0) throw UsageError("--min-margin-ratio cannot be negative");
    } else if (flag == "--jobs") {
      o.jobs = static_cast<unsigned>(count_flag(flag, value));
      if (o.jobs == 0) throw UsageError("--jobs must be at least 1");
    } else if (flag == "--shard") {
      const auto slash = value.find('/');
      const auto k = slash == std::string::npos ? 0 : count_flag(flag, value.substr(0, slash));
      const auto n = slash == std::string::npos ? 0 : count_flag(flag, value.substr(slash + 1));
      if (k < 1 || n < 1 || k > n) throw UsageError("--shard: expected K/N with 1 <= K <= N, got \"" + value + "\"");
      o.shard_k = static_cast<std::size_t>(k);
      o.shard_n = static_cast<std::size_t>(n);
    } else if (flag == "--out") o.out = value;
    else if (flag == "--cache-dir") o.cache_dir = value;
    else if (flag == "--journal") o.journal = value;
    else if (flag == "--base-url") o.base_url = value;
    else throw UsageError("unknown option " + flag);
  }
  if (!o.merge.empty()) {
    if (!o.ids.empty() || o.sweep) throw UsageError("--merge takes only the shards' folders and --out");
    return o;
  }
  std::vector<std::string> swept;
  for (const auto& a : o.axes) swept.push_back(a.key);
  check_risk_flags(o.config.account.risk, swept);
  if (!o.journal.empty()) {
    if (o.sweep) throw UsageError("--journal and --sweep exclude each other");
    if (o.from && o.to && *o.from >= *o.to) throw UsageError("--to must come after --from");
    return o;  // the instruments and the minutes come from the journal: checked once it is read
  }
  check_instruments(o);
  return o;
}

// What depends on the instruments: their ids, a value or one per instrument, the range.
void check_instruments(const Options& o) {
  if (o.ids.empty()) throw UsageError("--inst is required");
  std::set<std::string> seen;
  for (const auto& id : o.ids) {
    if (!valid_inst_id(id)) throw UsageError("--inst: not an instrument id: \"" + id + "\"");
    if (!seen.insert(id).second) throw UsageError("--inst: " + id + " given twice");
  }
  const std::size_t n = o.ids.size();
  if (!o.candles.empty() && o.candles.size() != n)
    throw UsageError("--candles: one file per instrument of --inst, in its order (" +
                     std::to_string(n) + " instruments, " + std::to_string(o.candles.size()) + " files)");
  if (!o.funding_files.empty() && o.funding_files.size() != n)
    throw UsageError("--funding: one file per instrument of --inst, in its order");
  if (!o.funding && !o.funding_files.empty()) throw UsageError("--no-funding and --funding exclude each other");
  if (o.candles.empty() && (!o.from || !o.to))
    throw UsageError("--from and --to are required without --candles");
  if (o.from && o.to && *o.from >= *o.to) throw UsageError("--to must come after --from");
  const std::pair<const char*, const std::vector<std::string>*> lists[] = {
      {"--sz", &o.sz},           {"--lot-sz", &o.lot_sz},   {"--ct-val", &o.ct_val},
      {"--tick-sz", &o.tick_sz}, {"--min-sz", &o.min_sz},   {"--ct-val-ccy", &o.ct_val_ccy}};
  for (const auto& [name, list] : lists)
    if (list->size() > 1 && list->size() != n)
      throw UsageError(std::string(name) + ": one value, or one per instrument (" + std::to_string(n) + ")");
  const int rules_given = !o.lot_sz.empty() + !o.ct_val.empty() + !o.tick_sz.empty();
  if (rules_given != 0 && rules_given != 3)
    throw UsageError("--lot-sz, --ct-val and --tick-sz go together");
  const AccountConfig& a = o.config.account;
  if (!(a.equity > 0)) throw UsageError("--equity must be positive");
  if (a.fee < 0 || a.slippage < 0 || a.maintenance < 0)
    throw UsageError("--fee, --slippage and --maintenance cannot be negative");
  check_base_url(o.base_url);
  if ((o.holdout || o.shard_n > 1 || o.jobs) && !o.sweep)
    throw UsageError("--holdout, --shard and --jobs belong to --sweep");
  if (o.holdout && ((o.from && *o.holdout <= *o.from) || (o.to && *o.holdout >= *o.to)))
    throw UsageError("--holdout must fall between --from and --to");
}

InstrumentRules rules_of(const Options& o, std::size_t i, std::unique_ptr<ExchangeClient>& client) {
  const std::string& id = o.ids[i];
  if (!o.lot_sz.empty()) {
    InstrumentRules r;
    r.inst_id = id;
    r.lot_sz = nth(o.lot_sz, i);
    r.min_sz = o.min_sz.empty() ? r.lot_sz : nth(o.min_sz, i);
    r.tick_sz = nth(o.tick_sz, i);
    r.ct_val = nth(o.ct_val, i);
    r.ct_val_ccy = o.ct_val_ccy.empty() ? "" : nth(o.ct_val_ccy, i);
    r.state = "live";
    return r;
  }
  if (!client) client = public_client(o.base_url);
  return fetch_instrument_rules(*client, id);
}

const char* const kOwnedFiles[] = {"summary.txt", "trades.csv", "equity.csv", "chart.png",
                                   "sweep.csv",   "sweep.txt",  "sweep.png",  "holdout.csv",
                                   "holdout_all.csv"};

// --out: new or empty, or with --force cleared of the files a run writes and nothing else.
fs::path out_dir(const Options& o, const std::string& fallback) {
  const fs::path dir = o.out.empty() ? numbered_dir(fallback) : fs::path(o.out);
  prepare_out_dir(dir, o.force, kOwnedFiles);
  return dir;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ReplayError("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string padded(std::string text, std::size_t width) {
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

struct Loaded {
  std::vector<InstrumentData> data;
  std::vector<InstrumentConfig> instruments;
  std::int64_t from = 0, to = 0;
  std::vector<std::string> notes;  // warm-up and gaps, per instrument
};

void add_warm_up_notes(const Options& o, Loaded& l);

// The bars, the instruments' configs and, unless the caller computes them itself, the indicators
// with their warm-up notes.
Loaded load(const Options& o, bool indicators = true) {
  Loaded l;
  std::unique_ptr<ExchangeClient> client;
  const std::size_t n = o.ids.size();
  l.data.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    InstrumentConfig c;
    c.rules = rules_of(o, i, client);
    c.sz = number_flag("--sz", nth(o.sz, i));
    l.instruments.push_back(c);
    MinuteSeries& s = l.data[i].series;
    if (!o.candles.empty()) {
      s = read_candle_csv_file(o.candles[i], o.allow_gaps);
      if (s.bars.empty()) throw ReplayError(o.candles[i] + ": no bars");
    } else {
      if (!client) client = public_client(o.base_url);
      HistoryFetchOptions fetch;
      fetch.cache_dir = o.cache_dir.empty() ? default_cache_dir() : fs::path(o.cache_dir);
      const HistoryFetch got = fetch_history(*client, o.ids[i], *o.from - kWarmUpMs, *o.to, fetch);
      s = read_candle_csv_file(got.file.string(), o.allow_gaps);
      if (s.bars.empty()) throw ReplayError("OKX returned no 1-minute history of " + o.ids[i]);
    }
    if (!s.gaps.empty())
      l.notes.push_back(o.ids[i] + ": " + std::to_string(s.gaps.size()) +
                        " gaps bridged by the last close");
  }
  std::int64_t first = std::numeric_limits<std::int64_t>::max(), last = 0;
  for (const auto& d : l.data) {
    first = std::min(first, d.series.bars.front().ts);
    last = std::max(last, d.series.bars.back().ts + minute_ms);
  }
  l.from = o.from.value_or(first);
  l.to = o.to.value_or(last);
  // Funding as the single replay reads it: a file, else OKX's history when the bars came from
  // there, the fallback rate where neither reaches.
  for (std::size_t i = 0; o.funding && i < n; ++i) {
    FundingHistory history;
    if (!o.funding_files.empty()) {
      history = read_funding_csv_file(o.funding_files[i]);
    } else if (o.candles.empty()) {
      HistoryFetchOptions fetch;
      fetch.cache_dir = o.cache_dir.empty() ? default_cache_dir() : fs::path(o.cache_dir);
      history = fetch_funding_history(*client, o.ids[i], l.from, l.to, fetch);
    }
    l.instruments[i].funding = funding_schedule(history, l.from, l.to, o.funding_rate);
  }
  if (indicators) {
    compute_indicators(l.data, l.from, l.to, o.jobs ? o.jobs : usable_cores());
    add_warm_up_notes(o, l);
  }
  return l;
}

// A period that starts late, once for all the instruments it starts late on at the same minute.
void add_warm_up_notes(const Options& o, Loaded& l) {
  const std::size_t n = l.data.size();
  // Keyed by the period first, so the lines come in the periods' order, then by how late.
  std::map<std::tuple<std::size_t, std::size_t, std::string>, std::string> late;
  for (std::size_t i = 0; i < n; ++i) {
    const IndicatorSeries& ind = l.data[i].indicators;
    for (std::size_t p = 0; p < kBarPeriods.size(); ++p) {
      std::size_t k = 0;
      while (k < ind.size() && !ind.at(k, p)) ++k;
      if (k == 0) continue;
      const std::string name(kBarPeriods[p].name);
      std::string& who =
          late[{p, k, "warm-up: no " + name + " evaluation " +
                          (k < ind.size() ? "before " + utc_minute(l.data[i].series.bars[ind.first() + k].ts)
                                          : std::string("in the whole range"))}];
      who += (who.empty() ? "" : ", ") + o.ids[i];
    }
  }
  for (const auto& [key, who] : late) l.notes.push_back(std::get<2>(key) + " (" + who + ")");
}

std::string rule_holds(const InstrumentSummary& s) {
  std::size_t total = 0;
  std::string detail;
  for (std::size_t r = 0; r < s.governor_holds.size(); ++r) {
    total += s.governor_holds[r];
    if (s.governor_holds[r])
      detail += std::string(detail.empty() ? "" : ", ") +
                governor_rule_name(static_cast<GovernorRule>(r)) + " " +
                std::to_string(s.governor_holds[r]);
  }
  return total ? std::to_string(total) + " (" + detail + ")" : "0";
}

std::vector<std::string> summary_lines(const Options& o, const Loaded& l, const PortfolioResult& r) {
  const ReplaySummary& s = r.summary;
  const AccountConfig& a = o.config.account;
  const GovernorSettings& g = o.config.governor;
  std::vector<std::string> lines;
  const auto add = [&](const std::string& label, const std::string& value) {
    lines.push_back(labelled(label, value));
  };
  std::string ids;
  for (const auto& id : o.ids) ids += (ids.empty() ? "" : ", ") + id;
  lines.push_back("Portfolio replay of " + ids + " on one account, " + std::to_string(a.leverage) +
                  "x, fee " + plain(a.fee) + ", slippage " + plain(a.slippage) +
                  ", fill " + fill_text(a.fill));
  add("range (UTC)", utc_minute(s.from_ts) + " to " + utc_minute(s.to_ts));
  add("minutes replayed", std::to_string(s.bars) + " (every instrument's pass each minute)");
  for (const auto& note : l.notes) add("", note);
  add("funding", o.funding ? (o.funding_files.empty() && !o.candles.empty()
                                  ? "at the fallback rate " + number_text(o.funding_rate) + " per 8 hours"
                                  : "from each instrument's rates, the fallback " +
                                        number_text(o.funding_rate) + " where they do not reach")
                            : "off (--no-funding)");
  add("governor", governor_enabled(g)
                      ? "max_ladders " + std::to_string(g.max_ladders) + ", max_deep_ladders " +
                            std::to_string(g.max_deep_ladders) + ", min_margin_ratio " +
                            number_text(g.min_margin_ratio) + ", max_buys_per_hour " +
                            std::to_string(g.max_buys_per_hour) + " (0: off)"
                      : "off");
  lines.push_back("");
  // Profit before funding and the funding paid side by side: the rows' profit less their
  // funding is the account's change.
  lines.push_back("instrument          trades   profit USDT  funding USDT  deepest rung  minutes at rung 3"
                  "  own drawdown USDT  evaluations held by the governor");
  for (std::size_t i = 0; i < r.instruments.size(); ++i) {
    const InstrumentSummary& own = r.instruments[i];
    std::string id = o.ids[i];
    if (id.size() < 18) id.append(18 - id.size(), ' ');
    lines.push_back(id + padded(std::to_string(own.trades), 8) + padded(fixed(own.profit(), 2), 14) +
                    padded(fixed(own.funding, 2), 14) + padded(std::to_string(own.deepest_rung), 14) +
                    padded(std::to_string(own.minutes_at_last_rung), 19) +
                    padded(fixed(own.max_drawdown, 2), 19) + "  " + rule_holds(own));
  }
  lines.push_back("");
  const int ended = s.ended_by_sell[0] + s.ended_by_sell[1] + s.ended_by_sell[2];
  add("cycles started", std::to_string(s.cycles_started) + ", ended by sell " + std::to_string(ended) +
                            ", hand-offs " + std::to_string(s.hand_offs) + " (filled " +
                            std::to_string(s.parked_filled) + ", open at the end " +
                            std::to_string(s.parked_open) + ")");
  if (s.orders_below_min_size > 0)
    add("orders not sent", std::to_string(s.orders_below_min_size) + " below their minSz");
  if (r.refused.empty()) {
    add("buys refused", "none (no buy needed more margin than the account's free equity)");
  } else {
    std::map<std::size_t, std::size_t> by;
    for (const auto& b : r.refused) ++by[b.instrument];
    std::string detail;
    for (const auto& [i, count] : by) detail += (detail.empty() ? "" : ", ") + o.ids[i] + " " + std::to_string(count);
    add("buys refused", std::to_string(r.refused.size()) +
                            " for want of margin (51008), the ladder stayed (" + detail + ")");
  }
  add("realised profit", usdt(s.realised) + " before fees");
  add("fees", usdt(s.fees));
  add("funding", usdt(s.funding) + " paid (negative: received), at " + std::to_string(s.funding_times) +
                     " funding times with a position");
  add("final equity", final_equity_text(s, a.equity));
  add("largest drawdown", drawdown_text(s));
  add("most margin used", margin_used_text(s, a.equity));
  add("time in market", percent(s.bars ? static_cast<double>(s.minutes_in_market) /
                                             static_cast<double>(s.bars) : 0));
  if (s.liquidation_ts)
    add("LIQUIDATION", "at " + utc_minute(*s.liquidation_ts) + ": equity " +
                           usdt(s.liquidation_equity) + " at the lows of all instruments, maintenance " +
                           usdt(s.liquidation_maintenance) + "; the run stopped there");
  else
    add("liquidation", "none (maintenance " + percent(a.maintenance) + " of all open notional)");
  for (const auto& [label, value] : risk_rows(s, a.risk)) add(label, value);
  lines.push_back(
      "Model: every instrument's pass at each 1-minute close, in the order of --inst; equity and "
      "maintenance marked at all the minute's lows at once.");
  return lines;
}

void write_trades(std::ostream& out, const Options& o, const Loaded& l, const PortfolioResult& r) {
  // With stop_loss_pct each hand-off's slTriggerPx comes last.
  const bool stop_column = o.config.account.risk.stop_loss_pct > 0;
  out << "ts,time,inst,kind,period,side,contracts,price,trigger,fee,realised"
      << (stop_column ? ",stop_trigger\n" : "\n");
  for (const auto& t : r.trades) {
    const InstrumentRules& rules = l.instruments[t.instrument].rules;
    out << t.ts << ',' << utc_minute(t.ts) << ',' << o.ids[t.instrument] << ','
        << trade_kind_name(t.kind) << ',' << t.period << ',' << t.side << ','
        << number_text(round_to_tick(t.contracts, rules.lot_sz)) << ','
        << number_text(round_to_tick(t.price, rules.tick_sz)) << ',' << t.trigger_text << ','
        << fixed(t.fee, kUsdtDecimals) << ',' << fixed(t.realised, kUsdtDecimals);
    if (stop_column) out << ',' << t.stop_trigger_text;
    out << '\n';
  }
}

void write_equity(std::ostream& out, const PortfolioResult& r) {
  out << "ts,equity_low,equity_close,margin\n";
  for (const auto& e : r.equity)
    out << e.ts << ',' << fixed(e.equity_low, kUsdtDecimals) << ','
        << fixed(e.equity_close, kUsdtDecimals) << ',' << fixed(e.margin, kUsdtDecimals) << '\n';
}

std::string range_text(std::int64_t from, std::int64_t to) {
  return utc_minute(from) + " to " + utc_minute(to);
}

int run_portfolio_command(const Options& o, std::ostream& out,
                          const PortfolioCharts& charts) {
  const fs::path dir = out_dir(o, "portfolio");
  Loaded l = load(o, false);
  PortfolioConfig config = o.config;
  config.instruments = l.instruments;
  // The minute loop follows the indicators as their pieces are done.
  const PortfolioResult r =
      compute_and_run_portfolio(l.data, config, l.from, l.to, true, usable_cores());
  add_warm_up_notes(o, l);
  const auto lines = summary_lines(o, l, r);
  write_file(dir / "summary.txt", [&](std::ostream& f) {
    for (const auto& line : lines) f << line << '\n';
  });
  write_file(dir / "trades.csv", [&](std::ostream& f) { write_trades(f, o, l, r); });
  write_file(dir / "equity.csv", [&](std::ostream& f) { write_equity(f, r); });
  if (o.chart && charts.portfolio)
    charts.portfolio(l.data, o.ids, r,
                     "Portfolio of " + std::to_string(o.ids.size()) + "  " +
                         range_text(r.summary.from_ts, r.summary.to_ts) + "  " +
                         std::to_string(config.account.leverage) + "x",
                     dir / "chart.png");
  for (const auto& line : lines) out << line << '\n';
  if (o.chart && !charts.portfolio) out << "chart.png not drawn: this korvane-replay was built without Qt\n";
  out << "written to " << dir.string() << '\n';
  return 0;
}

// sweep.txt's line of the loss limits every run of the sweep has, as sweep keys read them.
constexpr const char* kLimitsLine = "limits ";

std::string risk_flags_text(const RiskSettings& r) {
  char buffer[64];
  const auto exact = [&](double v) {
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
    return std::string(buffer, end);
  };
  return "stop_loss_pct=" + exact(r.stop_loss_pct) + " max_cycle_loss_usdt=" +
         exact(r.max_cycle_loss_usdt) + " max_drawdown_pct=" + exact(r.max_drawdown_pct) +
         " drawdown_close_all=" + (r.drawdown_close_all ? "1" : "0") +
         " cooldown_minutes=" + std::to_string(r.cooldown_minutes) +
         " cooldown_after_close=" + (r.cooldown_after_close ? "1" : "0");
}

// The limits of that line, each read as its sweep key.
RiskSettings risk_flags_from(const std::string& text) {
  std::vector<SweepAxis> axes;
  std::istringstream in(text);
  for (std::string part; in >> part;) axes.push_back(parse_sweep_axis(part));
  return sweep_config(PortfolioConfig{}, axes, 0).account.risk;
}

// sweep.txt: what the sweep is, so shards of different sweeps are never merged.
std::vector<std::string> sweep_description(const Options& o, std::int64_t from, std::int64_t to) {
  std::string ids;
  for (const auto& id : o.ids) ids += (ids.empty() ? "" : ",") + id;
  std::vector<std::string> lines{"instruments " + ids, "range " + range_text(from, to)};
  if (o.holdout) lines.push_back("holdout " + utc_minute(*o.holdout));
  // Shards run with other limits are another sweep.
  if (risk_enabled(o.config.account.risk) || o.config.account.risk.drawdown_close_all ||
      o.config.account.risk.cooldown_after_close)
    lines.push_back(kLimitsLine + risk_flags_text(o.config.account.risk));
  for (const auto& a : o.axes) {
    std::string values;
    for (const auto& v : a.values) values += (values.empty() ? "" : ",") + v;
    lines.push_back("axis " + a.key + "=" + values);
  }
  return lines;
}

void print_rows(std::ostream& out, const std::vector<SweepAxis>& axes,
                const std::vector<SweepRow>& rows, std::size_t most, bool risk = false) {
  // Each column as wide as its widest text, heading included, so the table reads straight.
  const std::size_t shown = std::min(most, rows.size());
  std::vector<std::vector<std::string>> table;
  std::vector<std::string> head{"rank"};
  for (const auto& a : axes) head.push_back(a.key);
  for (const char* h : {"return", "max drawdown", "worst instrument", "liquidated"}) head.push_back(h);
  if (risk)
    for (const char* h : {"stops", "lost at the stops"}) head.push_back(h);
  table.push_back(std::move(head));
  for (std::size_t i = 0; i < shown; ++i) {
    const SweepRow& r = rows[i];
    std::vector<std::string> line{std::to_string(i + 1)};
    for (std::size_t a = 0; a < axes.size(); ++a) line.push_back(r.values[a]);
    line.push_back(percent(r.return_fraction));
    line.push_back(percent(r.max_drawdown_fraction));
    line.push_back(r.worst_instrument + " " + percent(r.worst_return));
    line.push_back(r.liquidated ? "yes" : "no");
    if (risk) {
      line.push_back(std::to_string(r.stops));
      line.push_back(usdt(r.stop_loss));
    }
    table.push_back(std::move(line));
  }
  std::vector<std::size_t> width(table.front().size(), 0);
  for (const auto& line : table)
    for (std::size_t c = 0; c < line.size(); ++c) width[c] = std::max(width[c], line[c].size());
  for (const auto& line : table) {
    std::string text;
    for (std::size_t c = 0; c < line.size(); ++c) {
      const bool last = c + 1 == line.size();
      text += (c ? "  " : "") + (last ? line[c] : padded(line[c], width[c]));
    }
    out << text << '\n';
  }
}

int run_sweep_command(const Options& o, std::ostream& out,
                      const PortfolioCharts& charts) {
  const fs::path dir = out_dir(o, "sweep");
  Loaded l = load(o);
  PortfolioConfig base = o.config;
  base.instruments = l.instruments;
  const std::size_t total = sweep_size(o.axes);
  const auto combos = shard_combos(total, o.shard_k, o.shard_n);
  const unsigned jobs = o.jobs ? o.jobs : usable_cores();
  const std::int64_t split_at = o.holdout.value_or(l.to);
  std::vector<SweepRow> rows = run_sweep(l.data, o.ids, base, o.axes, combos, l.from, split_at, jobs);
  rank_sweep(rows);
  const bool risk = sweeps_risk(base.account.risk, o.axes);

  auto description = sweep_description(o, l.from, l.to);
  if (o.shard_n > 1)
    description.push_back("shard " + std::to_string(o.shard_k) + "/" + std::to_string(o.shard_n));
  write_file(dir / "sweep.txt", [&](std::ostream& f) {
    for (const auto& line : description) f << line << '\n';
  });
  write_file(dir / "sweep.csv", [&](std::ostream& f) { write_sweep_csv(f, o.axes, rows, risk); });
  out << "sweep of " << combos.size() << " combinations"
      << (o.shard_n > 1 ? " (shard " + std::to_string(o.shard_k) + "/" + std::to_string(o.shard_n) +
                              " of " + std::to_string(total) + ")"
                        : std::string())
      << " over " << o.ids.size() << " instruments, " << range_text(l.from, split_at) << ", "
      << jobs << " threads\n";
  print_rows(out, o.axes, rows, 10, risk);
  if (o.holdout) {
    // A shard runs the later part for all its combinations: only the merge knows the top ten.
    std::vector<std::size_t> later;
    const std::size_t take = o.shard_n > 1 ? rows.size() : std::min(kHoldoutTop, rows.size());
    for (std::size_t i = 0; i < take; ++i) later.push_back(rows[i].combo);
    auto after = run_sweep(l.data, o.ids, base, o.axes, later, *o.holdout, l.to, jobs);
    const char* name = o.shard_n > 1 ? "holdout_all.csv" : "holdout.csv";
    write_file(dir / name, [&](std::ostream& f) { write_sweep_csv(f, o.axes, after, risk); });
    out << "\nthe top " << std::min(take, kHoldoutTop) << " on " << range_text(*o.holdout, l.to)
        << " (ranked on the part before):\n";
    print_rows(out, o.axes, after, kHoldoutTop, risk);
  }
  if (o.chart && charts.sweep && o.shard_n == 1)
    charts.sweep(rows, "Sweep of " + std::to_string(total) + " combinations  " + range_text(l.from, split_at),
                 dir / "sweep.png");
  out << "written to " << dir.string() << '\n';
  return 0;
}

std::vector<SweepRow> read_rows(const fs::path& path, std::vector<std::string>& keys, bool& risk) {
  std::istringstream in(read_file(path));
  return read_sweep_csv(in, path.string(), keys, risk);
}

int run_merge_command(const Options& o, std::ostream& out, const PortfolioCharts& charts) {
  std::vector<std::string> description;
  std::vector<std::string> keys;
  std::set<std::size_t> shards_seen;
  std::size_t shard_count = 0;
  std::vector<SweepRow> rows, later;
  bool holdout = false;
  bool risk = false;
  for (const auto& d : o.merge) {
    std::istringstream in(read_file(fs::path(d) / "sweep.txt"));
    std::vector<std::string> lines;
    std::size_t k = 0, n = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("shard ", 0) == 0) {
        if (std::sscanf(line.c_str(), "shard %zu/%zu", &k, &n) != 2)
          throw ReplayError(d + "/sweep.txt: unreadable shard line");
      } else {
        lines.push_back(line);
      }
    }
    if (n == 0) throw ReplayError(d + ": not a shard (its sweep.txt names no --shard)");
    if (description.empty()) {
      description = lines;
      shard_count = n;
    } else if (lines != description || n != shard_count) {
      throw ReplayError(d + ": a shard of another sweep (its sweep.txt differs)");
    }
    if (!shards_seen.insert(k).second) throw ReplayError(d + ": shard " + std::to_string(k) + " given twice");
    std::vector<std::string> these;
    bool part_risk = false;
    auto part = read_rows(fs::path(d) / "sweep.csv", these, part_risk);
    risk = risk || part_risk;
    if (!keys.empty() && these != keys) throw ReplayError(d + "/sweep.csv: other keys than the first shard");
    keys = these;
    rows.insert(rows.end(), part.begin(), part.end());
    for (const auto& line : lines) holdout = holdout || line.rfind("holdout ", 0) == 0;
    if (holdout) {
      bool after_risk = false;
      auto after = read_rows(fs::path(d) / "holdout_all.csv", these, after_risk);
      later.insert(later.end(), after.begin(), after.end());
    }
  }
  if (shards_seen.size() != shard_count)
    throw ReplayError("--merge: " + std::to_string(shards_seen.size()) + " of " +
                      std::to_string(shard_count) + " shards given");
  std::vector<SweepAxis> axes;
  for (const auto& line : description)
    if (line.rfind("axis ", 0) == 0) axes.push_back(parse_sweep_axis(line.substr(5)));
  if (rows.size() != sweep_size(axes)) throw ReplayError("--merge: the shards do not hold every combination once");
  rank_sweep(rows);
  RiskSettings base_risk;
  for (const auto& line : description)
    if (line.rfind(kLimitsLine, 0) == 0) base_risk = risk_flags_from(line.substr(std::strlen(kLimitsLine)));
  mark_limited(rows, axes, base_risk);

  const fs::path dir = out_dir(o, "sweep");
  write_file(dir / "sweep.txt", [&](std::ostream& f) {
    for (const auto& line : description) f << line << '\n';
  });
  write_file(dir / "sweep.csv", [&](std::ostream& f) { write_sweep_csv(f, axes, rows, risk); });
  out << "merged " << o.merge.size() << " shards, " << rows.size() << " combinations\n";
  print_rows(out, axes, rows, 10, risk);
  if (holdout) {
    std::map<std::size_t, SweepRow> by_combo;
    for (auto& r : later) by_combo[r.combo] = r;
    std::vector<SweepRow> top;
    for (std::size_t i = 0; i < rows.size() && i < kHoldoutTop; ++i) top.push_back(by_combo.at(rows[i].combo));
    write_file(dir / "holdout.csv", [&](std::ostream& f) { write_sweep_csv(f, axes, top, risk); });
    out << "\nthe top " << top.size() << " on the holdout part:\n";
    print_rows(out, axes, top, kHoldoutTop, risk);
  }
  if (o.chart && charts.sweep)
    charts.sweep(rows, "Sweep of " + std::to_string(rows.size()) + " combinations", dir / "sweep.png");
  out << "written to " << dir.string() << '\n';
  return 0;
}

// The live engine's journal beside the replay of the minutes its orders cover.
int run_journal_command(Options o, std::ostream& out, const PortfolioCharts& charts) {
  const JournalContents journal = read_journal(o.journal);
  const JournalSpan span = journal_span(journal, o.from, o.to);
  if (o.ids.empty()) {
    o.ids = journal.instruments;
    if (!o.candles.empty() && o.candles.size() != o.ids.size()) {
      std::string names;
      for (const auto& id : o.ids) names += (names.empty() ? "" : ", ") + id;
      throw UsageError("--candles: one file per instrument of the journal, in its order (" + names +
                       "), or name the instruments with --inst");
    }
  }
  for (const auto& id : o.ids)
    if (std::find(journal.instruments.begin(), journal.instruments.end(), id) == journal.instruments.end())
      throw UsageError("--inst: " + id + " is not in the journal " + o.journal);
  o.from = span.from_ts;
  o.to = span.to_ts;
  check_instruments(o);
  const fs::path dir = out_dir(o, "live_vs_replay");
  Loaded l = load(o);
  PortfolioConfig config = o.config;
  config.instruments = l.instruments;
  const JournalComparison c = compare_journal(journal, l.data, config, span);
  auto lines = comparison_lines(c, fs::path(o.journal).filename().string());
  for (const auto& note : l.notes) lines.insert(lines.begin() + 1, "note: " + note);
  write_file(dir / "summary.txt", [&](std::ostream& f) {
    for (const auto& line : lines) f << line << '\n';
  });
  write_file(dir / "trades.csv", [&](std::ostream& f) { write_comparison_csv(f, c); });
  if (o.chart && charts.journal)
    charts.journal(l.data, c, "Live against replay  " + range_text(span.from_ts, span.to_ts), dir / "chart.png");
  for (const auto& line : lines) out << line << '\n';
  if (o.chart && !charts.journal) out << "chart.png not drawn: this korvane-replay was built without Qt\n";
  out << "written to " << dir.string() << '\n';
  return 0;
}

}  // namespace

bool portfolio_command(int argc, const char* const* argv) {
  int candles = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--sweep" || a == "--merge" || a == "--journal" || a == "--max-ladders" || a == "--max-deep-ladders" ||
        a == "--min-margin-ratio" || a == "--max-buys-per-hour")
      return true;
    if (a == "--candles") ++candles;
    if (a == "--inst" && i + 1 < argc && std::string(argv[i + 1]).find(',') != std::string::npos)
      return true;
  }
  return candles > 1;
}

int portfolio_main(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                   const PortfolioCharts& charts) {
  return run_command(err, kUsage, [&] {
    const Options o = parse(argc, argv);
    if (!o.merge.empty()) return run_merge_command(o, out, charts);
    if (!o.journal.empty()) return run_journal_command(o, out, charts);
    if (o.sweep) return run_sweep_command(o, out, charts);
    return run_portfolio_command(o, out, charts);
  });
}

}  // namespace korvane::replay
