#pragma once

#include <QString>

namespace korvane::ui {

// How a window shows an API key: its first four characters, "****" and its last four when it
// has at least eight characters (code points, not UTF-16 units); `empty_text` when it is empty;
// `short_text` otherwise. The two short texts are each window's own words.
QString mask_value(const QString& value, const QString& empty_text, const QString& short_text);

}  // namespace korvane::ui
