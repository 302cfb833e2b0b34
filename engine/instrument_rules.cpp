#include "korvane/engine/instrument_rules.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "korvane/engine/okx_reply.h"

namespace korvane {

using nlohmann::json;

namespace {

// An exact decimal: (-1)^negative x digits x 10^exponent, digits without leading zeros ("" is 0).
struct Decimal {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

void normalise(Decimal& d) {
  const auto first = d.digits.find_first_not_of('0');
  d.digits = first == std::string::npos ? std::string() : d.digits.substr(first);
  if (d.digits.empty()) {
    d.negative = false;
    d.exponent = 0;
    return;
  }
  while (d.digits.size() > 1 && d.digits.back() == '0') {
    d.digits.pop_back();
    ++d.exponent;
  }
}

// "[-+]digits[.digits][(e|E)[-+]digits]"; anything else is no decimal.
std::optional<Decimal> parse_decimal_text(std::string_view text) {
  Decimal d;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) d.negative = text[i++] == '-';
  std::size_t mantissa_digits = 0;
  int fraction_digits = 0;
  bool point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      d.digits.push_back(c);
      ++mantissa_digits;
      if (point) ++fraction_digits;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (mantissa_digits == 0) return std::nullopt;
  int exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    const char* begin = text.data() + i;
    if (i < text.size() && text[i] == '+') ++begin;
    const auto [end, ec] = std::from_chars(begin, text.data() + text.size(), exponent);
    if (ec != std::errc() || end == begin) return std::nullopt;
    i = static_cast<std::size_t>(end - text.data());
    if (exponent > 400 || exponent < -400) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  d.exponent = exponent - fraction_digits;
  normalise(d);
  return d;
}

// The exact value of a finite double.
Decimal exact_decimal(double value) {
  if (!std::isfinite(value)) throw std::domain_error("value is not finite");
  // 1074 fractional digits hold every double exactly.
  constexpr int places = 1080;
  std::string buffer(400 + places, '\0');
  const auto r = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                               std::chars_format::fixed, places);
  if (r.ec != std::errc()) throw std::domain_error("value out of range");
  buffer.resize(static_cast<std::size_t>(r.ptr - buffer.data()));
  auto d = parse_decimal_text(buffer);
  if (!d) throw std::domain_error("value out of range");
  return *d;
}

// The decimal a user typed for `value`: its shortest round-trip digits.
Decimal shortest_decimal(double value) {
  if (!std::isfinite(value)) throw std::domain_error("value is not finite");
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (r.ec != std::errc()) throw std::domain_error("value out of range");
  return *parse_decimal_text(std::string_view(buffer, static_cast<std::size_t>(r.ptr - buffer)));
}

// A positive step ("0.01", "0.0000001", "0.5") split into a small integer and a power of ten.
struct Step {
  std::uint64_t mantissa = 0;
  int exponent = 0;
};

std::optional<Step> step_of(const std::string& text) {
  const auto d = parse_decimal_text(text);
  // At most 17 digits keeps every product of the grid arithmetic below 2^64.
  if (!d || d->negative || d->digits.empty() || d->digits.size() > 17) return std::nullopt;
  Step s;
  s.exponent = d->exponent;
  for (const char c : d->digits) s.mantissa = s.mantissa * 10 + static_cast<std::uint64_t>(c - '0');
  return s;
}

Step required_step(const std::string& text, const char* what) {
  const auto s = step_of(text);
  if (!s) throw std::invalid_argument(std::string(what) + " is not a positive decimal: " + text);
  return *s;
}

// digits (a whole number) x factor.
std::string multiply(const std::string& digits, std::uint64_t factor) {
  if (digits.empty() || factor == 0) return "";
  std::string out(digits.size(), '0');
  std::uint64_t carry = 0;
  for (std::size_t i = digits.size(); i-- > 0;) {
    const std::uint64_t v = static_cast<std::uint64_t>(digits[i] - '0') * factor + carry;
    out[i] = static_cast<char>('0' + static_cast<int>(v % 10));
    carry = v / 10;
  }
  std::string head;
  while (carry > 0) {
    head.insert(head.begin(), static_cast<char>('0' + static_cast<int>(carry % 10)));
    carry /= 10;
  }
  return head + out;
}

// value rounded to the nearest multiple of step, an exact tie to the even multiple.
Decimal round_to_step(const Decimal& value, const Step& step) {
  // value = digits x 10^exponent; multiples of step are n x mantissa x 10^step.exponent.
  // Split digits at 10^step.exponent: whole part `high`, the rest a fraction f in [0, 1).
  std::string high;
  std::string low;  // the dropped digits, most significant first (f = 0.low)
  const int shift = value.exponent - step.exponent;
  if (shift >= 0) {
    high = value.digits + std::string(static_cast<std::size_t>(shift), '0');
  } else {
    const std::size_t drop = static_cast<std::size_t>(-shift);
    if (drop >= value.digits.size()) {
      low = std::string(drop - value.digits.size(), '0') + value.digits;
    } else {
      high = value.digits.substr(0, value.digits.size() - drop);
      low = value.digits.substr(value.digits.size() - drop);
    }
  }
  // q, r = divmod(high, mantissa), by long division.
  std::string quotient;
  std::uint64_t rest = 0;
  for (const char c : high) {
    const std::uint64_t cur = static_cast<std::uint64_t>(rest) * 10 + static_cast<unsigned>(c - '0');
    quotient.push_back(static_cast<char>('0' + static_cast<int>(cur / step.mantissa)));
    rest = static_cast<std::uint64_t>(cur % step.mantissa);
  }
  // Round (rest + f) / mantissa against one half: compare 2 x f with mantissa - 2 x rest.
  const auto nonzero = low.find_first_not_of('0') != std::string::npos;
  int f_vs_half = -1;  // f < 1/2
  if (!low.empty() && low[0] >= '5') {
    f_vs_half = (low[0] > '5' || low.find_first_not_of('0', 1) != std::string::npos) ? 1 : 0;
  }
  const std::uint64_t twice_rest = static_cast<std::uint64_t>(rest) * 2;
  bool up = false;
  bool tie = false;
  if (twice_rest > step.mantissa) {
    up = true;
  } else if (twice_rest == step.mantissa) {
    tie = !nonzero;
    up = nonzero;
  } else if (twice_rest + 1 == step.mantissa) {
    up = f_vs_half > 0;
    tie = f_vs_half == 0;
  }
  if (tie) up = !quotient.empty() && (quotient.back() - '0') % 2 == 1;
  if (up) {
    std::size_t i = quotient.size();
    while (i > 0 && quotient[i - 1] == '9') quotient[--i] = '0';
    if (i == 0)
      quotient.insert(quotient.begin(), '1');
    else
      ++quotient[i - 1];
  }
  Decimal out;
  out.negative = value.negative;
  out.digits = multiply(quotient, step.mantissa);
  out.exponent = step.exponent;
  normalise(out);
  return out;
}

// value rounded to the nearest multiple of step exactly as round_to_step(exact_decimal(value), step)
// does, in 128-bit integers: value = m x 2^k, step = s x 10^e, so value / step = m x 2^k x 10^-e / s.
// Nothing when a figure would not fit; the caller then takes the long way.
std::optional<Decimal> round_double_to_step(double value, const Step& step) {
  if (!std::isfinite(value)) return std::nullopt;
  __extension__ using u128 = unsigned __int128;  // GCC and Clang; -Wpedantic names it
  int k = 0;
  const double fraction = std::frexp(std::fabs(value), &k);  // |value| = fraction x 2^k
  // 53 significant bits as an integer: |value| = m x 2^(k - 53), exactly.
  auto m = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
  k -= 53;
  if (m == 0) return Decimal{};
  const int p = -step.exponent;
  if (p > 27 || p < -27) return std::nullopt;  // 5^27 < 2^63
  std::uint64_t five = 1;
  for (int i = 0; i < (p < 0 ? -p : p); ++i) five *= 5;
  // numerator / denominator = m x 2^(k + p) x 5^p / s.
  u128 numerator = static_cast<u128>(m) * (p > 0 ? five : 1);
  u128 denominator = static_cast<u128>(step.mantissa) * (p < 0 ? five : 1);
  const auto bits = [](u128 x) {
    const auto high = static_cast<std::uint64_t>(x >> 64);
    return high != 0 ? 64 + std::bit_width(high) : std::bit_width(static_cast<std::uint64_t>(x));
  };
  const int two = k + p;
  if (two >= 0) {
    if (bits(numerator) + two > 126) return std::nullopt;
    numerator <<= two;
  } else {
    if (bits(denominator) - two > 126) return std::nullopt;
    denominator <<= -two;
  }
  u128 quotient = numerator / denominator;
  const u128 twice_rest = (numerator % denominator) * 2;
  if (twice_rest > denominator || (twice_rest == denominator && quotient % 2 == 1)) ++quotient;
  const u128 multiple = quotient * step.mantissa;
  if (quotient != 0 && multiple / quotient != step.mantissa) return std::nullopt;
  Decimal out;
  out.negative = value < 0;
  for (u128 rest = multiple; rest != 0; rest /= 10)
    out.digits.push_back(static_cast<char>('0' + static_cast<int>(rest % 10)));
  std::reverse(out.digits.begin(), out.digits.end());
  out.exponent = step.exponent;
  normalise(out);
  return out;
}

// The exact rounding of a double to a grid: the integer way when it fits, else the decimal text.
Decimal round_to_step(double value, const Step& step) {
  if (auto fast = round_double_to_step(value, step)) return *std::move(fast);
  return round_to_step(exact_decimal(value), step);
}

double to_double(const Decimal& d) {
  if (d.digits.empty()) return 0.0;
  const std::string text = (d.negative ? "-" : "") + d.digits + "e" + std::to_string(d.exponent);
  double value = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  if (r.ec != std::errc()) throw std::range_error("value out of range");
  return value;
}

// a < b for two non-negative decimals.
bool less_than(const Decimal& a, const Decimal& b) {
  if (a.digits.empty()) return !b.digits.empty();
  if (b.digits.empty()) return false;
  const auto magnitude_a = static_cast<long>(a.digits.size()) + a.exponent;
  const auto magnitude_b = static_cast<long>(b.digits.size()) + b.exponent;
  if (magnitude_a != magnitude_b) return magnitude_a < magnitude_b;
  const std::size_t n = std::max(a.digits.size(), b.digits.size());
  const std::string pa = a.digits + std::string(n - a.digits.size(), '0');
  const std::string pb = b.digits + std::string(n - b.digits.size(), '0');
  return pa < pb;
}

// Plain decimal text of a normalised decimal, with at least one digit after the point.
std::string plain_text(const Decimal& d) {
  if (d.digits.empty()) return "0.0";
  std::string out = d.negative ? "-" : "";
  if (d.exponent >= 0)
    return out + d.digits + std::string(static_cast<std::size_t>(d.exponent), '0') + ".0";
  const long point = static_cast<long>(d.digits.size()) + d.exponent;  // digits before the point
  if (point > 0) {
    const auto whole = static_cast<std::size_t>(point);
    return out + d.digits.substr(0, whole) + "." + d.digits.substr(whole);
  }
  return out + "0." + std::string(static_cast<std::size_t>(-point), '0') + d.digits;
}

}  // namespace

