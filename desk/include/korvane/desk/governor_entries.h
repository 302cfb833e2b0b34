#pragma once

#include <optional>

#include <QString>
#include <nlohmann/json.hpp>

#include "korvane/engine/account_governor.h"

namespace korvane {

// The window's captions of the four governor limits.
inline constexpr const char* kMaxLaddersCaption = "最多梯子数";
inline constexpr const char* kMaxDeepLaddersCaption = "最多满仓梯子数";
inline constexpr const char* kMinMarginRatioCaption = "最低保证金率";
inline constexpr const char* kMaxBuysPerHourCaption = "每小时最多买入";

// The texts of the four entries, as typed.
struct GovernorEntryTexts {
  QString max_ladders;
  QString max_deep_ladders;
  QString min_margin_ratio;
  QString max_buys_per_hour;
};

// What the start makes of them: the limits, or the text of the box that refuses the start (for
// the first entry that cannot be read). Empty text (white space alone included) and 0 are off.
// The counts are whole numbers in decimal digits; the ratio is a decimal number as the size entry
// takes it; none may be negative.
struct GovernorReading {
  std::optional<GovernorSettings> settings;
  QString refusal;
};
GovernorReading read_governor_entries(const GovernorEntryTexts& texts);

// The entries as the settings file gives them: a limit that is on shows the file's text, one that
// is off (absent, 0 or unreadable) shows nothing.
GovernorEntryTexts governor_entry_texts(const nlohmann::json& settings);

}  // namespace korvane
