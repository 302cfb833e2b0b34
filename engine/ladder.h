#pragma once

namespace korvane {

// The averaging ladder of one instrument.
struct LadderState {
  int step = 0;
  double step0_price = 0;
  double step1_price = 0;
  double step2_price = 0;
};

}  // namespace korvane
