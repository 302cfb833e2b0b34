#include "korvane/desk/settings.h"

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

#include <QSaveFile>

#include "korvane/common/bounded_file.h"
#include "korvane/common/bounded_json.h"
#include "korvane/desk/field_parsers.h"
#include "korvane/engine/okx_site.h"
#include "korvane/platform/platform.h"

namespace korvane {

nlohmann::json read_settings_file(const std::filesystem::path& file) {
  try {
    // Missing, not a regular file (a FIFO would block the window's start), too large or
    // unreadable: all throw, and all give the empty object.
    const std::string bytes = read_bounded_file(file, kMaxSettingsFileBytes, "the settings file");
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
                               const QString& leverage, bool demo, bool start_fresh,
                               const GovernorSettings& governor, const std::string& okx_site) {
  nlohmann::ordered_json settings;
  settings["trade_symbols"] = trade_symbols.toStdString();
  settings["sz"] = sz.toStdString();
  settings["leverage"] = leverage.toStdString();
  settings["demo"] = demo;
  settings["start_fresh"] = start_fresh;
  if (!okx_site.empty() && okx_site != default_okx_site().name) settings["okx_site"] = okx_site;
  // Off is absent, so a file without limits keeps the bytes it had before they existed.
  if (governor.max_ladders > 0) settings["max_ladders"] = governor.max_ladders;
  if (governor.max_deep_ladders > 0) settings["max_deep_ladders"] = governor.max_deep_ladders;
  if (governor.min_margin_ratio > 0) settings["min_margin_ratio"] = governor.min_margin_ratio;
  if (governor.max_buys_per_hour > 0) settings["max_buys_per_hour"] = governor.max_buys_per_hour;
  return settings.dump(2);
}

void write_settings_file(const QString& trade_symbols, const QString& sz, const QString& leverage,
                         bool demo, bool start_fresh, const GovernorSettings& governor,
                         const std::string& okx_site, const std::filesystem::path& file) {
  const std::string text =
      settings_file_text(trade_symbols, sz, leverage, demo, start_fresh, governor, okx_site);
  const QString name = QString::fromStdString(path_utf8(file));
  QSaveFile out(name);
  if (!out.open(QIODevice::WriteOnly)) {
    throw std::runtime_error("cannot write " + path_utf8(file) + ": " +
                             out.errorString().toStdString());
  }
  if (out.write(text.data(), static_cast<qint64>(text.size())) !=
      static_cast<qint64>(text.size())) {
    const std::string why = out.errorString().toStdString();
    out.cancelWriting();
    throw std::runtime_error("cannot write " + path_utf8(file) + ": " + why);
  }
  if (!out.commit()) {
    throw std::runtime_error("cannot write " + path_utf8(file) + ": " +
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

bool settings_flag(const nlohmann::json& settings, const char* key) {
  if (!settings.is_object()) return false;
  const auto it = settings.find(key);
  return it != settings.end() && it->is_boolean() && it->get<bool>();
}

std::string settings_okx_site(const nlohmann::json& settings) {
  if (settings.is_object()) {
    const auto it = settings.find("okx_site");
    if (it != settings.end() && it->is_string()) {
      if (const OkxSite* site = find_okx_site(it->get<std::string>())) return std::string(site->name);
    }
  }
  return std::string(default_okx_site().name);
}

bool settings_demo(const nlohmann::json& settings) { return settings_flag(settings, "demo"); }

namespace {

// The member as a number: a JSON number, or text the size entry would accept.
std::optional<double> settings_number(const nlohmann::json& settings, const char* key) {
  const auto it = settings.find(key);
  if (it == settings.end()) return std::nullopt;
  std::optional<double> value;
  if (it->is_number()) value = it->get<double>();
  else if (it->is_string()) value = parse_size(QString::fromStdString(it->get<std::string>()));
  if (value && !std::isfinite(*value)) return std::nullopt;
  return value;
}

int settings_count(const nlohmann::json& settings, const char* key) {
  const auto value = settings_number(settings, key);
  if (!value || *value < 1 || *value > std::numeric_limits<int>::max() ||
      *value != std::floor(*value))
    return 0;
  return static_cast<int>(*value);
}

}  // namespace

GovernorSettings settings_governor(const nlohmann::json& settings) {
  GovernorSettings governor;
  if (!settings.is_object()) return governor;
  governor.max_ladders = settings_count(settings, "max_ladders");
  governor.max_deep_ladders = settings_count(settings, "max_deep_ladders");
  governor.max_buys_per_hour = settings_count(settings, "max_buys_per_hour");
  const auto ratio = settings_number(settings, "min_margin_ratio");
  if (ratio && *ratio > 0) governor.min_margin_ratio = *ratio;
  return governor;
}

}  // namespace korvane
