#pragma once
// Bars oldest first, rows numbered from 0, stored as columns (contiguous arrays of equal length).
// `time` is on the broker server's clock; `spread` is in points.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/clock.h"

namespace brontix {

struct BarTable {
  std::vector<ServerTime> time;
  std::vector<double> open, high, low, close;
  std::vector<std::int64_t> tick_volume, spread, real_volume;

  std::size_t size() const { return close.size(); }
  bool empty() const { return close.empty(); }
  void reserve(std::size_t n) {
    time.reserve(n);
    open.reserve(n);
    high.reserve(n);
    low.reserve(n);
    close.reserve(n);
    tick_volume.reserve(n);
    spread.reserve(n);
    real_volume.reserve(n);
  }
  void push_back(ServerTime t, double o, double h, double l, double c, std::int64_t tv = 0,
                 std::int64_t sp = 0, std::int64_t rv = 0) {
    time.push_back(t);
    open.push_back(o);
    high.push_back(h);
    low.push_back(l);
    close.push_back(c);
    tick_volume.push_back(tv);
    spread.push_back(sp);
    real_volume.push_back(rv);
  }
  // Drops the last row (the bar still forming).
  void pop_back() {
    time.pop_back();
    open.pop_back();
    high.pop_back();
    low.pop_back();
    close.pop_back();
    tick_volume.pop_back();
    spread.pop_back();
    real_volume.pop_back();
  }
};

}  // namespace brontix
