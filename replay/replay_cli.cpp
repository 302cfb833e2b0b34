#include "korvane/replay/replay_cli.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "korvane/replay/funding.h"
#include "korvane/replay/history_fetch.h"
#include "korvane/replay/minute_series.h"
#include "korvane/engine/leverage.h"
#include "korvane/engine/number_text.h"
#include "korvane/engine/okx_rest_client.h"
#include "korvane/engine/preflight.h"
#include "korvane/replay/replay_run.h"
#include "command_line.h"
#include "report.h"

namespace korvane::replay {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The rate per funding period where no served or supplied rate exists: OKX's usual baseline of
// 0.01 % per 8 hours (the interest-rate part when the premium is nil).
constexpr double kFallbackFundingRate = 0.0001;

// Bars before --from that fill the 1H table (200 hours).
constexpr std::int64_t warm_up_ms = 200LL * 60 * minute_ms;

const char* const usage_text =
    "usage: korvane-replay --inst BTC-USDT-SWAP --from 2026-11-01 --to 2026-12-01\n"
    "         [--sz 1] [--leverage 20] [--candles FILE.csv] [--equity 1000] [--fee 0.0005]\n"
    "         [--slippage 0] [--maintenance 0.005] [--fill touch | --fill through N]\n"
    "         [--out DIR [--force]] [--allow-gaps]\n"
    "         [--no-funding | [--funding FILE.csv] [--funding-rate 0.0001]]\n"
    "         [--lot-sz 0.01 --ct-val 0.01 --tick-sz 0.1 [--min-sz 0.01] [--ct-val-ccy BTC]]\n"
    "         [--cache-dir DIR] [--base-url SITE|URL] [--no-chart]\n"
    "         [--stop-loss-pct P] [--max-cycle-loss-usdt U] [--max-drawdown-pct P [--drawdown-close-all]]\n"
    "         [--cooldown-minutes N [--cooldown-after-close]]\n"
    "       korvane-replay --inst A,B ... (several instruments on one account, --sweep, --merge)\n"
    "       korvane-replay --journal korvane.db [--from DATE] [--to DATE] ... (live against replay)\n"
    "         (korvane-replay --journal X --help or --inst A,B --help: their flags)\n"
    "Dates are UTC; --to is exclusive. Without --candles the 1-minute history is fetched from\n"
    "OKX (public, no key) and cached; without --lot-sz/--ct-val/--tick-sz the instrument's rules\n"
    "are read from OKX too. --out must be new or empty; --force replaces the files of an earlier\n"
    "run there (summary.txt, trades.csv, equity.csv, chart.png) and leaves the rest.\n"
    "Funding rates come from OKX's history (about three months back), from --funding\n"
    "(fundingTime,fundingRate) or, where neither reaches and in a --candles run without\n"
    "--funding, from --funding-rate per funding period (every 8 hours).\n";

struct Options {
  std::string inst_id;
  std::optional<std::int64_t> from, to;
  std::string candles;
  ReplayConfig config;  // its rules come from the flags below or from OKX
  std::string out;
  bool allow_gaps = false;
  bool chart = true;
  bool force = false;
  bool funding = true;
  double funding_rate = kFallbackFundingRate;
  std::string funding_file;
  std::string lot_sz, ct_val, tick_sz, min_sz, ct_val_ccy;
  std::string cache_dir;
  std::string base_url;
};

Options parse(int argc, const char* const* argv) {
  Options o;
  const std::map<std::string, std::string Options::*> text_flags = {
      {"--inst", &Options::inst_id},      {"--candles", &Options::candles},
      {"--out", &Options::out},           {"--cache-dir", &Options::cache_dir},
      {"--base-url", &Options::base_url}, {"--ct-val-ccy", &Options::ct_val_ccy},
      {"--funding", &Options::funding_file}};
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--help" || flag == "-h") throw UsageError("");
    if (flag == "--allow-gaps") {
      o.allow_gaps = true;
      continue;
    }
    if (flag == "--no-chart") {
      o.chart = false;
      continue;
    }
    if (flag == "--force") {
      o.force = true;
      continue;
    }
    if (flag == "--no-funding") {
      o.funding = false;
      continue;
    }
    if (flag == "--fill") {
      o.config.fill = fill_flag(argc, argv, i);
      continue;
    }
    if (risk_switch(flag, o.config.risk)) continue;
    if (i + 1 >= argc) throw UsageError(flag + ": needs a value");
    const std::string value = argv[++i];
    if (risk_flag(flag, value, o.config.risk)) continue;
    if (const auto it = text_flags.find(flag); it != text_flags.end()) o.*(it->second) = value;
    else if (flag == "--from") o.from = parse_utc_date(value);
    else if (flag == "--to") o.to = parse_utc_date(value);
    else if (flag == "--sz") o.config.sz = number_flag(flag, value);
    else if (flag == "--leverage") o.config.leverage = leverage_flag(value);
    else if (flag == "--equity") o.config.equity = number_flag(flag, value);
    else if (flag == "--fee") o.config.fee = number_flag(flag, value);
    else if (flag == "--slippage") o.config.slippage = number_flag(flag, value);
    else if (flag == "--maintenance") o.config.maintenance = number_flag(flag, value);
    else if (flag == "--funding-rate") o.funding_rate = number_flag(flag, value);
    else if (flag == "--lot-sz") o.lot_sz = decimal_flag(flag, value);
    else if (flag == "--ct-val") o.ct_val = decimal_flag(flag, value);
    else if (flag == "--tick-sz") o.tick_sz = decimal_flag(flag, value);
    else if (flag == "--min-sz") o.min_sz = decimal_flag(flag, value);
    else throw UsageError("unknown option " + flag);
  }
  if (o.inst_id.empty()) throw UsageError("--inst is required");
  if (!valid_inst_id(o.inst_id)) throw UsageError("--inst: not an instrument id: \"" + o.inst_id + "\"");
  if (o.candles.empty() && (!o.from || !o.to))
    throw UsageError("--from and --to are required without --candles");
  if (o.from && o.to && *o.from >= *o.to) throw UsageError("--to must come after --from");
  if (!(o.config.sz > 0)) throw UsageError("--sz must be positive");
  if (!(o.config.equity > 0)) throw UsageError("--equity must be positive");
  if (o.config.fee < 0 || o.config.slippage < 0 || o.config.maintenance < 0)
    throw UsageError("--fee, --slippage and --maintenance cannot be negative");
  const int rules_given = !o.lot_sz.empty() + !o.ct_val.empty() + !o.tick_sz.empty();
  if (rules_given != 0 && rules_given != 3)
    throw UsageError("--lot-sz, --ct-val and --tick-sz go together");
  check_risk_flags(o.config.risk);
  check_base_url(o.base_url);
  return o;
}

