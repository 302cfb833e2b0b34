// The alert settings file's reader. The first byte picks the layer: even, the rest is the file as
// it lies on disk; odd, the rest is a plaintext sealed under this machine's key, so that the JSON
// reader behind the seal is reached. Settings that read back are saved and read again, and must
// give the same settings.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "fuzz_support.h"
#include "korvane/alerts/alert_settings.h"
#include "korvane/credentials/machine_key.h"
#include "korvane/credentials/sealed_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvane;
  if (size == 0) return 0;
  const std::string_view input = fuzz::as_text(data + 1, size - 1);
  static const std::filesystem::path file = fuzz::scratch_dir() / ALERTS_FILE;
  if ((data[0] & 1) == 0) {
    fuzz::write_file(file, input);
  } else {
    try {
      write_sealed_file(file, input, get_machine_id(), kMaxAlertsFileBytes, "the fuzzed settings");
    } catch (const std::exception&) {
      return 0;  // too long to seal: the reader never sees it
    }
  }
  const AlertSettingsRead read = read_alert_settings(file);
  if (read.status == AlertSettingsRead::Status::Absent) fuzz::broken("a written file read as absent");
  if (read.status != AlertSettingsRead::Status::Read) {
    if (!(read.settings == AlertSettings{})) fuzz::broken("a failed read kept settings");
    return 0;
  }
  try {
    save_alert_settings(read.settings, file);
  } catch (const std::runtime_error&) {
    return 0;  // a value the saver refuses (not UTF-8, too long): the old file stays
  }
  const AlertSettingsRead again = read_alert_settings(file);
  if (again.status != AlertSettingsRead::Status::Read || !(again.settings == read.settings))
    fuzz::broken("saved settings read back different");
  return 0;
}
