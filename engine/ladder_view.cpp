#include "korvane/engine/ladder_view.h"

namespace korvane {

const char* ladder_mode_text(LadderMode mode) {
  switch (mode) {
    case LadderMode::normal:
      return "正常";
    case LadderMode::take_profit_only:
      return "只平不开";
    case LadderMode::paused:
      return "暂停";
  }
  return "";
}

const char* ladder_mode_key(LadderMode mode) {
  switch (mode) {
    case LadderMode::normal:
      return "normal";
    case LadderMode::take_profit_only:
      return "take_profit_only";
    case LadderMode::paused:
      return "paused";
  }
  return "";
}

std::optional<LadderMode> ladder_mode_from_key(std::string_view key) {
  for (const LadderMode mode : {LadderMode::normal, LadderMode::take_profit_only, LadderMode::paused})
    if (key == ladder_mode_key(mode)) return mode;
  return std::nullopt;
}

}  // namespace korvane
