#include "korvane/engine/okx_site.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "korvane/engine/korvane_engine.h"
#include "loopback_http_server.h"
#include "temp_dir.h"

namespace {

using korvane::OkxSite;
using korvane::testing::LoopbackHttpServer;
using korvane::testing::TempDir;

TEST(OkxSites, TheGlobalHostComesFirstAndIsTheDefault) {
  const auto sites = korvane::okx_sites();
  ASSERT_FALSE(sites.empty());
  EXPECT_EQ(sites.front().name, "global");
  EXPECT_EQ(sites.front().base_url, "https://www.okx.com");
  EXPECT_EQ(&korvane::default_okx_site(), &sites.front());
  EXPECT_EQ(&korvane::okx_site_or_default(""), &sites.front());
  EXPECT_EQ(&korvane::okx_site_or_default("mars"), &sites.front());
  EXPECT_EQ(korvane::find_okx_site("mars"), nullptr);
}

TEST(OkxSites, EveryHostIsOneOfOkxsOwnOverHttps) {
  const std::set<std::string> expected = {"https://www.okx.com", "https://aws.okx.com",
                                          "https://eea.okx.com", "https://app.okx.com"};
  std::set<std::string> hosts, names, labels;
  for (const OkxSite& site : korvane::okx_sites()) {
    hosts.insert(std::string(site.base_url));
    names.insert(std::string(site.name));
    labels.insert(std::string(site.label));
    EXPECT_EQ(korvane::find_okx_site(site.name), &site);
    EXPECT_NE(site.label.find(site.base_url.substr(8)), std::string_view::npos) << site.label;
  }
  EXPECT_EQ(hosts, expected);
  EXPECT_EQ(names.size(), korvane::okx_sites().size());
  EXPECT_EQ(labels.size(), korvane::okx_sites().size());
}

TEST(OkxSites, AnUnknownInstrumentOnARegionalSiteSaysTheRegionMayOfferNoSwaps) {
  EXPECT_EQ(korvane::unknown_instrument_line("BTC-USDT-SWAPP", korvane::default_okx_site()),
            "交易对不存在: BTC-USDT-SWAPP");
  for (const char* name : {"eea", "us"}) {
    const OkxSite& site = *korvane::find_okx_site(name);
    const std::string line = korvane::unknown_instrument_line("BTC-USDT-SWAP", site);
    EXPECT_EQ(line.rfind("交易对不存在: BTC-USDT-SWAP（", 0), 0u) << line;
    EXPECT_NE(line.find("永续合约"), std::string::npos) << line;
    EXPECT_NE(line.find(std::string(site.label)), std::string::npos) << line;
  }
}

struct LoopbackCase {
  const char* url;
  bool loopback;
};

class LoopbackOnly : public ::testing::TestWithParam<LoopbackCase> {};

TEST_P(LoopbackOnly, AcceptsOnlyThisMachine) {
  EXPECT_EQ(korvane::is_loopback_base_url(GetParam().url), GetParam().loopback) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(
    Urls, LoopbackOnly,
    ::testing::Values(LoopbackCase{"http://127.0.0.1:8080", true},
                      LoopbackCase{"http://127.0.0.1", true},
                      LoopbackCase{"https://127.1.2.3:443/okx", true},
                      LoopbackCase{"http://localhost:9000", true},
                      LoopbackCase{"http://[::1]:9000/", true},
                      LoopbackCase{"https://www.okx.com", false},
                      LoopbackCase{"http://127.0.0.1.evil.example:80", false},
                      LoopbackCase{"http://127.0.0.1@evil.example", false},
                      LoopbackCase{"http://evil.example#@127.0.0.1", false},
                      LoopbackCase{"http://evil.example/?x=127.0.0.1", false},
                      LoopbackCase{"http://localhost.evil.example", false},
                      LoopbackCase{"http://128.0.0.1:80", false},
                      LoopbackCase{"http://127.0.0.256", false},
                      LoopbackCase{"http://127.0.0:80", false},
                      LoopbackCase{"http://127.0.0.1:0", false},
                      LoopbackCase{"http://127.0.0.1:99999", false},
                      LoopbackCase{"http://127.0.0.1:", false},
                      LoopbackCase{"http://[::2]:80", false},
                      LoopbackCase{"ftp://127.0.0.1", false},
                      LoopbackCase{"127.0.0.1:8080", false},
                      LoopbackCase{"http://192.168.1.5:8080", false},
                      LoopbackCase{"", false}));

TEST(OkxEndpoint, WithoutAnOverrideTheSitesHostAndNoLine) {
  const auto endpoint = korvane::okx_endpoint(*korvane::find_okx_site("eea"), std::nullopt);
  EXPECT_EQ(endpoint.base_url, "https://eea.okx.com");
  EXPECT_TRUE(endpoint.line.empty());
  EXPECT_FALSE(endpoint.refused);
  EXPECT_TRUE(korvane::okx_endpoint(korvane::default_okx_site(), std::string()).line.empty());
}

TEST(OkxEndpoint, ALoopbackOverrideIsUsedAndSaysSo) {
  const auto endpoint =
      korvane::okx_endpoint(korvane::default_okx_site(), std::string("http://127.0.0.1:18080"));
  EXPECT_EQ(endpoint.base_url, "http://127.0.0.1:18080");
  EXPECT_FALSE(endpoint.refused);
  EXPECT_NE(endpoint.line.find("KORVANE_OKX_BASE_URL"), std::string::npos);
  EXPECT_NE(endpoint.line.find("http://127.0.0.1:18080"), std::string::npos);
}

TEST(OkxEndpoint, AnyOtherOverrideIsRefusedWithALine) {
  const auto endpoint =
      korvane::okx_endpoint(korvane::default_okx_site(), std::string("https://okx.example.net"));
  EXPECT_TRUE(endpoint.refused);
  EXPECT_NE(endpoint.line.find("KORVANE_OKX_BASE_URL"), std::string::npos);
  EXPECT_NE(endpoint.line.find("已拒绝"), std::string::npos);
}

// The live client of an engine, through the variable, as a developer points the desk at a test
// exchange.
class EngineSite : public ::testing::Test {
 protected:
  ~EngineSite() override { unsetenv(korvane::kOkxBaseUrlVariable); }

  std::shared_ptr<korvane::KorvaneEngine> build(const std::string& site = {}) {
    korvane::EngineOptions options;
    options.log_dir = dir.path();
    options.journal_path = dir.path() / "korvane.db";
    options.sleep = [](std::chrono::milliseconds) {};
    options.okx_site = site;
    return std::make_shared<korvane::KorvaneEngine>(
        "key", "secret", "passphrase", std::vector<std::string>{"BTC-USDT-SWAP"}, 1.0, 5,
        [this](const std::string& line) {
          std::lock_guard lock(mutex);
          lines.push_back(line);
        },
        nullptr, std::move(options));
  }
  bool logged(const std::string& start) {
    std::lock_guard lock(mutex);
    for (const auto& l : lines)
      if (l.rfind(start, 0) == 0) return true;
    return false;
  }

  TempDir dir;
  std::mutex mutex;
  std::vector<std::string> lines;
};

TEST_F(EngineSite, ALoopbackOverrideCarriesTheEnginesRequestsAndIsLogged) {
  LoopbackHttpServer server;
  setenv(korvane::kOkxBaseUrlVariable, server.base_url().c_str(), 1);
  auto engine = build("eea");
  EXPECT_GT(server.request_count(), 0u);
  EXPECT_TRUE(logged("OKX 地址取自 KORVANE_OKX_BASE_URL: " + server.base_url()));
  EXPECT_FALSE(logged("OKX 站点"));
}

TEST_F(EngineSite, ANonLoopbackOverrideFailsTheStartBeforeAnyRequest) {
  setenv(korvane::kOkxBaseUrlVariable, "https://okx.example.net", 1);
  try {
    build();
    FAIL() << "an engine was built for a typed host";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("已拒绝"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(logged("KORVANE_OKX_BASE_URL 只接受本机地址"));
}

}  // namespace
