// --base-url takes the desk's site names as well as a URL.
#include <gtest/gtest.h>

#include <string>

#include "command_line.h"

namespace korvane::replay {
namespace {

struct BaseUrlCase {
  const char* flag;
  const char* host;  // null: refused
};

class BaseUrlFlag : public ::testing::TestWithParam<BaseUrlCase> {};

TEST_P(BaseUrlFlag, NamesASiteOrAUrl) {
  const BaseUrlCase& c = GetParam();
  if (c.host == nullptr) {
    EXPECT_THROW(check_base_url(c.flag), UsageError) << c.flag;
    return;
  }
  EXPECT_NO_THROW(check_base_url(c.flag)) << c.flag;
  EXPECT_EQ(base_url_of(c.flag), c.host);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, BaseUrlFlag,
    ::testing::Values(BaseUrlCase{"", "https://www.okx.com"},
                      BaseUrlCase{"global", "https://www.okx.com"},
                      BaseUrlCase{"aws", "https://aws.okx.com"},
                      BaseUrlCase{"eea", "https://eea.okx.com"},
                      BaseUrlCase{"us", "https://app.okx.com"},
                      BaseUrlCase{"https://www.okx.com", "https://www.okx.com"},
                      BaseUrlCase{"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
                      BaseUrlCase{"EEA", nullptr}, BaseUrlCase{"mars", nullptr},
                      BaseUrlCase{"http://example.com", nullptr}));

TEST(BaseUrlFlag, TheRefusalNamesTheSites) {
  try {
    check_base_url("europe");
    FAIL();
  } catch (const UsageError& e) {
    const std::string what = e.what();
    for (const char* name : {"global", "aws", "eea", "us"})
      EXPECT_NE(what.find(name), std::string::npos) << what;
  }
}

}  // namespace
}  // namespace korvane::replay
