// config.json through the desk's own reader and the three entry values and the demo flag it gives.
#include <cstddef>
#include <cstdint>

#include <QString>

#include "fuzz_support.h"
#include "korvane/desk/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvane;
  static const std::filesystem::path file = fuzz::scratch_dir() / CONFIG_FILE;
  fuzz::write_file(file, fuzz::as_text(data, size));
  const nlohmann::json settings = read_settings_file(file);
  if (!settings.is_object()) fuzz::broken("the settings are not an object");
  for (const char* key : {"trade_symbols", "sz", "leverage"}) {
    const QString value = settings_value(settings, key, QStringLiteral("fallback"));
    if (value.isNull()) fuzz::broken("a null entry text");
  }
  settings_demo(settings);
  const GovernorSettings governor = settings_governor(settings);
  if (governor.max_ladders < 0 || governor.max_deep_ladders < 0 || governor.max_buys_per_hour < 0 ||
      !(governor.min_margin_ratio >= 0))
    fuzz::broken("a governor limit below off");
  return 0;
}
