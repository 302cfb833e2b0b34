#include "recording_message_boxes.h"

namespace korvane::testing {

void PrintTo(const RecordedBox& box, std::ostream* os) {
  *os << box.kind << " \"" << box.title.toStdString() << "\": \"" << box.text.toStdString()
      << "\"";
}

void RecordingBoxes::information(QWidget*, const QString& title, const QString& text) {
  boxes.push_back({"information", title, text});
}

void RecordingBoxes::warning(QWidget*, const QString& title, const QString& text) {
  boxes.push_back({"warning", title, text});
}

void RecordingBoxes::error(QWidget*, const QString& title, const QString& text) {
  boxes.push_back({"error", title, text});
}

bool RecordingBoxes::question(QWidget*, const QString& title, const QString& text) {
  boxes.push_back({"question", title, text});
  return answer;
}

}  // namespace korvane::testing
