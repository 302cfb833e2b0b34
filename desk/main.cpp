#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>

#include <QApplication>
#include <QString>

#include "app.h"
#include "korvane_engine.h"

int main(int argc, char** argv) {
  try {
    korvane::ensure_log_dir();
  } catch (const std::exception& e) {
    std::cerr << "korvane: cannot create the log folder " << korvane::log_dir_beside_program()
              << ": " << e.what() << std::endl;
    return 1;
  }

  // The command line is the credential and nothing else. Qt never sees it: it would act on
  // arguments that look like its own options ("-platform", "-style", ...), and a passphrase may
  // well look like one.
  QString credential[3];
  for (int i = 1; i <= 3 && i < argc; ++i) credential[i - 1] = QString::fromLocal8Bit(argv[i]);
  int qt_argc = 1;

  int status = 0;
  {
    QApplication application(qt_argc, argv);
    auto* app = new korvane::App(credential[0], credential[1], credential[2]);
    app->setAttribute(Qt::WA_DeleteOnClose);  // closing destroys the window
    app->show();
    status = QApplication::exec();
    // An engine thread may still be running and holds objects that static destructors would
    // free under it; the log is written through per record, so end here without them.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
  }
}
