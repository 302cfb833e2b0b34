#pragma once

#include <string>

namespace korvane {

// The text form of a double wherever one reaches a log line or the exchange: the shortest digits
// that read back as the same double, ".0" on integral values, positional from 1e-4 up to (not
// including) 1e16 and exponent form ("1e-05", "1e+16") outside that range.
std::string number_text(double value);

}  // namespace korvane
