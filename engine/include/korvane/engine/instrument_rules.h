#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace korvane {

// One swap's trading rules, from GET /api/v5/public/instruments. Values stay as the exchange's
// decimal text so that grid arithmetic can be done in decimal.
struct InstrumentRules {
  std::string inst_id;
  std::string lot_sz;      // sizes are multiples of this
  std::string min_sz;      // smallest size accepted
  std::string tick_sz;     // prices are multiples of this
  std::string ct_val;      // contract value, in ct_val_ccy
  std::string ct_val_ccy;
  std::string state;       // "live", "suspend", ...
  std::string lever = {};  // the most leverage the instrument allows; empty when not given
};

// What a reply of the instruments endpoint says about `inst_id`.
struct InstrumentLookup {
  enum class Outcome { found, unknown_instrument, unreadable } outcome = Outcome::unreadable;
  InstrumentRules rules;  // outcome == found
  std::string detail;     // unreadable / unknown: the reply's code and msg, or the parse failure
};
InstrumentLookup read_instrument_reply(const nlohmann::json& reply, const std::string& inst_id);

// k x sz rounded to the nearest multiple of lot_sz, computed in decimal (an exact tie goes to the
// even multiple), as a double: 3 x 0.1 on lot 0.01 gives 0.3, not 0.30000000000000004.
double size_on_lot_grid(int units, double sz, const InstrumentRules& rules);
// What a cycle holds after its first `buys` buys (1 to 3; they are 1, 3 and 9 units): the sum of
// their sizes on the lot grid. Its sell closes exactly this: rounding 4 x 0.6 on lot 1 on its own
// would sell 2 of the 1 + 2 contracts bought and leave one that no ladder manages.
double cycle_size_on_lot_grid(int buys, double sz, const InstrumentRules& rules);
// size_on_lot_grid below min_sz (a size of 0 included): such an order is not sent.
bool below_min_size(double size, const InstrumentRules& rules);

// `value` rounded to the nearest multiple of tick_sz (correct decimal rounding of the exact binary
// value, an exact tie to the even multiple): 0.000402 for 0.000402 on tick 0.0000001.
double round_to_tick(double value, const std::string& tick_sz);

// `value` rounded to the nearest multiple of `step` as round_to_tick does, written as the exchange
// takes a number: plain decimal, never an exponent, at least one digit after the point
// ("0.000015", "13.0", "99.688"). Number text would write 0.000015 as "1.5e-05".
std::string grid_text(double value, const std::string& step);

}  // namespace korvane
