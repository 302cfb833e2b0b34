#pragma once

#include <QString>

class QWidget;

namespace korvane::ui {

// The windows' modal boxes; tests put a recorder in its place.
class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void error(QWidget* parent, const QString& title, const QString& text) = 0;
  // A yes-or-no question; true for yes.
  virtual bool question(QWidget* parent, const QString& title, const QString& text) = 0;
};

// Shows QMessageBox.
class QtMessageBoxes : public MessageBoxes {
 public:
  void information(QWidget* parent, const QString& title, const QString& text) override;
  void warning(QWidget* parent, const QString& title, const QString& text) override;
  void error(QWidget* parent, const QString& title, const QString& text) override;
  bool question(QWidget* parent, const QString& title, const QString& text) override;
};

// A failure box's text: the Chinese sentence naming what failed, then the system's detail on its
// own line (left out when empty).
QString failure_text(const QString& what_failed, const QString& detail);

}  // namespace korvane::ui
