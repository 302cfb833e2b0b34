#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include <QObject>
#include <QString>

#include "korvane/alerts/alert_settings.h"
#include "korvane/desk/alert_hub.h"
#include "korvane/engine/engine_events.h"
#include "korvane/ui/message_boxes.h"

class QCheckBox;
class QComboBox;
class QDialog;
class QLineEdit;
class QPushButton;
class QSystemTrayIcon;
class QWidget;

namespace korvane {

class TradingSession;

struct AlertDeskOptions {
  AlertHubOptions hub;
  std::filesystem::path settings_file = ALERTS_FILE;
  std::optional<bool> send;  // unset: the engines' events are sent; tests of other things turn it off
};

// The desk's side of the alerts: the settings (a check box for the desktop notifications, the
// webhook's kind, URL, bot token and chat id, masked, kept in alerts.enc), the "测试" button, the
// tray icon, and the hub that every engine of the session sends its events to.
class AlertDesk : public QObject {
  Q_OBJECT
 public:
  AlertDesk(QWidget* window, TradingSession* session, std::shared_ptr<ui::MessageBoxes> boxes,
            AlertDeskOptions options = {});
  ~AlertDesk() override;  // the hub first: no send is left that could report to a gone window

  // What the entries say now.
  AlertSettings entered_settings() const;
  void save_settings();  // "保存"
  void test_webhook();   // "测试"
  QString tray_tooltip() const;

  // Widgets. The button sits in the window's "操作区"; the rest in the settings window it opens.
  QPushButton* settings_button = nullptr;  // "提醒设置"
  QDialog* settings_dialog = nullptr;
  QCheckBox* notify_check = nullptr;       // "桌面通知"
  QComboBox* webhook_kind_combo = nullptr; // "不使用", "Telegram", "JSON"
  QLineEdit* webhook_url_entry = nullptr;
  QLineEdit* bot_token_entry = nullptr;
  QLineEdit* chat_id_entry = nullptr;
  QPushButton* save_button = nullptr;
  QPushButton* test_button = nullptr;
  QSystemTrayIcon* tray = nullptr;

 signals:
  // The test's result has been shown.
  void webhook_tested(bool ok);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build_settings_dialog();
  void show_settings(const AlertSettings& settings);
  void on_event(const EngineEvent& event);
  void refresh_tooltip();

  QWidget* window_;
  TradingSession* session_;
  std::shared_ptr<ui::MessageBoxes> boxes_;
  std::filesystem::path settings_file_;
  std::shared_ptr<AlertHub> hub_;
  QString latest_severe_;
};

}  // namespace korvane
