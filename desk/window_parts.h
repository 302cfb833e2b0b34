#pragma once

// Pieces the desk window's files share; not part of the desk's public headers.

#include <exception>
#include <iostream>
#include <string>

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>

#include "korvane/desk/app.h"
#include "korvane/engine/failure_text.h"
#include "korvane/ui/fonts.h"
#include "korvane/ui/style.h"

namespace korvane::desk_window {

inline const QColor kWindowBackground{ui::WINDOW_BACKGROUND};
inline const QColor kFrameBackground{ui::FRAME_BACKGROUND};
inline const QColor kHeading{"#1d3557"};
inline const QColor kWaitingStatus{"#555555"};
inline const QColor kWarningStatus{ui::WARNING_TEXT};

inline QString ui_family() { return ui::ui_font_family(); }
inline QString mono_family() { return ui::mono_font_family(); }

QLabel* make_label(const QString& text, const QString& name, const QFont& font,
                   const QColor& colour, const QColor& background);

}  // namespace korvane::desk_window
