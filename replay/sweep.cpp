#include "korvane/replay/sweep.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <istream>
#include <limits>
#include <ostream>
#include <sstream>

#include "korvane/engine/leverage.h"
#include "report.h"
#include "work_pool.h"

namespace korvane::replay {

namespace {

double number(const std::string& key, const std::string& text) {
  double v = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || !std::isfinite(v))
    throw ReplayError("--sweep " + key + ": not a number: \"" + text + "\"");
  return v;
}

int whole(const std::string& key, const std::string& text) {
  const double v = number(key, text);
  if (v < 0 || v != std::floor(v) || v > 1e6)
    throw ReplayError("--sweep " + key + ": expected a whole number from 0, got \"" + text + "\"");
  return static_cast<int>(v);
}

// Checks `text` for `key` and, with a config, applies it.
void apply(const std::string& key, const std::string& text, PortfolioConfig* c) {
  if (key == "sz") {
    const double v = number(key, text);
    if (!(v > 0)) throw ReplayError("--sweep sz: must be positive, got \"" + text + "\"");
    if (c) for (auto& i : c->instruments) i.sz = v;
  } else if (key == "leverage") {
    const auto v = parse_leverage_text(text);
    if (!v)
      throw ReplayError("--sweep leverage: expected a whole number from " +
                        std::to_string(kMinLeverage) + " to " + std::to_string(kMaxLeverage) +
                        ", got \"" + text + "\"");
    if (c) c->account.leverage = *v;
  } else if (key == "equity") {
    const double v = number(key, text);
    if (!(v > 0)) throw ReplayError("--sweep equity: must be positive, got \"" + text + "\"");
    if (c) c->account.equity = v;
  } else if (key == "fee" || key == "slippage" || key == "maintenance") {
    const double v = number(key, text);
    if (v < 0) throw ReplayError("--sweep " + key + ": cannot be negative, got \"" + text + "\"");
    if (c) (key == "fee" ? c->account.fee : key == "slippage" ? c->account.slippage : c->account.maintenance) = v;
  } else if (key == "min_margin_ratio") {
    const double v = number(key, text);
    if (v < 0) throw ReplayError("--sweep min_margin_ratio: cannot be negative, got \"" + text + "\"");
    if (c) c->governor.min_margin_ratio = v;
  } else if (key == "max_ladders") {
    const int v = whole(key, text);
    if (c) c->governor.max_ladders = v;
  } else if (key == "max_deep_ladders") {
    const int v = whole(key, text);
    if (c) c->governor.max_deep_ladders = v;
  } else if (key == "max_buys_per_hour") {
    const int v = whole(key, text);
    if (c) c->governor.max_buys_per_hour = v;
  } else if (key == "stop_loss_pct" || key == "max_drawdown_pct") {
    const double v = number(key, text);
    if (v < 0 || v >= 100)
      throw ReplayError("--sweep " + key + ": expected a percentage from 0 to below 100, got \"" + text + "\"");
    if (c) (key == "stop_loss_pct" ? c->account.risk.stop_loss_pct : c->account.risk.max_drawdown_pct) = v;
  } else if (key == "max_cycle_loss_usdt") {
    const double v = number(key, text);
    if (v < 0) throw ReplayError("--sweep max_cycle_loss_usdt: cannot be negative, got \"" + text + "\"");
    if (c) c->account.risk.max_cycle_loss_usdt = v;
  } else if (key == "cooldown_minutes") {
    const int v = whole(key, text);
    if (c) c->account.risk.cooldown_minutes = v;
  } else if (key == "drawdown_close_all" || key == "cooldown_after_close") {
    if (text != "0" && text != "1")
      throw ReplayError("--sweep " + key + ": expected 0 or 1, got \"" + text + "\"");
    if (c) (key == "drawdown_close_all" ? c->account.risk.drawdown_close_all
                                        : c->account.risk.cooldown_after_close) = text == "1";
  } else {
    std::string known;
    for (const auto& k : sweep_keys()) known += (known.empty() ? "" : ", ") + k;
    throw ReplayError("--sweep: unknown key \"" + key + "\" (known: " + known + ")");
  }
}

// A checked value as every output names it: "0.0" and "0" are one setting, "+3" is 3.
std::string canonical(const std::string& key, const std::string& text) {
  if (key == "leverage") return std::to_string(*parse_leverage_text(text));
  return plain(number(key, text));
}

// A figure as sweep.csv holds it. The rows are ranked on what is written, so shards read back
// rank exactly as the run that wrote them.
double as_written(double v, int decimals) {
  const std::string text = fixed(v, decimals);
  double out = 0;
  std::from_chars(text.data(), text.data() + text.size(), out);
  return out;
}

std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> out;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, by)) out.push_back(part);
  if (!text.empty() && text.back() == by) out.emplace_back();
  return out;
}

}  // namespace