// "fetch 42% 12345/29000 bars 1800/s 0:09 left" on standard error, over itself, once a step has
// taken a second and only when standard error is a terminal.
class ProgressLine {
 public:
  ProgressLine(std::ostream& err, std::string label, const char* unit)
      : err_(err), label_(std::move(label)), unit_(unit), tty_(::isatty(2) == 1),
        start_(Clock::now()) {}
  ~ProgressLine() {
    if (shown_) err_ << '\n' << std::flush;
  }
  void update(std::size_t done, std::size_t total) {
    if (!tty_) return;
    const auto now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    if (elapsed < 1.0 || (shown_ && now - last_ < std::chrono::milliseconds(200) && done < total))
      return;
    last_ = now;
    shown_ = true;
    const double rate = static_cast<double>(done) / elapsed;
    const double left = rate > 0 && total > done ? static_cast<double>(total - done) / rate : 0;
    const auto secs = static_cast<long>(left);
    char line[160];
    std::snprintf(line, sizeof line, "\r%s %3.0f%% %zu/%zu %s %.0f/s %ld:%02ld left   ",
                  label_.c_str(), total ? 100.0 * static_cast<double>(done) / static_cast<double>(total) : 100.0,
                  done, total, unit_, rate, secs / 60, secs % 60);
    err_ << line << std::flush;
  }

 private:
  std::ostream& err_;
  std::string label_;
  const char* unit_;
  bool tty_;
  bool shown_ = false;
  Clock::time_point start_, last_;
};

InstrumentRules rules_of(const Options& o, std::unique_ptr<ExchangeClient>& client) {
  if (!o.lot_sz.empty()) {
    InstrumentRules r;
    r.inst_id = o.inst_id;
    r.lot_sz = o.lot_sz;
    r.min_sz = o.min_sz.empty() ? o.lot_sz : o.min_sz;
    r.tick_sz = o.tick_sz;
    r.ct_val = o.ct_val;
    r.ct_val_ccy = o.ct_val_ccy;
    r.state = "live";
    return r;
  }
  if (!client) client = public_client(o.base_url);
  return fetch_instrument_rules(*client, o.inst_id);
}

// The files a run writes; --force removes these and nothing else.
const char* const kOwnedFiles[] = {"summary.txt", "trades.csv", "equity.csv", "chart.png"};

// Without --out: a new folder INST_FROM_TO (numbered when that exists) for the requested range.
fs::path default_out_dir(const Options& o, std::int64_t from_ts, std::int64_t to_ts) {
  const std::string base = o.inst_id + "_" + utc_date(from_ts) + "_" + utc_date(to_ts);
  const fs::path dir = numbered_dir(base);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw ReplayError("cannot create " + dir.string() + ": " + ec.message());
  return dir;
}

// The periods whose first evaluation comes after the first replayed minute: a CSV that starts
// where the replay starts has no warm-up, and the 1H period needs 170 hours of it.
std::vector<std::string> warm_up_lines(const MinuteSeries& series, const IndicatorSeries& ind) {
  std::vector<std::string> lines;
  for (std::size_t p = 0; p < kBarPeriods.size(); ++p) {
    std::size_t k = 0;
    while (k < ind.size() && !ind.at(k, p)) ++k;
    if (k == 0) continue;
    const std::string name(kBarPeriods[p].name);
    const std::string need = "it needs " + std::to_string(min_indicator_rows) + " bars of " + name +
                             ", the bars begin at " + utc_minute(series.bars.front().ts);
    lines.push_back(k < ind.size()
                        ? "warm-up: no " + name + " evaluation before " +
                              utc_minute(series.bars[ind.first() + k].ts) + " (" + need + ")"
                        : "warm-up: no " + name + " evaluation in the whole range (" + need + ")");
  }
  return lines;
}

