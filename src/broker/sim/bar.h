#pragma once
// One bar of the simulated broker, compact: prices in whole points of the instrument.
#include <algorithm>
#include <cstdint>

namespace brontix::sim {

struct Bar {
  std::int32_t minute = 0;  // opening time, minutes since 1970 on the server clock
  std::int32_t open = 0, high = 0, low = 0, close = 0;
  std::int32_t tick_volume = 0;
  std::int32_t spread = 0;  // points

  // Folds a later bar of the same bucket into this one.
  void merge(const Bar& later) {
    high = std::max(high, later.high);
    low = std::min(low, later.low);
    close = later.close;
    tick_volume += later.tick_volume;
    spread = std::min(spread, later.spread);
  }
};

}  // namespace brontix::sim
