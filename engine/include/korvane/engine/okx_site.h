#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvane {

// One of OKX's own API hosts. An API key works only on the host of its account's region.
struct OkxSite {
  std::string_view name;      // in config.json and the replay's --base-url: "global", "aws", ...
  std::string_view label;     // in the window's "OKX 站点" list
  std::string_view base_url;  // scheme and host, no trailing slash
  // Whether the region offers USDT perpetual swaps to retail accounts is not confirmed: an
  // instrument this host does not list may be the region's rule, not a typo.
  bool swaps_unconfirmed = false;
};

// Every host the programs may trade on; the first is the default.
std::span<const OkxSite> okx_sites();
const OkxSite& default_okx_site();
// The site of that name, or none.
const OkxSite* find_okx_site(std::string_view name);
// The site of that name; the default for an empty or unknown name.
const OkxSite& okx_site_or_default(std::string_view name);

// The instrument check's line for an id the site does not list; on a site whose region may not
// offer swaps it says that this may be why.
std::string unknown_instrument_line(const std::string& inst_id, const OkxSite& site);

// For tests and development only: points the desk at an exchange on this machine. Anything but
// a loopback address is refused, so the signed credential can never be sent to a host typed in.
inline constexpr const char* kOkxBaseUrlVariable = "KORVANE_OKX_BASE_URL";

// "http://" or "https://", then 127.x.x.x, [::1] or localhost, an optional port and an optional
// path; no user part, query or fragment.
bool is_loopback_base_url(std::string_view url);

// Where the client connects: the site's host, or the override when one is given.
struct OkxEndpoint {
  std::string base_url;
  // With an override: the line that says it is in use, or why it was refused. Empty otherwise.
  std::string line;
  bool refused = false;  // the override is not a loopback address: nothing may be sent
};

// `override_value`: the variable's value, none when it is unset (an empty value counts as unset).
OkxEndpoint okx_endpoint(const OkxSite& site, const std::optional<std::string>& override_value);
// The same with the variable read from the environment.
OkxEndpoint okx_endpoint_from_environment(const OkxSite& site);
std::optional<std::string> okx_base_url_override();

}  // namespace korvane