int run(const Options& o, std::ostream& out, std::ostream& err, const ChartRenderer& chart) {
  if (!o.out.empty()) prepare_out_dir(o.out, o.force, kOwnedFiles);
  std::unique_ptr<ExchangeClient> client;
  ReplayConfig config = o.config;
  config.rules = rules_of(o, client);

  MinuteSeries series;
  std::int64_t from = 0, to = 0;
  if (!o.candles.empty()) {
    series = read_candle_csv_file(o.candles, o.allow_gaps);
    if (series.bars.empty()) throw ReplayError(o.candles + ": no bars");
    from = o.from.value_or(series.bars.front().ts);
    to = o.to.value_or(series.bars.back().ts + minute_ms);
  } else {
    from = *o.from;
    to = *o.to;
    if (!client) client = public_client(o.base_url);
    HistoryFetchOptions fetch_options;
    fetch_options.cache_dir = o.cache_dir.empty() ? default_cache_dir() : fs::path(o.cache_dir);
    ProgressLine progress(err, "fetch", "bars");
    fetch_options.progress = [&](std::size_t rows, std::size_t expected) {
      progress.update(rows, expected);
    };
    const HistoryFetch fetched = fetch_history(*client, o.inst_id, from - warm_up_ms, to, fetch_options);
    series = read_candle_csv_file(fetched.file.string(), o.allow_gaps);
    if (series.bars.empty()) throw ReplayError("OKX returned no 1-minute history for this range");
  }
  const MinuteRange range = minute_range(series, from, to);
  const std::int64_t range_from = series.bars[range.first].ts;
  const std::int64_t range_to = series.bars[range.end - 1].ts + minute_ms;

  std::string funding_source;
  if (o.funding) {
    FundingHistory history;
    if (!o.funding_file.empty()) {
      history = read_funding_csv_file(o.funding_file);
      funding_source = o.funding_file;
    } else if (o.candles.empty()) {
      HistoryFetchOptions fetch_options;
      fetch_options.cache_dir = o.cache_dir.empty() ? default_cache_dir() : fs::path(o.cache_dir);
      history = fetch_funding_history(*client, o.inst_id, range_from, range_to, fetch_options);
      funding_source = "OKX's funding-rate history";
    }
    config.funding = funding_schedule(history, range_from, range_to, o.funding_rate);
    if (funding_source.empty() || history.covers_from >= history.covers_to)
      funding_source.clear();
    else
      funding_source += " from " + utc_minute(std::max(history.covers_from, range_from));
  }

  IndicatorSeries indicators;
  {
    ProgressLine progress(err, "indicators", "bars");
    indicators = IndicatorSeries(series, range.first, range.end,
                                 [&](std::size_t done, std::size_t total) { progress.update(done, total); });
  }
  const auto warm_up = warm_up_lines(series, indicators);
  for (const auto& line : warm_up) out << line << '\n';
  const ReplayResult result = run_replay(series, indicators, config);

  // What the ladder commits from the first replayed minute's close.
  PreflightInput preflight;
  preflight.rules = config.rules;
  preflight.last_price = result.equity.empty() ? 0 : result.equity.front().close;
  preflight.sz = config.sz;
  preflight.leverage = config.leverage;
  preflight.equity = config.equity;
  for (const auto& line : preflight_table(preflight)) out << line << '\n';
  out << '\n';

  const fs::path dir = o.out.empty() ? default_out_dir(o, range_from, range_to) : fs::path(o.out);
  FundingNote funding_note;
  funding_note.on = o.funding;
  funding_note.source = funding_source;
  funding_note.fallback_rate = o.funding_rate;
  const auto lines = summary_lines(result, config, series.gaps, warm_up, funding_note);
  write_file(dir / "summary.txt", [&](std::ostream& f) {
    for (const auto& line : lines) f << line << '\n';
  });
  write_file(dir / "trades.csv",
             [&](std::ostream& f) { write_trades_csv(f, result.trades, config.rules, config.risk.stop_loss_pct > 0); });
  write_file(dir / "equity.csv", [&](std::ostream& f) { write_equity_csv(f, result.equity); });
  if (o.chart && chart)
    chart(result, o.inst_id + "  " + utc_minute(result.summary.from_ts) + " to " +
                      utc_minute(result.summary.to_ts) + "  sz " + number_text(config.sz) + ", " +
                      std::to_string(config.leverage) + "x",
          dir / "chart.png");
  for (const auto& line : lines) out << line << '\n';
  if (o.chart && !chart) out << "chart.png not drawn: this korvane-replay was built without Qt\n";
  out << "written to " << dir.string() << '\n';
  return 0;
}

}  // namespace

int replay_main(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                const ChartRenderer& chart) {
  return run_command(err, usage_text, [&] { return run(parse(argc, argv), out, err, chart); });
}

}  // namespace korvane::replay
