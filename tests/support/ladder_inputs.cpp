#include "ladder_inputs.h"

namespace korvane::testing {

IndicatorSnapshot snapshot_at(double price, double d1) {
  IndicatorSnapshot s;
  s.np_price = price;
  s.zqnp = price;
  s.middle_v = price;
  s.lower_v = price;
  s.b144ema = price;
  s.d1 = d1;
  return s;
}

LadderState state_of(int step, double p0, double p1, double p2) {
  LadderState s;
  s.step = step;
  s.step0_price = p0;
  s.step1_price = p1;
  s.step2_price = p2;
  return s;
}

}  // namespace korvane::testing
