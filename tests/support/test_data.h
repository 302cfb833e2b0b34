#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace korvane::testing {

// A file under tests/data, e.g. "okx/account_balance.json"; throws when it cannot be read.
std::string test_data_text(const std::string& relative_path);
nlohmann::json test_data_json(const std::string& relative_path);

}  // namespace korvane::testing
