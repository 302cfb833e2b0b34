#pragma once

// What the commands of korvane-replay share on their command line.
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <span>
#include <string>

#include "korvane/engine/exchange_client.h"
#include "korvane/engine/instrument_rules.h"
#include "korvane/engine/risk.h"
#include "korvane/replay/minute_series.h"
#include "korvane/replay/replay_account.h"

namespace korvane::replay {

// Arguments the command cannot run with; an empty text asks for the usage alone (--help).
class UsageError : public ReplayError {
 public:
  using ReplayError::ReplayError;
};

// Runs `command` and gives its exit status: 0 done (or the usage asked for), 1 failed, 2 bad
// arguments. What went wrong reaches `err` as "korvane-replay: ...", a usage error with `usage`.
int run_command(std::ostream& err, const char* usage, const std::function<int()>& command);

// --out: a new or empty folder, so no file of an earlier run sits beside this run's (an old
// chart.png beside a --no-chart summary); with `force` the `owned` files a run writes are removed
// first, and nothing else. Throws ReplayError.
void prepare_out_dir(const std::filesystem::path& dir, bool force,
                     std::span<const char* const> owned);

// Writes one output file whole through `body`; throws ReplayError when it cannot be written.
void write_file(const std::filesystem::path& path, const std::function<void(std::ostream&)>& body);

// `base`, or `base`-2, -3, ...: the first that does not exist yet (a run never writes into an
// earlier run's folder).
std::filesystem::path numbered_dir(const std::string& base);

// The flags' values; each throws UsageError naming `flag` and the text it got.
double number_flag(const std::string& flag, const std::string& text);    // finite, whole text
std::string decimal_flag(const std::string& flag, const std::string& text);  // positive, like 0.01
int leverage_flag(const std::string& text);  // as the desk reads its entry: 1 to 125
// --fill touch | --fill through N, with argv[i] the flag; moves `i` past what it read.
FillModel fill_flag(int argc, const char* const* argv, int& i);
// The loss limits' flags, read alike by every command. risk_switch takes --drawdown-close-all and
// --cooldown-after-close, risk_flag the four with a value; each is false for any other flag.
bool risk_switch(const std::string& flag, RiskSettings& risk);
bool risk_flag(const std::string& flag, const std::string& value, RiskSettings& risk);
// A switch without the limit it belongs to would change nothing: refused. `swept` names the
// keys a sweep varies, which count as given.
void check_risk_flags(const RiskSettings& risk, std::span<const std::string> swept = {});
// --base-url: a site's name of okx_sites() ("global", "aws", "eea", "us"), an https:// URL, or
// plain http on 127.0.0.1 only (the tests' loopback exchange).
void check_base_url(const std::string& url);
// The host --base-url names: a site's, the URL as given, the default site's when empty.
std::string base_url_of(const std::string& flag);

// OKX's public endpoints (no credential), at the host `base_url` names or the default host.
std::unique_ptr<ExchangeClient> public_client(const std::string& base_url);
// The rules of `inst_id` as the exchange gives them; throws ReplayError with what went wrong and,
// for an unreachable exchange, how to give them offline.
InstrumentRules fetch_instrument_rules(ExchangeClient& client, const std::string& inst_id);

}  // namespace korvane::replay
