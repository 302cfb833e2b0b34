#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <QImage>
#include <QString>
#include <QWidget>
#include <nlohmann/json.hpp>

#include "korvane/credentials/api_credentials.h"
#include "korvane/desk/governor_entries.h"
#include "korvane/engine/korvane_engine.h"
#include "korvane/desk/alert_desk.h"
#include "korvane/session/trading_session.h"
#include "korvane/ui/message_boxes.h"

class QCheckBox;
class QComboBox;
class QFont;
class QFrame;
class QGridLayout;
class QLabel;
class QLineEdit;
class QMouseEvent;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace korvane {

class LadderTable;

// Where the two links of the window lead.
inline constexpr const char* OKX_SIGNUP_URL = "https://www.okx.com/join";
inline constexpr const char* TG_GROUP_URL = "https://t.me/korvane";

// The newest lines the log pane keeps; the log file keeps every line.
inline constexpr int LOG_PANE_LINES = 20000;

// Builds the engine on the live OKX client, its log in the program's log folder.
std::shared_ptr<KorvaneEngine> make_live_engine(EngineRequest request);

// What tests replace.
struct AppOptions {
  std::shared_ptr<ui::MessageBoxes> message_boxes;  // null: QMessageBox
  EngineFactory engine_factory;                 // null: make_live_engine
  std::shared_ptr<TimerSource> timers;          // null: Qt's timers
  std::chrono::milliseconds refresh_period = REFRESH_PERIOD;
  std::chrono::milliseconds close_grace = kCloseGrace;
  std::filesystem::path journal_path = "korvane.db";  // the engines' order journal
  AlertDeskOptions alerts;
};

// The desk window.
class App : public QWidget {
  Q_OBJECT
 public:
  explicit App(QString api_key_arg = {}, QString secret_key_arg = {},
               QString passphrase_arg = {}, AppOptions options = {});
  ~App() override;

  void init_styles();
  void build_ui();
  void build_left_panel();
  void build_center_panel();
  void build_right_panel();
  void load_images();

  // Settings and credential.
  nlohmann::json load_config();
  void save_config();
  std::optional<ApiCredentials> load_encrypted_api_config();
  void fill_initial_values();
  void fill_credential_entries();
  void fill_trade_entries();  // symbols, size and leverage from config_data
  void update_window_title();
  void _set_entry_value(QLineEdit* entry, const QString& text);
  QString mask_value(const QString& value) const;
  void refresh_api_status();
  void reload_encrypted_api();

  // Trading control: the window's side; the session does the work.
  void start_trading();
  void stop_trading();
  void append_log(const std::string& message);  // any thread
  void update_pnl_label(double total);
  // A close request: asks first while trading; true when the window may close at once.
  bool on_close();

  // The ladder table's menu: the mode of an instrument, and "立即平仓" after the user confirms it.
  void set_ladder_mode(const QString& inst_id, LadderMode mode);
  void close_ladder_now(const LadderView& row);

  // The name of the site chosen in "OKX 站点".
  std::string chosen_okx_site() const;

  // The governor's entries as typed.
  GovernorEntryTexts governor_entries() const;

  void open_okx_link(QMouseEvent* event = nullptr);
  void open_tg_link(QMouseEvent* event = nullptr);

  // Not widgets. The session holds the engine, its threads, the credential in use and the
  // refreshes; it lives as long as the window.
  TradingSession* session = nullptr;
  // The alerts: their settings, the tray icon, and the sink every engine's events go to.
  AlertDesk* alerts = nullptr;
  nlohmann::json config_data;  // config.json as last read: at start-up and by a reload
  std::optional<ApiCredentials> auto_api;
  QImage photo1;
  QImage photo2;

  // Widgets.
  QLabel* title_label = nullptr;
  QLabel* pnl_label = nullptr;
  QLabel* top_status_label = nullptr;
  QLabel* left_image_label = nullptr;
  QLabel* right_image_label = nullptr;
  QWidget* left_panel = nullptr;
  QWidget* center_panel = nullptr;
  QWidget* right_panel = nullptr;
  QLineEdit* api_key_entry = nullptr;
  QLineEdit* secret_key_entry = nullptr;
  QLineEdit* passphrase_entry = nullptr;
  QLabel* api_source_label = nullptr;
  QLineEdit* trade_symbols_entry = nullptr;
  QLineEdit* sz_entry = nullptr;
  QLineEdit* leverage_entry = nullptr;
  QComboBox* okx_site_combo = nullptr;  // "OKX 站点": one of okx_sites(), never a typed host
  QCheckBox* demo_check = nullptr;
  QCheckBox* start_fresh_check = nullptr;
  QLineEdit* max_ladders_entry = nullptr;
  QLineEdit* max_deep_ladders_entry = nullptr;
  QLineEdit* min_margin_ratio_entry = nullptr;
  QLineEdit* max_buys_per_hour_entry = nullptr;
  QPushButton* start_button = nullptr;
  QPushButton* stop_button = nullptr;
  QPushButton* reload_api_button = nullptr;
  QLabel* link_label = nullptr;
  QLabel* tg_link_label = nullptr;
  QTabWidget* log_tabs = nullptr;  // "日志" (log_widget) and "梯子" (ladder_table)
  QPlainTextEdit* log_widget = nullptr;
  LadderTable* ladder_table = nullptr;
  QPlainTextEdit* info_widget = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void write_log_lines(const QStringList& lines);
  void write_position_pane(const PositionSnapshot& snapshot);
  void show_status();
  void show_start_failure(const QString& description);
  // The question before a fresh start: what the journal holds open for `symbols`. True to go on.
  bool confirm_fresh_start(const std::vector<std::string>& symbols);
  void fit_height();
  void build_governor_rows(QGridLayout* grid, const QFont& font);
  void fill_governor_entries();
  void connect_ladder_table();
  QPushButton* make_button(const QString& text, const char* name, const char* handler_name,
                           void (App::*handler)());
  void load_image(QLabel* label, const QString& file, QImage& field);

  std::shared_ptr<ui::MessageBoxes> message_boxes_;
  std::filesystem::path journal_path_;
  QFrame* main_frame_ = nullptr;
  bool close_ready_ = false;  // the session has shut down: the next close request is granted
};

}  // namespace korvane
