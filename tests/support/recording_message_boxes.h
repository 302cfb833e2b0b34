#pragma once

#include <ostream>
#include <string>
#include <vector>

#include <QString>

#include "korvane/ui/message_boxes.h"

namespace korvane::testing {

struct RecordedBox {
  std::string kind;  // "information", "warning", "error" or "question"
  QString title;
  QString text;
  bool operator==(const RecordedBox&) const = default;
};

void PrintTo(const RecordedBox& box, std::ostream* os);

// Records every box instead of showing it, so no test blocks on a modal dialog.
class RecordingBoxes : public ui::MessageBoxes {
 public:
  void information(QWidget*, const QString& title, const QString& text) override;
  void warning(QWidget*, const QString& title, const QString& text) override;
  void error(QWidget*, const QString& title, const QString& text) override;
  bool question(QWidget*, const QString& title, const QString& text) override;

  std::vector<RecordedBox> boxes;
  bool answer = true;  // to every question
};

}  // namespace korvane::testing
