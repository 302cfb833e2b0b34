#pragma once

#include <string_view>

#include <QString>

namespace korvane::ui {

// UTF-8 bytes as a QString, a leading U+FEFF kept: QString::fromUtf8 / fromStdString drop it,
// and in a credential it is part of the value.
QString from_utf8(std::string_view text);

}  // namespace korvane::ui
