#pragma once

#include <QObject>
#include <QString>
#include <QStringView>
#include <memory>
#include <string>
#include <string_view>

#include "korvane/credentials/api_credentials.h"
#include "korvane/ui/message_boxes.h"
#include "korvane/ui/text.h"

class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace korvane {

namespace launcher {

// The credential's white space: a fixed set that includes U+3000, so a value pasted from a
// Chinese input method loses its ideographic spaces too.
bool is_credential_white_space(char32_t c);
QString trim_credential(QStringView text);

// A credential value is handed on exactly as it stands, a leading U+FEFF included.
using ui::from_utf8;

}  // namespace launcher

struct USDTAppOptions {
  // Where to look for the desk program before the search path; empty: beside this program.
  QString desk_program_dir;
  // Null: real QMessageBox dialogs.
  std::shared_ptr<ui::MessageBoxes> message_boxes;
};

// The launcher's window: types, saves and hands the OKX credential to the desk program.
// `root` must be a window without a layout; the object builds its contents into it.
class USDTApp : public QObject {
  Q_OBJECT
 public:
  explicit USDTApp(QWidget* root, USDTAppOptions options = {});
  USDTApp(const USDTApp&) = delete;
  USDTApp& operator=(const USDTApp&) = delete;

  void init_styles();
  void build_main_layout();
  void build_user_api_frame(QWidget* column);
  void build_action_frame(QWidget* column);
  static std::string mask_value(std::string_view value);
  void update_user_api_status_label();
  void toggle_user_secret_visibility();
  void save_user_api_from_ui();
  void sync_user_api_from_ui();
  void try_run_korvane();
  void run_korvane();
  int run();

  // The desk program that a launch would start: beside `desk_program_dir` first, then the
  // search path; never the working folder by accident.
  QString desk_program() const;

  QWidget* root = nullptr;

  // The current credential (UTF-8). Kept apart from the entries: filled into them once while
  // building, afterwards only copied from them, trimmed.
  std::string okx_api_key;
  std::string okx_secret_key;
  std::string okx_passphrase;

  bool show_user_secret_var = false;

  QFrame* outer = nullptr;
  QLabel* title_label = nullptr;
  QLineEdit* api_key_entry = nullptr;
  QLineEdit* secret_key_entry = nullptr;
  QLineEdit* passphrase_entry = nullptr;
  QCheckBox* show_user_secret_check = nullptr;
  QPushButton* save_user_api_button = nullptr;
  QLabel* user_api_status_label = nullptr;
  QPushButton* launch_button = nullptr;

 private:
  ApiCredentials credentials() const;
  void copy_entries_to_fields();

  QString desk_program_dir_;
  std::shared_ptr<ui::MessageBoxes> message_boxes_;
};

}  // namespace korvane
