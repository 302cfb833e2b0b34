#include "command_line.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <fstream>
#include <string>
#include <system_error>

#include "korvane/engine/leverage.h"
#include "korvane/engine/okx_rest_client.h"
#include "korvane/engine/okx_site.h"

namespace korvane::replay {

int run_command(std::ostream& err, const char* usage, const std::function<int()>& command) {
  try {
    return command();
  } catch (const UsageError& e) {
    if (*e.what()) err << "korvane-replay: " << e.what() << '\n';
    err << usage;
    return *e.what() ? 2 : 0;
  } catch (const std::exception& e) {
    err << "korvane-replay: " << e.what() << '\n';
    return 1;
  }
}

void prepare_out_dir(const std::filesystem::path& dir, bool force,
                     std::span<const char* const> owned) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::exists(dir, ec) && !fs::is_directory(dir, ec))
    throw ReplayError("--out " + dir.string() + ": not a folder");
  if (fs::is_directory(dir, ec) && !fs::is_empty(dir, ec)) {
    if (!force)
      throw ReplayError("--out " + dir.string() +
                        " is not empty (an earlier run?): give a new folder, or --force to replace "
                        "the replay's files there");
    for (const char* name : owned) {
      fs::remove(dir / name, ec);
      if (ec) throw ReplayError("cannot remove " + (dir / name).string() + ": " + ec.message());
    }
  }
  fs::create_directories(dir, ec);
  if (ec) throw ReplayError("cannot create " + dir.string() + ": " + ec.message());
}

void write_file(const std::filesystem::path& path, const std::function<void(std::ostream&)>& body) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw ReplayError("cannot write " + path.string());
  body(out);
  out.close();
  if (!out) throw ReplayError("cannot write " + path.string());
}

std::filesystem::path numbered_dir(const std::string& base) {
  std::error_code ec;
  std::filesystem::path dir = base;
  for (int n = 2; std::filesystem::exists(dir, ec); ++n) dir = base + "-" + std::to_string(n);
  return dir;
}

double number_flag(const std::string& flag, const std::string& text) {
  double v = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || !std::isfinite(v))
    throw UsageError(flag + ": not a number: \"" + text + "\"");
  return v;
}

// Exchange-style decimal text: digits with at most one dot, positive.
std::string decimal_flag(const std::string& flag, const std::string& text) {
  if (!(number_flag(flag, text) > 0) || text.find_first_not_of("0123456789.") != std::string::npos)
    throw UsageError(flag + ": expected a positive decimal such as 0.01, got \"" + text + "\"");
  return text;
}

int leverage_flag(const std::string& text) {
  const auto leverage = parse_leverage_text(text);
  if (!leverage)
    throw UsageError("--leverage: expected a whole number from " + std::to_string(kMinLeverage) +
                     " to " + std::to_string(kMaxLeverage) + ", got \"" + text + "\"");
  return *leverage;
}

FillModel fill_flag(int argc, const char* const* argv, int& i) {
  if (i + 1 >= argc) throw UsageError("--fill: needs a value");
  const std::string value = argv[++i];
  if (value == "touch") return {FillModel::Kind::touch, 0};
  if (value != "through") throw UsageError("--fill: expected touch or through N, got \"" + value + "\"");
  if (i + 1 >= argc) throw UsageError("--fill through: needs a number of ticks");
  // A whole number of ticks, 0 to 100000.
  const std::string text = argv[++i];
  int ticks = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), ticks);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || ticks < 0 ||
      ticks > 100000)
    throw UsageError("--fill through: expected a whole number of ticks, got \"" + text + "\"");
  return {FillModel::Kind::through, ticks};
}

bool risk_switch(const std::string& flag, RiskSettings& risk) {
  if (flag == "--drawdown-close-all") risk.drawdown_close_all = true;
  else if (flag == "--cooldown-after-close") risk.cooldown_after_close = true;
  else return false;
  return true;
}

bool risk_flag(const std::string& flag, const std::string& value, RiskSettings& risk) {
  const auto percent = [&] {
    const double v = number_flag(flag, value);
    if (v < 0 || v >= 100)
      throw UsageError(flag + ": expected a percentage from 0 to below 100, got \"" + value + "\"");
    return v;
  };
  if (flag == "--stop-loss-pct") {
    risk.stop_loss_pct = percent();
  } else if (flag == "--max-drawdown-pct") {
    risk.max_drawdown_pct = percent();
  } else if (flag == "--max-cycle-loss-usdt") {
    risk.max_cycle_loss_usdt = number_flag(flag, value);
    if (risk.max_cycle_loss_usdt < 0) throw UsageError(flag + " cannot be negative");
  } else if (flag == "--cooldown-minutes") {
    const double v = number_flag(flag, value);
    if (v < 0 || v != std::floor(v) || v > 1e6)
      throw UsageError(flag + ": expected a whole number of minutes from 0, got \"" + value + "\"");
    risk.cooldown_minutes = static_cast<int>(v);
  } else {
    return false;
  }
  return true;
}

void check_risk_flags(const RiskSettings& risk, std::span<const std::string> swept) {
  const auto given = [&](double v, const char* key) {
    return v > 0 || std::find(swept.begin(), swept.end(), key) != swept.end();
  };
  if (risk.drawdown_close_all && !given(risk.max_drawdown_pct, "max_drawdown_pct"))
    throw UsageError("--drawdown-close-all belongs to --max-drawdown-pct");
  if (risk.cooldown_after_close && !given(risk.cooldown_minutes, "cooldown_minutes"))
    throw UsageError("--cooldown-after-close belongs to --cooldown-minutes");
}

std::string base_url_of(const std::string& flag) {
  if (flag.empty()) return std::string(default_okx_site().base_url);
  if (const OkxSite* site = find_okx_site(flag)) return std::string(site->base_url);
  return flag;
}

void check_base_url(const std::string& url) {
  if (url.empty() || find_okx_site(url)) return;
  if (url.rfind("https://", 0) != 0 && url.rfind("http://127.0.0.1:", 0) != 0) {
    std::string names;
    for (const OkxSite& site : okx_sites()) names += (names.empty() ? "" : ", ") + std::string(site.name);
    throw UsageError("--base-url must be an OKX site (" + names +
                     ") or an https:// URL (plain http only on 127.0.0.1)");
  }
}

std::unique_ptr<ExchangeClient> public_client(const std::string& base_url) {
  return std::make_unique<OkxRestClient>("", "", "", base_url_of(base_url));
}

InstrumentRules fetch_instrument_rules(ExchangeClient& client, const std::string& inst_id) {
  nlohmann::json reply;
  try {
    reply = client.get_instruments("SWAP", inst_id);
  } catch (const ExchangeError& e) {
    throw ReplayError("instrument rules of " + inst_id + ": " + e.what() +
                      " (offline: give --lot-sz, --ct-val and --tick-sz)");
  }
  const InstrumentLookup lookup = read_instrument_reply(reply, inst_id);
  if (lookup.outcome == InstrumentLookup::Outcome::unknown_instrument)
    throw ReplayError("unknown instrument " + inst_id + ": " + lookup.detail);
  if (lookup.outcome != InstrumentLookup::Outcome::found)
    throw ReplayError("instrument rules of " + inst_id + " unreadable: " + lookup.detail);
  return lookup.rules;
}

}  // namespace korvane::replay
