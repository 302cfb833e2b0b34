#include "korvane/desk/field_parsers.h"

#include <charconv>
#include <system_error>

#include <QStringList>

#include "korvane/engine/decimal_text.h"

namespace korvane {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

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

// Strips one leading sign; from_chars takes "-" but not "+".
std::string_view without_plus(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  return s;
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

std::optional<int> parse_leverage(const QString& text) {
  const auto ascii = trimmed_ascii(text);
  if (!ascii) return std::nullopt;
  const std::string& s = *ascii;
  const std::size_t body = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  if (body == s.size()) return std::nullopt;
  for (std::size_t i = body; i < s.size(); ++i) {
    if (!is_digit(s[i])) return std::nullopt;
  }
  const std::string_view digits = without_plus(s);
  int value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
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