InstrumentLookup read_instrument_reply(const json& reply, const std::string& inst_id) {
  InstrumentLookup lookup;
  if (!reply.is_object()) {
    lookup.detail = "reply is not an object";
    return lookup;
  }
  const std::string code = reply_code(reply);
  const std::string msg = reply_msg(reply);
  const std::string code_and_msg = code + " " + msg;
  if (code == "51001") {
    lookup.outcome = InstrumentLookup::Outcome::unknown_instrument;
    lookup.detail = code_and_msg;
    return lookup;
  }
  if (code != "0") {
    lookup.detail = code_and_msg;
    return lookup;
  }
  const json* data = data_of(reply);
  if (data == nullptr || !data->is_array()) {
    lookup.detail = "reply has no list of instruments";
    return lookup;
  }
  const json* row = nullptr;
  for (const json& item : *data) {
    if (item.is_object() && member_text(item, "instId") == inst_id) {
      row = &item;
      break;
    }
  }
  if (row == nullptr) {
    // An empty list, or rows of other instruments only: the exchange does not know this id.
    lookup.outcome = data->empty() || data->front().is_object()
                         ? InstrumentLookup::Outcome::unknown_instrument
                         : InstrumentLookup::Outcome::unreadable;
    lookup.detail = data->empty() ? "no instrument in the reply" : "no row for " + inst_id;
    return lookup;
  }
  InstrumentRules rules;
  rules.inst_id = inst_id;
  rules.lot_sz = member_text(*row, "lotSz");
  rules.min_sz = member_text(*row, "minSz");
  rules.tick_sz = member_text(*row, "tickSz");
  rules.ct_val = member_text(*row, "ctVal");
  rules.ct_val_ccy = member_text(*row, "ctValCcy");
  rules.state = member_text(*row, "state");
  rules.lever = member_text(*row, "lever");
  for (const auto& [name, value] : {std::pair<const char*, const std::string*>{"lotSz", &rules.lot_sz},
                                    {"minSz", &rules.min_sz},
                                    {"tickSz", &rules.tick_sz},
                                    {"ctVal", &rules.ct_val}}) {
    if (!step_of(*value)) {
      lookup.detail = std::string(name) + " is not a positive decimal: " + *value;
      return lookup;
    }
  }
  lookup.outcome = InstrumentLookup::Outcome::found;
  lookup.rules = std::move(rules);
  return lookup;
}

