#include "korvane/desk/app.h"

#include <iostream>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include "korvane/credentials/credential_file.h"
#include "korvane/ui/mask.h"
#include "korvane/desk/settings.h"
#include "korvane/ui/text.h"
#include "window_parts.h"

namespace korvane {

using namespace desk_window;
using ui::set_colours;

nlohmann::json App::load_config() { return read_settings_file(CONFIG_FILE); }

void App::save_config() {
  // "start_fresh" stays in the file for its layout, always false: an older desk reads it too.
  write_settings_file(trade_symbols_entry->text(), sz_entry->text(), leverage_entry->text(),
                      demo_check->isChecked(), false,
                      read_governor_entries(governor_entries()).settings.value_or(GovernorSettings{}),
                      chosen_okx_site(), CONFIG_FILE);
}

std::optional<ApiCredentials> App::load_encrypted_api_config() {
  const CredentialFileRead read = read_credential_file(PlaintextForm::Utf8Only, ENC_API_FILE);
  switch (read.status) {
    case CredentialFileRead::Status::Read:
      return read.credentials;
    case CredentialFileRead::Status::Failed:
      std::cout << "读取加密 API 配置失败: " << read.error << std::endl;
      return std::nullopt;
    case CredentialFileRead::Status::Absent:
      break;
  }
  return std::nullopt;
}

void App::fill_initial_values() {
  fill_credential_entries();
  fill_trade_entries();
  demo_check->setChecked(settings_demo(config_data));
  okx_site_combo->setCurrentIndex(
      qMax(0, okx_site_combo->findData(QString::fromStdString(settings_okx_site(config_data)))));
  // One start, never remembered: a saved true would abandon every open cycle again at the start
  // after a crash.
  start_fresh_check->setChecked(false);
  fill_governor_entries();
  update_window_title();
}

void App::fill_credential_entries() {
  const QString read = QStringLiteral("已读取");
  const QString not_read = QStringLiteral("未读取");
  const ApiCredentials& in_use = session->credentials();
  _set_entry_value(api_key_entry, mask_value(ui::from_utf8(in_use.api_key)));
  _set_entry_value(secret_key_entry, in_use.secret_key.empty() ? not_read : read);
  _set_entry_value(passphrase_entry, in_use.passphrase.empty() ? not_read : read);
}

void App::fill_trade_entries() {
  trade_symbols_entry->setText(
      settings_value(config_data, "trade_symbols", QStringLiteral("BTC-USDT-SWAP")));
  sz_entry->setText(settings_value(config_data, "sz", QStringLiteral("1")));
  leverage_entry->setText(settings_value(config_data, "leverage", QStringLiteral("20")));
}

std::string App::chosen_okx_site() const {
  return okx_site_combo->currentData().toString().toStdString();
}

void App::update_window_title() {
  setWindowTitle(demo_check->isChecked() ? QStringLiteral("Korvane [模拟盘]")
                                         : QStringLiteral("Korvane"));
}

void App::_set_entry_value(QLineEdit* entry, const QString& text) {
  entry->setReadOnly(false);
  entry->clear();
  entry->insert(text);
  entry->setReadOnly(true);
}

QString App::mask_value(const QString& value) const {
  return ui::mask_value(value, QStringLiteral("未读取"), QStringLiteral("已读取"));
}

void App::refresh_api_status() {
  const bool complete = session->credentials().complete();
  QString text;
  QColor colour;
  if (!complete) {
    text = QStringLiteral("API来源：未读取到 API");
    colour = QColor("red");
  } else if (auto_api) {
    text = QStringLiteral("API来源：已从启动程序自动读取");
    colour = QColor("green");
  } else {
    text = QStringLiteral("API来源：启动参数传入");
    colour = QColor("green");
  }
  api_source_label->setText(text);
  set_colours(api_source_label, colour, kFrameBackground);
}

void App::reload_encrypted_api() {
  auto_api = load_encrypted_api_config();
  // The command line no longer counts: what the file lacks stays empty.
  session->set_credentials(auto_api ? *auto_api : ApiCredentials{});
  // The file as it is now: a start since launch may have saved newer settings. The demo box, the
  // fresh start and the limits stay as the user set them: a reload must not turn a demo desk live.
  config_data = load_config();
  fill_credential_entries();
  fill_trade_entries();
  refresh_api_status();
  if (session->credentials().complete()) {
    message_boxes_->information(this, QStringLiteral("成功"),
                                QStringLiteral("已重新从启动程序读取 API 配置"));
  } else {
    message_boxes_->warning(
        this, QStringLiteral("提示"),
        QStringLiteral("未读取到加密 API，请确认 api_config.enc 是否存在且与本机绑定"));
  }
}

}  // namespace korvane
