#include "korvane/ui/style.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include "korvane/ui/fonts.h"

namespace korvane::ui {

QString style_sheet() {
  // A group box draws its title in its own font, so the frame's font is the caption's; the
  // widgets inside set their own.
  return QStringLiteral(
             "QPushButton { font-family: \"%1\"; font-size: 10pt; font-weight: normal; }\n"
             "QGroupBox { background-color: #ffffff; border: 1px solid #c8cdd3;"
             " border-radius: 3px; margin-top: 9px; font-family: \"%1\"; font-size: 10pt;"
             " font-weight: bold; }\n"
             "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
             " left: 8px; padding: 0 3px; background-color: #ffffff; }\n"
             "QLabel[korvaneStyle=\"Header.TLabel\"] { font-family: \"%1\"; font-size: 18pt;"
             " font-weight: bold; background-color: #f4f6f8; }\n"
             "QLineEdit:read-only { background-color: #f1f3f5; }\n"
             "QLineEdit { lineedit-password-character: 42; }\n")
      .arg(ui_font_family());
}

void apply_style() {
  if (QApplication::style()->name().compare(QStringLiteral("fusion"), Qt::CaseInsensitive) != 0) {
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
      QApplication::setStyle(fusion);
    }
  }
  // Setting an equal sheet again would still re-polish every widget.
  const QString sheet = style_sheet();
  if (qApp->styleSheet() != sheet) qApp->setStyleSheet(sheet);
}

void fill_background(QWidget* widget, const QColor& background) {
  QPalette palette = widget->palette();
  palette.setColor(widget->backgroundRole(), background);
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
}

void set_colours(QWidget* widget, const QColor& text, const QColor& background) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::Window, background);
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
}

}  // namespace korvane::ui
