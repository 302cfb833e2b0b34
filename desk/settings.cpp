#include "settings.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include <QSaveFile>

#include "bounded_json.h"

namespace korvane {

nlohmann::json read_settings_file(const std::filesystem::path& file) {
  try {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return nlohmann::json::object();
    // A FIFO or a device under the name would block the window's start or be read without end.
    if (!std::filesystem::is_regular_file(file, ec)) return nlohmann::json::object();
    std::ifstream in(file, std::ios::binary);
    if (!in) return nlohmann::json::object();
    std::string bytes(kMaxSettingsFileBytes + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.bad()) return nlohmann::json::object();
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > kMaxSettingsFileBytes) return nlohmann::json::object();
    // The JSON reader would skip a byte-order mark; the file format does not allow one.
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) return nlohmann::json::object();
    nlohmann::json parsed = parse_bounded_json(bytes);
    if (!parsed.is_object()) return nlohmann::json::object();
    return parsed;
  } catch (...) {
    return nlohmann::json::object();
  }
}

std::string settings_file_text(const QString& trade_symbols, const QString& sz,
                               const QString& leverage, bool demo) {
  nlohmann::ordered_json settings;
  settings["trade_symbols"] = trade_symbols.toStdString();
  settings["sz"] = sz.toStdString();
  settings["leverage"] = leverage.toStdString();
  settings["demo"] = demo;
  return settings.dump(2);
}

void write_settings_file(const QString& trade_symbols, const QString& sz, const QString& leverage,
                         bool demo, const std::filesystem::path& file) {
  const std::string text = settings_file_text(trade_symbols, sz, leverage, demo);
  const QString name = QString::fromStdString(file.string());
  QSaveFile out(name);
  if (!out.open(QIODevice::WriteOnly)) {
    throw std::runtime_error("cannot write " + file.string() + ": " +
                             out.errorString().toStdString());
  }
  if (out.write(text.data(), static_cast<qint64>(text.size())) !=
      static_cast<qint64>(text.size())) {
    const std::string why = out.errorString().toStdString();
    out.cancelWriting();
    throw std::runtime_error("cannot write " + file.string() + ": " + why);
  }
  if (!out.commit()) {
    throw std::runtime_error("cannot write " + file.string() + ": " +
                             out.errorString().toStdString());
  }
}

QString settings_value(const nlohmann::json& settings, const char* key, const QString& fallback) {
  if (!settings.is_object()) return fallback;
  const auto it = settings.find(key);
  if (it == settings.end()) return fallback;
  if (it->is_string()) return QString::fromStdString(it->get<std::string>());
  return QString::fromStdString(it->dump());
}

bool settings_demo(const nlohmann::json& settings) {
  if (!settings.is_object()) return false;
  const auto it = settings.find("demo");
  return it != settings.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace korvane
