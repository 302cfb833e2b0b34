#include <QApplication>

#include "usdt_app.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  korvane::USDTApp app;
  app.show();
  return application.exec();
}