const std::vector<std::string>& sweep_keys() {
  static const std::vector<std::string> keys = {
      "sz",          "leverage",    "equity",           "fee",
      "slippage",    "maintenance", "max_ladders",      "max_deep_ladders",
      "min_margin_ratio", "max_buys_per_hour", "stop_loss_pct", "max_cycle_loss_usdt",
      "max_drawdown_pct", "drawdown_close_all", "cooldown_minutes", "cooldown_after_close"};
  return keys;
}

SweepAxis parse_sweep_axis(const std::string& text) {
  const auto eq = text.find('=');
  if (eq == std::string::npos || eq == 0 || eq + 1 == text.size())
    throw ReplayError("--sweep: expected key=value,value,... such as leverage=10,20, got \"" +
                      text + "\"");
  SweepAxis axis{text.substr(0, eq), split(text.substr(eq + 1), ',')};
  for (auto& v : axis.values) {
    apply(axis.key, v, nullptr);
    v = canonical(axis.key, v);
  }
  return axis;
}

std::size_t sweep_size(const std::vector<SweepAxis>& axes) {
  std::size_t n = 1;
  for (const auto& a : axes) n *= a.values.size();
  return n;
}

PortfolioConfig sweep_config(const PortfolioConfig& base, const std::vector<SweepAxis>& axes,
                             std::size_t index) {
  PortfolioConfig c = base;
  for (std::size_t a = axes.size(); a-- > 0;) {
    const std::size_t n = axes[a].values.size();
    apply(axes[a].key, axes[a].values[index % n], &c);
    index /= n;
  }
  return c;
}

SweepRow sweep_row(const std::vector<SweepAxis>& axes, std::size_t combo,
                   const std::vector<std::string>& ids, const PortfolioConfig& config,
                   const PortfolioResult& result) {
  SweepRow row;
  row.combo = combo;
  for (std::size_t a = axes.size(), i = combo; a-- > 0;) {
    row.values.insert(row.values.begin(), axes[a].values[i % axes[a].values.size()]);
    i /= axes[a].values.size();
  }
  const double start = config.account.equity;
  const ReplaySummary& s = result.summary;
  row.return_fraction = s.final_equity / start - 1;
  row.max_drawdown_fraction = s.max_drawdown_fraction;
  row.liquidated = s.liquidation_ts.has_value();
  row.fees = s.fees;
  row.funding = s.funding;
  row.stops = s.stops_total();
  row.stop_loss = -(s.stop_realised - s.stop_fees);
  row.breaker = s.breaker_ts.has_value();
  row.limited = risk_enabled(config.account.risk);
  row.worst_return = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < result.instruments.size(); ++i) {
    const InstrumentSummary& own = result.instruments[i];
    row.trades += own.trades;
    const double r = own.profit() / start;
    if (r < row.worst_return) {
      row.worst_return = r;
      row.worst_instrument = ids[i];
    }
  }
  if (result.instruments.empty()) row.worst_return = 0;
  row.return_fraction = as_written(row.return_fraction, kFractionDecimals);
  row.max_drawdown_fraction = as_written(row.max_drawdown_fraction, kFractionDecimals);
  row.worst_return = as_written(row.worst_return, kFractionDecimals);
  row.funding = as_written(row.funding, kUsdtDecimals);
  row.fees = as_written(row.fees, kUsdtDecimals);
  row.stop_loss = as_written(row.stop_loss, kUsdtDecimals);
  return row;
}

std::vector<SweepRow> run_sweep(std::span<const InstrumentData> data,
                                const std::vector<std::string>& ids, const PortfolioConfig& base,
                                const std::vector<SweepAxis>& axes,
                                const std::vector<std::size_t>& combos, std::int64_t from_ts,
                                std::int64_t to_ts, unsigned jobs) {
  std::vector<SweepRow> rows(combos.size());
  run_on_threads(combos.size(), jobs, [&](std::size_t j) {
    const PortfolioConfig c = sweep_config(base, axes, combos[j]);
    rows[j] = sweep_row(axes, combos[j], ids, c, run_portfolio(data, c, from_ts, to_ts, false));
  });
  return rows;
}

std::vector<std::size_t> shard_combos(std::size_t total, std::size_t k, std::size_t n) {
  std::vector<std::size_t> out;
  for (std::size_t i = k - 1; i < total; i += n) out.push_back(i);
  return out;
}

void rank_sweep(std::vector<SweepRow>& rows) {
  std::sort(rows.begin(), rows.end(), [](const SweepRow& a, const SweepRow& b) {
    if (a.worst_return != b.worst_return) return a.worst_return > b.worst_return;
    if (a.max_drawdown_fraction != b.max_drawdown_fraction)
      return a.max_drawdown_fraction < b.max_drawdown_fraction;
    return a.combo < b.combo;
  });
  for (auto& r : rows) {
    r.pareto = true;
    for (const auto& o : rows)
      if (o.return_fraction >= r.return_fraction &&
          o.max_drawdown_fraction <= r.max_drawdown_fraction &&
          (o.return_fraction > r.return_fraction ||
           o.max_drawdown_fraction < r.max_drawdown_fraction)) {
        r.pareto = false;
        break;
      }
  }
}

