#include "korvane/desk/field_parsers.h"

#include <charconv>
#include <system_error>

#include <QStringList>

#include "korvane/engine/decimal_text.h"

namespace korvane {

namespace {

// The trimmed entry text as ASCII, or nothing when any character is not ASCII: no accepted
// form of a number has one.
std::optional<std::string> trimmed_ascii(const QString& text) {
  const QString trimmed = text.trimmed();
  std::string out;
  out.reserve(static_cast<std::size_t>(trimmed.size()));
  for (const QChar c : trimmed) {
    if (c.unicode() > 0x7f) return std::nullopt;
    out.push_back(static_cast<char>(c.unicode()));
  }
  return out;
}

}  // namespace

std::vector<std::string> parse_trade_symbols(const QString& text) {
  std::vector<std::string> symbols;
  for (const QString& piece : text.split(QLatin1Char(','))) {
    const QString id = piece.trimmed();
    if (!id.isEmpty()) symbols.push_back(id.toStdString());
  }
  return symbols;
}

std::optional<double> parse_size(const QString& text) {
  const auto ascii = trimmed_ascii(text);
  if (!ascii) return std::nullopt;
  return parse_size_entry(*ascii);
}

LeverageReading parse_leverage(const QString& text) {
  const auto ascii = trimmed_ascii(text);
  if (!ascii) return {};
  return read_leverage_text(*ascii);
}

QString pnl_text(double total) {
  // to_chars is locale-independent and rounds the exact binary value: 2.675 gives "2.67".
  char buffer[400];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, total, std::chars_format::fixed, 2);
  const QString number = ec == std::errc() ? QString::fromLatin1(buffer, end - buffer)
                                           : QString::number(total, 'f', 2);
  return QStringLiteral("总盈利: ") + number + QStringLiteral(" USDT");
}

}  // namespace korvane
