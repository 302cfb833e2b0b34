#pragma once

#include <QFont>
#include <QString>

namespace korvane::ui {

// Arial where installed, else the closest sans-serif face of one fallback list.
QString ui_font_family();

// Consolas where installed, else the closest fixed-pitch face.
QString mono_font_family();

// Every attribute set explicitly, so a bold group-box title font does not leak into the widgets
// inside the box.
QFont make_font(const QString& family, int points, bool bold = false, bool underline = false);

}  // namespace korvane::ui
