#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include <QString>
#include <nlohmann/json.hpp>

#include "korvane/engine/account_governor.h"

namespace korvane {

inline constexpr const char* CONFIG_FILE = "config.json";

// Three short texts and a flag; a settings file larger than this is not one of ours.
inline constexpr std::size_t kMaxSettingsFileBytes = 1024 * 1024;

// The top-level object of the settings file, or an empty object when the file is missing,
// not a regular file, larger than kMaxSettingsFileBytes, unreadable, not UTF-8 JSON (a byte-order mark included), nested deeper than the bounded
// reader allows, or not an object. Never throws.
nlohmann::json read_settings_file(const std::filesystem::path& file = CONFIG_FILE);

// The file's exact bytes: two-space indent, members in this order ("demo" and "start_fresh" JSON
// booleans), "okx_site" (a site's name, left out for the default site, so a file of the global
// host keeps the bytes it had before the choice existed), then
// each governor limit that is on ("max_ladders", "max_deep_ladders", "min_margin_ratio",
// "max_buys_per_hour", JSON numbers; a limit that is off is left out), raw UTF-8, no final line
// break.
std::string settings_file_text(const QString& trade_symbols, const QString& sz,
                               const QString& leverage, bool demo, bool start_fresh,
                               const GovernorSettings& governor = {},
                               const std::string& okx_site = {});

// Replaces the file whole through a temporary file renamed over it, so a failed write leaves
// the old file as it was. Throws std::runtime_error with the system's description.
void write_settings_file(const QString& trade_symbols, const QString& sz, const QString& leverage,
                         bool demo, bool start_fresh, const GovernorSettings& governor,
                         const std::string& okx_site,
                         const std::filesystem::path& file = CONFIG_FILE);

// The entry text for `key`: its string, another JSON value as JSON text, `fallback` when absent.
QString settings_value(const nlohmann::json& settings, const char* key, const QString& fallback);

// Whether demo trading was chosen: only a JSON true counts; absent (files written before the
// member existed) or anything else is false.
bool settings_demo(const nlohmann::json& settings);

// The chosen OKX site's name: "okx_site" when it names one of okx_sites(), else the default's.
std::string settings_okx_site(const nlohmann::json& settings);

// A member that only a JSON true turns on.
bool settings_flag(const nlohmann::json& settings, const char* key);

// The governor's limits. Each member is a JSON number or its decimal text: a whole number of at
// least 1 for the three counts, a positive number for "min_margin_ratio". Absent (files written
// before the members existed), 0 or anything else leaves that limit off.
GovernorSettings settings_governor(const nlohmann::json& settings);

}  // namespace korvane
