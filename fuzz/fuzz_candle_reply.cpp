// A candle reply as the exchange client hands it over, through the table, the indicators and
// every ladder state's decision.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>

#include "korvane/common/bounded_json.h"
#include "korvane/engine/candles.h"
#include "fuzz_support.h"
#include "korvane/engine/instrument_rules.h"
#include "korvane/engine/ladder.h"

namespace {

using namespace korvane;

// One state per step, priced around the snapshot's price so that each step's branches are reached.
std::vector<LadderState> states_around(double price) {
  return {
      LadderState{},
      LadderState{1, price * 1.004, 0, 0},
      LadderState{2, price * 1.01, price * 1.003, 0},
      LadderState{3, price * 1.02, price * 1.01, price * 1.002},
  };
}

// A coarse and a fine instrument grid.
const InstrumentRules kRules[] = {
    {"BTC-USDT-SWAP", "0.01", "0.01", "0.1", "0.01", "BTC", "live"},
    {"PEPE-USDT-SWAP", "1", "1", "0.0000001", "10000000", "PEPE", "live"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nlohmann::json reply;
  try {
    reply = parse_bounded_json(fuzz::as_text(data, size));
  } catch (const std::exception&) {
    return 0;  // the client's failure, before any reader runs
  }

  std::optional<CandleTable> table;
  try {
    table = parse_candle_reply(reply);
  } catch (const std::runtime_error&) {
    return 0;  // documented failure, logged by the caller
  }
  if (!table) return 0;
  if (table->rows.empty()) fuzz::broken("parse_candle_reply gave an empty table");

  std::optional<IndicatorSnapshot> snapshot;
  try {
    snapshot = calc_indicators(*table);
  } catch (const std::runtime_error&) {
    return 0;
  }
  if (!snapshot) {
    if (table->rows.size() >= min_indicator_rows) fuzz::broken("no snapshot from enough rows");
    return 0;
  }

  for (const LadderState& state : states_around(snapshot->np_price)) {
    for (const InstrumentRules& rules : kRules) {
      for (const double sz : {1.0, 0.1}) {
        const auto action = decide_ladder(state, *snapshot, sz, rules, "1m");
        if (!action) continue;
        if (action->side != "buy" && action->side != "sell") fuzz::broken("an action without a side");
        if (action->units <= 0) fuzz::broken("an action of no units");
        if (action->conditional && action->tp_trigger_px.empty()) {
          fuzz::broken("a hand-off without a trigger");
        }
      }
    }
  }
  return 0;
}