double size_on_lot_grid(int units, double sz, const InstrumentRules& rules) {
  const Step lot = required_step(rules.lot_sz, "lotSz");
  if (units < 0) throw std::invalid_argument("negative unit count");
  Decimal size = shortest_decimal(sz);
  size.digits = multiply(size.digits, static_cast<std::uint64_t>(units));
  normalise(size);
  return to_double(round_to_step(size, lot));
}

double cycle_size_on_lot_grid(int buys, double sz, const InstrumentRules& rules) {
  static constexpr int units[] = {1, 3, 9};
  if (buys < 1 || buys > 3) throw std::invalid_argument("a cycle has one to three buys");
  double sum = 0;
  for (int i = 0; i < buys; ++i) sum += size_on_lot_grid(units[i], sz, rules);
  // Each term is on the grid; rounding again removes the sum's binary residue.
  return to_double(round_to_step(sum, required_step(rules.lot_sz, "lotSz")));
}

bool below_min_size(double size, const InstrumentRules& rules) {
  if (!(size > 0)) return true;
  const auto min = parse_decimal_text(rules.min_sz);
  if (!min || min->negative) return false;
  return less_than(shortest_decimal(size), *min);
}

double round_to_tick(double value, const std::string& tick_sz) {
  return to_double(round_to_step(value, required_step(tick_sz, "tickSz")));
}

std::string grid_text(double value, const std::string& step) {
  return plain_text(round_to_step(value, required_step(step, "grid step")));
}

}  // namespace korvane
