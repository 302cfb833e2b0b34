#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <nlohmann/json.hpp>

#include "korvane/credentials/api_credentials.h"
#include "korvane/engine/korvane_engine.h"
#include "korvane/ui/message_boxes.h"

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMouseEvent;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace korvane {

// Where the two links of the window lead.
inline constexpr const char* OKX_SIGNUP_URL = "https://www.okx.com/join";
inline constexpr const char* TG_GROUP_URL = "https://t.me/korvane";

// Period of the position and profit refreshes.
inline constexpr std::chrono::milliseconds REFRESH_PERIOD{360000};

// The newest lines the log pane keeps; the log file keeps every line.
inline constexpr int LOG_PANE_LINES = 20000;

// What a start hands to the engine factory.
struct EngineRequest {
  ApiCredentials credentials;
  std::vector<std::string> trade_symbols;
  double sz = 0;
  int leverage = 0;
  bool demo = false;  // OKX demo trading
  GovernorSettings governor;  // from the settings file; all off when it names none
  std::function<void(const std::string&)> log_callback;
  std::function<void(double)> pnl_callback;
};
using EngineFactory = std::function<std::shared_ptr<KorvaneEngine>(EngineRequest)>;

// Builds the engine on the live OKX client.
std::shared_ptr<KorvaneEngine> make_live_engine(EngineRequest request);

// What tests replace.
struct AppOptions {
  std::shared_ptr<ui::MessageBoxes> message_boxes;  // null: QMessageBox
  EngineFactory engine_factory;                 // null: make_live_engine
  std::chrono::milliseconds refresh_period = REFRESH_PERIOD;
};

class App;

// Lets any thread post a task to the window's event loop. Once the window is gone a post does
// nothing, so an engine or worker thread that outlives the window never touches it.
// Log lines wait in one queue that a single posted task empties, so a burst of lines costs the
// window one pane update per turn of its event loop, not one per line.
class WindowPost {
 public:
  explicit WindowPost(App* app) : app_(app) {}
  void post(std::function<void(App&)> task);
  void post_log_line(std::string line);
  void detach();

 private:
  void post_log_drain();  // with mutex_ held

  std::mutex mutex_;
  App* app_;
  std::vector<std::string> log_lines_;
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
  void update_window_title();
  void _set_entry_value(QLineEdit* entry, const QString& text);
  QString mask_value(const QString& value) const;
  void refresh_api_status();
  void reload_encrypted_api();

  // Trading control.
  void start_trading();
  void stop_trading();
  void append_log(const std::string& message);  // any thread
  void update_pnl_label(double total);          // any thread
  void schedule_position_refresh();
  void schedule_pnl_refresh();
  void on_close();

  void open_okx_link(QMouseEvent* event = nullptr);
  void open_tg_link(QMouseEvent* event = nullptr);

  // Not widgets.
  std::shared_ptr<KorvaneEngine> trader;
  // Non-zero while an engine is being built; an engine that arrives under another number (the
  // build was stopped, or the window started another one) is discarded.
  std::uint64_t pending_build = 0;
  std::optional<std::thread::id> trader_thread;
  QPointer<QTimer> position_job;
  QPointer<QTimer> pnl_job;
  nlohmann::json config_data;
  std::optional<ApiCredentials> auto_api;
  std::string api_key;
  std::string secret_key;
  std::string passphrase;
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
  QCheckBox* demo_check = nullptr;
  QPushButton* start_button = nullptr;
  QPushButton* stop_button = nullptr;
  QPushButton* reload_api_button = nullptr;
  QLabel* link_label = nullptr;
  QLabel* tg_link_label = nullptr;
  QPlainTextEdit* log_widget = nullptr;
  QPlainTextEdit* info_widget = nullptr;

 signals:
  // A position refresh found the engine stopped and did not arm again.
  void position_refresh_lapsed();
  // A profit refresh has armed its next firing; `queried` says whether it asked an engine.
  void profit_refresh_passed(bool queried);

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class WindowPost;

  void write_log_lines(const std::vector<std::string>& lines);
  void write_position_pane(const std::optional<PositionSnapshot>& snapshot);
  void refresh_position();
  void refresh_pnl();
  void set_status(const QString& text, const QColor& colour);
  void fit_height();
  // What the window showed before a start, restored when the start fails.
  struct ControlState {
    bool start_enabled;
    bool stop_enabled;
    QString status;
    QColor status_colour;
  };
  void on_engine_built(std::uint64_t build, std::shared_ptr<KorvaneEngine> engine,
                       std::optional<std::string> failure, const ControlState& before);
  void run_engine(std::shared_ptr<KorvaneEngine> engine, const ControlState& before);
  void restore_controls(const ControlState& state);
  QPushButton* make_button(const QString& text, const char* name, const char* handler_name,
                           void (App::*handler)());
  void load_image(QLabel* label, const QString& file, QImage& field);

  std::shared_ptr<ui::MessageBoxes> message_boxes_;
  EngineFactory engine_factory_;
  std::chrono::milliseconds refresh_period_;
  std::shared_ptr<WindowPost> post_;
  std::uint64_t last_build_ = 0;
  QFrame* main_frame_ = nullptr;
};

}  // namespace korvane
