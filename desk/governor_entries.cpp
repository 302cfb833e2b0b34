#include "korvane/desk/governor_entries.h"

#include <cmath>
#include <limits>

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

#include "korvane/desk/app.h"
#include "korvane/desk/field_parsers.h"
#include "korvane/desk/settings.h"
#include "window_parts.h"

namespace korvane {

namespace {

// A whole number of at least 0 in ASCII digits, white space around it allowed; empty is 0.
std::optional<int> read_count(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return 0;
  long long value = 0;
  for (const QChar c : trimmed) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    value = value * 10 + (c.unicode() - '0');
    if (value > std::numeric_limits<int>::max()) return std::nullopt;
  }
  return static_cast<int>(value);
}

std::optional<double> read_ratio(const QString& text) {
  if (text.trimmed().isEmpty()) return 0.0;
  const std::optional<double> value = parse_size(text);
  if (!value || !std::isfinite(*value) || *value < 0) return std::nullopt;
  return *value == 0 ? 0.0 : *value;  // -0 is off too
}

QString count_refusal(const char* caption) {
  return QString::fromUtf8(caption) + QStringLiteral(" 必须是不小于 0 的整数（留空为不限）");
}

}  // namespace

GovernorReading read_governor_entries(const GovernorEntryTexts& texts) {
  GovernorSettings settings;
  const struct {
    const QString& text;
    int GovernorSettings::*field;
    const char* caption;
  } counts[] = {{texts.max_ladders, &GovernorSettings::max_ladders, kMaxLaddersCaption},
                {texts.max_deep_ladders, &GovernorSettings::max_deep_ladders,
                 kMaxDeepLaddersCaption}};
  // In the order the entries stand in the window, so the box names the first bad one.
  for (const auto& c : counts) {
    const auto value = read_count(c.text);
    if (!value) return {std::nullopt, count_refusal(c.caption)};
    settings.*c.field = *value;
  }
  const auto ratio = read_ratio(texts.min_margin_ratio);
  if (!ratio) {
    return {std::nullopt, QString::fromUtf8(kMinMarginRatioCaption) +
                              QStringLiteral(" 必须是不小于 0 的数字（留空为不限）")};
  }
  settings.min_margin_ratio = *ratio;
  const auto buys = read_count(texts.max_buys_per_hour);
  if (!buys) return {std::nullopt, count_refusal(kMaxBuysPerHourCaption)};
  settings.max_buys_per_hour = *buys;
  return {settings, {}};
}

GovernorEntryTexts governor_entry_texts(const nlohmann::json& settings) {
  const GovernorSettings on = settings_governor(settings);
  const auto text = [&](const char* key, bool is_on) {
    return is_on ? settings_value(settings, key, {}).trimmed() : QString();
  };
  return {text("max_ladders", on.max_ladders > 0),
          text("max_deep_ladders", on.max_deep_ladders > 0),
          text("min_margin_ratio", on.min_margin_ratio > 0),
          text("max_buys_per_hour", on.max_buys_per_hour > 0)};
}

using namespace desk_window;

void App::build_governor_rows(QGridLayout* grid, const QFont& font) {
  const auto add_row = [&](const char* caption, QLineEdit*& entry, const char* name) {
    const int row = grid->rowCount();
    grid->addWidget(make_label(QString::fromUtf8(caption), {}, font, Qt::black, kFrameBackground),
                    row, 0, Qt::AlignLeft | Qt::AlignVCenter);
    entry = new QLineEdit;
    entry->setObjectName(QString::fromLatin1(name));
    entry->setFont(font);
    entry->setPlaceholderText(QStringLiteral("不限"));
    grid->addWidget(entry, row, 1);
  };
  add_row(kMaxLaddersCaption, max_ladders_entry, "max_ladders_entry");
  add_row(kMaxDeepLaddersCaption, max_deep_ladders_entry, "max_deep_ladders_entry");
  add_row(kMinMarginRatioCaption, min_margin_ratio_entry, "min_margin_ratio_entry");
  add_row(kMaxBuysPerHourCaption, max_buys_per_hour_entry, "max_buys_per_hour_entry");
}

GovernorEntryTexts App::governor_entries() const {
  return {max_ladders_entry->text(), max_deep_ladders_entry->text(),
          min_margin_ratio_entry->text(), max_buys_per_hour_entry->text()};
}

void App::fill_governor_entries() {
  const GovernorEntryTexts texts = governor_entry_texts(config_data);
  max_ladders_entry->setText(texts.max_ladders);
  max_deep_ladders_entry->setText(texts.max_deep_ladders);
  min_margin_ratio_entry->setText(texts.min_margin_ratio);
  max_buys_per_hour_entry->setText(texts.max_buys_per_hour);
}

}  // namespace korvane
