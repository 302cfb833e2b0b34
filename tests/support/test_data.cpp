#include "test_data.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace korvane::testing {

std::string test_data_text(const std::string& relative_path) {
  const std::string path = std::string(KORVANE_TEST_DATA_DIR) + "/" + relative_path;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read test data " + path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

nlohmann::json test_data_json(const std::string& relative_path) {
  return nlohmann::json::parse(test_data_text(relative_path));
}

}  // namespace korvane::testing
