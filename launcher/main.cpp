#include <QApplication>
#include <QWidget>

#include "usdt_app.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QWidget root;
  korvane::USDTApp app(&root);
  return app.run();
}
