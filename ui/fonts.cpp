#include "korvane/ui/fonts.h"

#include <QFontDatabase>
#include <QStringList>

namespace korvane::ui {

namespace {

// The first installed family of the list; the last one when none is, so the font matcher picks
// its substitute for a face that at least names the kind.
QString first_family(const QStringList& families) {
  for (const QString& family : families) {
    if (QFontDatabase::hasFamily(family)) return family;
  }
  return families.back();
}

}  // namespace

QString ui_font_family() {
  static const QString family =
      first_family({QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
                    QStringLiteral("DejaVu Sans")});
  return family;
}

QString mono_font_family() {
  static const QString family =
      first_family({QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono"),
                    QStringLiteral("Liberation Mono"), QStringLiteral("Monospace")});
  return family;
}

QFont make_font(const QString& family, int points, bool bold, bool underline) {
  QFont font(family, points);
  font.setBold(bold);
  font.setItalic(false);
  font.setUnderline(underline);
  return font;
}

}  // namespace korvane::ui
