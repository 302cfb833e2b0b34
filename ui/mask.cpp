#include "korvane/ui/mask.h"

#include <vector>

namespace korvane::ui {

QString mask_value(const QString& value, const QString& empty_text, const QString& short_text) {
  // Where each code point starts; a low surrogate after a high one continues it. Slicing the
  // UTF-16 text keeps every unit as it was (QString::fromUcs4 would drop a leading U+FEFF).
  std::vector<qsizetype> starts;
  for (qsizetype i = 0; i < value.size(); ++i) {
    if (i > 0 && value[i].isLowSurrogate() && value[i - 1].isHighSurrogate()) continue;
    starts.push_back(i);
  }
  if (starts.empty()) return empty_text;
  if (starts.size() < 8) return short_text;
  const qsizetype head_end = starts[4];
  const qsizetype tail_begin = starts[starts.size() - 4];
  return value.first(head_end) + QStringLiteral("****") + value.sliced(tail_begin);
}

}  // namespace korvane::ui
