#include "korvane/engine/okx_site.h"

#include <array>
#include <charconv>
#include <cstdlib>

namespace korvane {

namespace {

// The global host first: it is what every start used before the choice existed.
constexpr std::array<OkxSite, 4> kSites{{
    {"global", "全球 (www.okx.com)", "https://www.okx.com", false},
    {"aws", "全球 AWS (aws.okx.com)", "https://aws.okx.com", false},
    {"eea", "欧洲经济区 EEA (eea.okx.com)", "https://eea.okx.com", true},
    {"us", "美国 US (app.okx.com)", "https://app.okx.com", true},
}};

bool whole_number(std::string_view text, unsigned max) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value <= max;
}

bool loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8 in dotted decimal, four parts.
  if (host.substr(0, 4) != "127.") return false;
  int parts = 0;
  while (!host.empty()) {
    const std::size_t dot = host.find('.');
    if (!whole_number(host.substr(0, dot), 255)) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
    if (host.empty()) return false;
  }
  return parts == 4;
}

}  // namespace

std::span<const OkxSite> okx_sites() { return kSites; }

const OkxSite& default_okx_site() { return kSites.front(); }

const OkxSite* find_okx_site(std::string_view name) {
  for (const OkxSite& site : kSites)
    if (site.name == name) return &site;
  return nullptr;
}

const OkxSite& okx_site_or_default(std::string_view name) {
  const OkxSite* site = find_okx_site(name);
  return site ? *site : default_okx_site();
}

std::string unknown_instrument_line(const std::string& inst_id, const OkxSite& site) {
  std::string line = "交易对不存在: " + inst_id;
  if (site.swaps_unconfirmed)
    line += "（所选 OKX 站点 " + std::string(site.label) +
            " 所在地区可能不向个人账户提供 USDT 永续合约；请确认 API Key 所属站点）";
  return line;
}

bool is_loopback_base_url(std::string_view url) {
  std::string_view rest;
  if (url.substr(0, 7) == "http://")
    rest = url.substr(7);
  else if (url.substr(0, 8) == "https://")
    rest = url.substr(8);
  else
    return false;
  if (rest.find_first_of("?#@\\ \t\r\n") != std::string_view::npos) return false;
  const std::string_view authority = rest.substr(0, rest.find('/'));
  std::string_view host = authority;
  // The port follows the last ':' outside an IPv6 literal's brackets.
  const std::size_t bracket = authority.rfind(']');
  const std::size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    const std::string_view port = authority.substr(colon + 1);
    if (!whole_number(port, 65535) || port.front() == '0') return false;
    host = authority.substr(0, colon);
  }
  return loopback_host(host);
}

OkxEndpoint okx_endpoint(const OkxSite& site, const std::optional<std::string>& override_value) {
  OkxEndpoint endpoint;
  endpoint.base_url = std::string(site.base_url);
  if (!override_value || override_value->empty()) return endpoint;
  if (!is_loopback_base_url(*override_value)) {
    endpoint.refused = true;
    endpoint.line = std::string(kOkxBaseUrlVariable) +
                    " 只接受本机地址 (127.0.0.1、[::1] 或 localhost)，已拒绝: " + *override_value;
    return endpoint;
  }
  endpoint.base_url = *override_value;
  endpoint.line = "OKX 地址取自 " + std::string(kOkxBaseUrlVariable) + ": " + *override_value +
                  "（仅供测试，所选站点不生效）";
  return endpoint;
}

std::optional<std::string> okx_base_url_override() {
  const char* value = std::getenv(kOkxBaseUrlVariable);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

OkxEndpoint okx_endpoint_from_environment(const OkxSite& site) {
  return okx_endpoint(site, okx_base_url_override());
}

}  // namespace korvane
