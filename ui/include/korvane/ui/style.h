#pragma once

#include <QColor>
#include <QString>

class QWidget;

namespace korvane::ui {

inline constexpr const char* WINDOW_BACKGROUND = "#f4f6f8";
inline constexpr const char* FRAME_BACKGROUND = "#ffffff";
// Text that warns: dark orange, readable on both backgrounds.
inline constexpr const char* WARNING_TEXT = "#c25e00";

// The style sheet both windows share: buttons, labelled frames and their captions, the header
// label, read-only and masked entries.
QString style_sheet();

// Puts the Fusion theme (the stand-in for "clam") and the shared style sheet on the application;
// a second call changes nothing, so every window may call it.
void apply_style();

// Fills the widget's own background role (Window for most widgets, Button for buttons and check
// boxes) with `background`.
void fill_background(QWidget* widget, const QColor& background);

// Text colour and background of a plain widget such as a label.
void set_colours(QWidget* widget, const QColor& text, const QColor& background);

}  // namespace korvane::ui
