#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "korvane/engine/leverage.h"

namespace korvane {

// The start button's reading of the settings entries.

// Splits at every ASCII comma, trims white space from each piece and keeps the non-empty pieces
// in order, duplicates included. A full-width comma is part of an id.
std::vector<std::string> parse_trade_symbols(const QString& text);

// The whole text as a decimal double: white space around it, a sign, a fraction and an exponent
// are allowed. Words (inf, nan), hexadecimal, digit-group separators and values outside the
// double's range are not.
std::optional<double> parse_size(const QString& text);

// The leverage by the rule the replay uses too (read_leverage_text): a whole number from 1 to 125
// in decimal digits, white space around it and a sign allowed; no fraction or non-ASCII digit.
LeverageReading parse_leverage(const QString& text);

// "总盈利: " + the total with exactly two decimals, correctly rounded + " USDT".
QString pnl_text(double total);

}  // namespace korvane
