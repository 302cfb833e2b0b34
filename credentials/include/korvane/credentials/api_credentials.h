#pragma once

#include <string>

namespace korvane {

// One OKX API key, UTF-8 throughout.
struct ApiCredentials {
  std::string api_key;
  std::string secret_key;
  std::string passphrase;

  bool complete() const { return !api_key.empty() && !secret_key.empty() && !passphrase.empty(); }
  bool operator==(const ApiCredentials&) const = default;
};

}  // namespace korvane
