#include "korvane/desk/alert_desk.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QWidget>

#include "korvane/alerts/alert_text.h"
#include "korvane/engine/failure_text.h"
#include "korvane/session/trading_session.h"

namespace korvane {

namespace {

QLineEdit* masked_entry(QWidget* parent, const char* name) {
  auto* entry = new QLineEdit(parent);
  entry->setObjectName(QString::fromLatin1(name));
  // Secrets, like the secret key: never shown.
  entry->setEchoMode(QLineEdit::Password);
  return entry;
}

}  // namespace

AlertDesk::AlertDesk(QWidget* window, TradingSession* session,
                     std::shared_ptr<ui::MessageBoxes> boxes, AlertDeskOptions options)
    : QObject(window),
      window_(window),
      session_(session),
      boxes_(std::move(boxes)),
      settings_file_(std::move(options.settings_file)) {
  const bool send = options.send.value_or(true);
  hub_ = std::make_shared<AlertHub>(
      [session](const std::string& line) { session->append_log(line); }, std::move(options.hub));
  const AlertSettingsRead read = read_alert_settings(settings_file_);
  if (read.status == AlertSettingsRead::Status::Failed)
    session_->append_log("读取提醒设置失败: " + read.error);
  hub_->set_settings(read.settings);
  if (send) session_->add_event_sink(AlertHub::sink(hub_));
  connect(session_, &TradingSession::engine_event, this,
          [this](const EngineEvent& event) { on_event(event); });

  build_settings_dialog();
  show_settings(read.settings);

  settings_button = new QPushButton(QStringLiteral("提醒设置"), window_);
  settings_button->setObjectName(QStringLiteral("alert_settings_button"));
  connect(settings_button, &QPushButton::clicked, this, [this] {
    settings_dialog->show();
    settings_dialog->raise();
  });
  // Below "重新读取加密 API" in the "操作区" frame.
  if (auto* reload = window_->findChild<QPushButton*>(QStringLiteral("reload_api_button"))) {
    if (auto* box = qobject_cast<QBoxLayout*>(reload->parentWidget()->layout())) {
      settings_button->setParent(reload->parentWidget());
      box->insertWidget(box->indexOf(reload) + 1, settings_button);
    }
  }

  tray = new QSystemTrayIcon(qApp->style()->standardIcon(QStyle::SP_MessageBoxInformation), this);
  tray->setToolTip(QStringLiteral("Korvane"));
  if (QSystemTrayIcon::isSystemTrayAvailable()) tray->show();
  window_->installEventFilter(this);
}

AlertDesk::~AlertDesk() { hub_.reset(); }

void AlertDesk::build_settings_dialog() {
  settings_dialog = new QDialog(window_);
  settings_dialog->setObjectName(QStringLiteral("alert_settings_dialog"));
  settings_dialog->setWindowTitle(QStringLiteral("提醒设置"));
  auto* form = new QFormLayout(settings_dialog);
  notify_check = new QCheckBox(QStringLiteral("桌面通知"), settings_dialog);
  notify_check->setObjectName(QStringLiteral("notify_check"));
  form->addRow(notify_check);
  webhook_kind_combo = new QComboBox(settings_dialog);
  webhook_kind_combo->setObjectName(QStringLiteral("webhook_kind_combo"));
  webhook_kind_combo->addItems({QStringLiteral("不使用"), QStringLiteral("Telegram"),
                                QStringLiteral("JSON")});
  form->addRow(QStringLiteral("Webhook"), webhook_kind_combo);
  webhook_url_entry = masked_entry(settings_dialog, "webhook_url_entry");
  form->addRow(QStringLiteral("URL"), webhook_url_entry);
  bot_token_entry = masked_entry(settings_dialog, "bot_token_entry");
  form->addRow(QStringLiteral("Bot Token"), bot_token_entry);
  chat_id_entry = masked_entry(settings_dialog, "chat_id_entry");
  form->addRow(QStringLiteral("Chat ID"), chat_id_entry);
  auto* buttons = new QHBoxLayout;
  save_button = new QPushButton(QStringLiteral("保存"), settings_dialog);
  save_button->setObjectName(QStringLiteral("alert_save_button"));
  test_button = new QPushButton(QStringLiteral("测试"), settings_dialog);
  test_button->setObjectName(QStringLiteral("webhook_test_button"));
  buttons->addWidget(save_button);
  buttons->addWidget(test_button);
  form->addRow(buttons);
  connect(save_button, &QPushButton::clicked, this, [this] { save_settings(); });
  connect(test_button, &QPushButton::clicked, this, [this] { test_webhook(); });
}

void AlertDesk::show_settings(const AlertSettings& settings) {
  notify_check->setChecked(settings.desktop_notifications);
  const QString kind = QString::fromStdString(webhook_kind_name(settings.webhook.kind));
  webhook_kind_combo->setCurrentIndex(kind.isEmpty() ? 0 : webhook_kind_combo->findText(kind));
  webhook_url_entry->setText(QString::fromStdString(settings.webhook.url));
  bot_token_entry->setText(QString::fromStdString(settings.webhook.bot_token));
  chat_id_entry->setText(QString::fromStdString(settings.webhook.chat_id));
}

AlertSettings AlertDesk::entered_settings() const {
  AlertSettings s;
  s.desktop_notifications = notify_check->isChecked();
  s.webhook.kind = webhook_kind_from_name(webhook_kind_combo->currentText().toStdString());
  s.webhook.url = webhook_url_entry->text().trimmed().toStdString();
  s.webhook.bot_token = bot_token_entry->text().trimmed().toStdString();
  s.webhook.chat_id = chat_id_entry->text().trimmed().toStdString();
  return s;
}

void AlertDesk::save_settings() {
  const AlertSettings settings = entered_settings();
  try {
    save_alert_settings(settings, settings_file_);
  } catch (...) {
    // The failure's text names the file, never a setting.
    boxes_->error(settings_dialog, QStringLiteral("错误"),
                  ui::failure_text(QStringLiteral("无法保存 alerts.enc"),
                                   QString::fromStdString(what_of(std::current_exception()))));
    return;
  }
  hub_->set_settings(settings);
  boxes_->information(settings_dialog, QStringLiteral("成功"), QStringLiteral("提醒设置已保存"));
}

void AlertDesk::test_webhook() {
  test_button->setEnabled(false);
  hub_->test_webhook(entered_settings().webhook, [this](const WebhookResult& result) {
    // On the webhook's thread: the result is shown on the window's.
    QMetaObject::invokeMethod(this, [this, result] {
      test_button->setEnabled(true);
      if (result.ok) {
        boxes_->information(settings_dialog, QStringLiteral("成功"),
                            QStringLiteral("测试消息已发送"));
      } else {
        boxes_->error(settings_dialog, QStringLiteral("错误"),
                      QStringLiteral("测试消息发送失败: ") + QString::fromStdString(result.failure));
      }
      emit webhook_tested(result.ok);
    }, Qt::QueuedConnection);
  });
}

void AlertDesk::on_event(const EngineEvent& event) {
  if (event.severity != EventSeverity::severe) return;
  latest_severe_ = QString::fromStdString(event.text);
  refresh_tooltip();
}

QString AlertDesk::tray_tooltip() const { return tray->toolTip(); }

void AlertDesk::refresh_tooltip() {
  const bool away = window_->isMinimized();
  tray->setToolTip(away && !latest_severe_.isEmpty()
                       ? QStringLiteral("Korvane 严重: ") + latest_severe_
                       : QStringLiteral("Korvane"));
}

bool AlertDesk::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && event->type() == QEvent::WindowStateChange) refresh_tooltip();
  return QObject::eventFilter(watched, event);
}

}  // namespace korvane
