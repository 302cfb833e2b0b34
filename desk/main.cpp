#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include <QApplication>
#include <QPointer>
#include <QString>

#include "korvane/desk/app.h"
#include "korvane/desk/command_line.h"
#include "korvane/ui/text.h"
#include "korvane/credentials/credential_handover.h"
#include "korvane/engine/korvane_engine.h"
#include "korvane/ui/message_boxes.h"
#include "korvane/engine/program_folder.h"
#include "korvane/desk/startup.h"
#include "korvane/session/owned_threads.h"
#include "korvane/session/trading_session.h"
#include "korvane/user_data/folder_lock.h"
#include "korvane/user_data/user_data_folder.h"

int main(int argc, char** argv) {
  // Before the credential is read: these words are never a key, and a user who typed one must
  // not see it taken as the API key.
  switch (korvane::desk_command(argc, argv)) {
    case korvane::DeskCommand::help:
      std::cout << korvane::desk_usage_text() << std::flush;
      return 0;
    case korvane::DeskCommand::version:
      std::cout << korvane::desk_version_text() << std::flush;
      return 0;
    case korvane::DeskCommand::run:
      break;
  }

  // First of all, so nothing this program starts inherits the launcher's pipe or variable.
  korvane::ApiCredentials given;
  try {
    given = korvane::desk_start_credentials(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "korvane: " << e.what() << std::endl;
  }

  // The command line is the credential and nothing else. Qt never sees it: it would act on
  // arguments that look like its own options ("-platform", "-style", ...), and a passphrase may
  // well look like one.
  // UTF-8 bytes as they are: a leading U+FEFF stays part of the value.
  const QString credential[3] = {korvane::ui::from_utf8(given.api_key),
                                 korvane::ui::from_utf8(given.secret_key),
                                 korvane::ui::from_utf8(given.passphrase)};
  int qt_argc = 1;

  int status = 0;
  {
    QApplication application(qt_argc, argv);
    // Before the window: without the folder no run could keep its log.
    korvane::ui::QtMessageBoxes boxes;
    // Installed: the working-folder files and the logs live in the user's data folder.
    if (!korvane::enter_user_data_dir(boxes)) return 1;
    const std::filesystem::path installed_logs = korvane::program_log_dir();
    if (!korvane::prepare_log_folder(boxes, installed_logs.empty()
                                                ? korvane::log_dir_beside_program()
                                                : installed_logs)) {
      return 1;
    }
    // Held until the process ends: a second desk in this folder would trade the same journal.
    const std::optional<korvane::FolderLock> folder_lock = korvane::take_folder_lock(boxes);
    if (!folder_lock) return 1;
    QPointer<korvane::App> app = new korvane::App(credential[0], credential[1], credential[2]);
    app->setAttribute(Qt::WA_DeleteOnClose);  // closing destroys the window
    app->show();
    status = QApplication::exec();
    delete app;  // if the close's deferred delete has not run yet: the session stops its engines
    // The close waited for the engines' loops; what is left (a refresh, a build) ends within
    // the grace. Only a thread stuck past it keeps the process from its normal end: it holds
    // objects that static destructors would free under it, and the log is written through per
    // record, so end without them then.
    if (!korvane::OwnedThreads::desk().join_all(korvane::kCloseGrace)) {
      std::cerr << "korvane: " << korvane::OwnedThreads::desk().running()
                << " threads still running after the close grace; ending without them" << std::endl;
      std::cout.flush();
      std::fflush(nullptr);
      std::_Exit(status);
    }
  }
  return status;
}