bool sweeps_risk(const RiskSettings& base, const std::vector<SweepAxis>& axes) {
  if (risk_enabled(base)) return true;
  for (const auto& a : axes)
    if (is_risk_key(a.key)) return true;
  return false;
}

void mark_limited(std::vector<SweepRow>& rows, const std::vector<SweepAxis>& axes,
                  const RiskSettings& base) {
  PortfolioConfig c;
  c.account.risk = base;
  for (auto& r : rows) r.limited = risk_enabled(sweep_config(c, axes, r.combo).account.risk);
}

bool is_risk_key(const std::string& key) {
  return key == "stop_loss_pct" || key == "max_cycle_loss_usdt" || key == "max_drawdown_pct" ||
         key == "drawdown_close_all" || key == "cooldown_minutes" || key == "cooldown_after_close";
}

void write_sweep_csv(std::ostream& out, const std::vector<SweepAxis>& axes,
                     const std::vector<SweepRow>& rows, bool risk_columns) {
  out << "rank,combo";
  for (const auto& a : axes) out << ',' << a.key;
  out << ",return,max_drawdown,worst_instrument,worst_instrument_return,liquidated,funding,fees,"
         "trades,pareto"
      << (risk_columns ? ",stops,stop_loss,breaker" : "") << '\n';
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const SweepRow& r = rows[i];
    out << i + 1 << ',' << r.combo;
    for (const auto& v : r.values) out << ',' << v;
    out << ',' << fixed(r.return_fraction, kFractionDecimals) << ','
        << fixed(r.max_drawdown_fraction, kFractionDecimals) << ',' << r.worst_instrument << ','
        << fixed(r.worst_return, kFractionDecimals) << ',' << (r.liquidated ? 1 : 0) << ','
        << fixed(r.funding, kUsdtDecimals) << ',' << fixed(r.fees, kUsdtDecimals) << ','
        << r.trades << ',' << (r.pareto ? 1 : 0);
    if (risk_columns)
      out << ',' << r.stops << ',' << fixed(r.stop_loss, kUsdtDecimals) << ',' << (r.breaker ? 1 : 0);
    out << '\n';
  }
}

std::vector<SweepRow> read_sweep_csv(std::istream& in, const std::string& source,
                                     std::vector<std::string>& keys) {
  bool risk_columns = false;
  return read_sweep_csv(in, source, keys, risk_columns);
}

std::vector<SweepRow> read_sweep_csv(std::istream& in, const std::string& source,
                                     std::vector<std::string>& keys, bool& risk_columns) {
  std::string line;
  if (!std::getline(in, line)) throw ReplayError(source + ": empty");
  const auto header = split(line, ',');
  // The columns after the keys; the loss limits' three only where a sweep had them.
  risk_columns = !header.empty() && header.back() == "breaker";
  const std::size_t kFixed = risk_columns ? 12 : 9;
  if (header.size() < 2 + kFixed || header[0] != "rank" || header[1] != "combo" ||
      header[header.size() - kFixed] != "return")
    throw ReplayError(source + ":1: not a sweep.csv header");
  keys.assign(header.begin() + 2, header.end() - kFixed);
  std::vector<SweepRow> rows;
  for (std::size_t n = 2; std::getline(in, line); ++n) {
    const auto f = split(line, ',');
    const std::string where = source + ":" + std::to_string(n) + ": ";
    if (f.size() != header.size()) throw ReplayError(where + "expected " + std::to_string(header.size()) + " columns");
    try {
      SweepRow r;
      std::size_t i = 1;
      r.combo = std::stoul(f[i++]);
      for (std::size_t k = 0; k < keys.size(); ++k) r.values.push_back(f[i++]);
      r.return_fraction = std::stod(f[i++]);
      r.max_drawdown_fraction = std::stod(f[i++]);
      r.worst_instrument = f[i++];
      r.worst_return = std::stod(f[i++]);
      r.liquidated = f[i++] == "1";
      r.funding = std::stod(f[i++]);
      r.fees = std::stod(f[i++]);
      r.trades = std::stoul(f[i++]);
      r.pareto = f[i++] == "1";
      if (risk_columns) {
        r.stops = std::stoi(f[i++]);
        r.stop_loss = std::stod(f[i++]);
        r.breaker = f[i++] == "1";
      }
      rows.push_back(std::move(r));
    } catch (const std::logic_error&) {
      throw ReplayError(where + "not a number where one belongs");
    }
  }
  return rows;
}

}  // namespace korvane::replay
