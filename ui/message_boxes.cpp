#include "korvane/ui/message_boxes.h"

#include <QMessageBox>

namespace korvane::ui {

void QtMessageBoxes::information(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::information(parent, title, text);
}

void QtMessageBoxes::warning(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::warning(parent, title, text);
}

void QtMessageBoxes::error(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::critical(parent, title, text);
}

bool QtMessageBoxes::question(QWidget* parent, const QString& title, const QString& text) {
  // No is the default: a stray Enter does not end a run.
  return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

QString failure_text(const QString& what_failed, const QString& detail) {
  if (detail.isEmpty()) return what_failed;
  return what_failed + QLatin1Char('\n') + detail;
}

}  // namespace korvane::ui
