#include <QApplication>

#include "app.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  korvane::App app;
  app.show();
  return application.exec();
}
