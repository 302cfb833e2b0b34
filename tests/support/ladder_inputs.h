#pragma once

#include "korvane/engine/candles.h"
#include "korvane/engine/ladder.h"

namespace korvane::testing {

// Every price term of the snapshot at `price`: no band or average apart from it.
IndicatorSnapshot snapshot_at(double price, double d1 = 0);

LadderState state_of(int step, double p0 = 0, double p1 = 0, double p2 = 0);

}  // namespace korvane::testing
