#pragma once

#include <QWidget>

namespace korvane {

class USDTApp : public QWidget {
  Q_OBJECT
 public:
  explicit USDTApp(QWidget* parent = nullptr);
};

}  // namespace korvane
