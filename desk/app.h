#pragma once

#include <QWidget>

namespace korvane {

class App : public QWidget {
  Q_OBJECT
 public:
  explicit App(QWidget* parent = nullptr);
};

}  // namespace korvane
