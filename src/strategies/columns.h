#pragma once
// Column helpers shared by the strategies: calendar fields of bar times, NaN-aware element rules,
// rolling extremes, per-day running extremes and the first signal of a day. Internal to the
// strategies library.
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "core/clock.h"

namespace brontix::strategy_columns {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Calendar day of a bar time (days since 1970-01-01 on the bar clock).
inline std::int64_t day_of(ServerTime t) {
  const std::int64_t s = epoch_seconds(t);
  return s >= 0 ? s / 86400 : -((-s + 86399) / 86400);
}

// Hour of a bar time plus its minute / 60 (seconds ignored): 07:05 gives 7.0833...
inline double hour_of(ServerTime t) {
  const std::int64_t sod = epoch_seconds(t) - day_of(t) * 86400;
  return static_cast<double>(sod / 3600) + static_cast<double>((sod % 3600) / 60) / 60.0;
}

// Element-wise minimum and maximum that give NaN when either side is NaN.
inline double nan_min(double a, double b) {
  if (a != a || b != b) return kNaN;
  return a < b ? a : b;
}
inline double nan_max(double a, double b) {
  if (a != a || b != b) return kNaN;
  return a > b ? a : b;
}

// `x` raised to `lo`, then cut to `hi`. A missing bound makes the result missing (a distance
// clipped into bounds of a missing ATR is itself missing); a NaN `x` stays NaN.
inline double clip(double x, double lo, double hi) {
  if (lo != lo || hi != hi) return kNaN;
  if (x < lo) x = lo;
  if (x > hi) x = hi;
  return x;
}

// The value of the row before (NaN on the first row).
inline double prev(std::span<const double> x, std::size_t i) { return i ? x[i - 1] : kNaN; }

// Highest (lowest) value of each window of `w` rows ending at the row; NaN on the first w - 1 rows
// and where the window holds a NaN; w = 0 gives NaN everywhere. Throws ValueError when w < 0.
std::vector<double> rolling_max(std::span<const double> x, int w);
std::vector<double> rolling_min(std::span<const double> x, int w);

// Per-day running extremes of the rows where `take` holds, carried forward over the whole table:
// row i gets the highest `high` (lowest `low`) of the taken rows of its day up to and including it;
// rows that are not taken (or whose value is NaN) get the last such value above them, across days;
// NaN before the first. Days are runs of equal calendar dates in table order.
struct DayRange {
  std::vector<double> high, low;
};
template <class Take>
DayRange day_range(std::span<const ServerTime> time, std::span<const double> high,
                   std::span<const double> low, Take take) {
  const std::size_t n = time.size();
  DayRange r{std::vector<double>(n), std::vector<double>(n)};
  double day_hi = kNaN, day_lo = kNaN, carry_hi = kNaN, carry_lo = kNaN;
  std::int64_t day = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t d = day_of(time[i]);
    if (i == 0 || d != day) {
      day = d;
      day_hi = day_lo = kNaN;
    }
    if (take(i)) {
      const double h = high[i], l = low[i];
      if (h == h) {
        if (!(day_hi >= h)) day_hi = h;
        carry_hi = day_hi;
      }
      if (l == l) {
        if (!(day_lo <= l)) day_lo = l;
        carry_lo = day_lo;
      }
    }
    r.high[i] = carry_hi;
    r.low[i] = carry_lo;
  }
  return r;
}

// Keeps side 1 only on the first row of its day with side 1, and -1 only on the first row of its
// day with -1; every other row becomes 0. Days are runs of equal calendar dates in table order.
void first_per_day(std::span<const ServerTime> time, std::span<int> side);

}  // namespace brontix::strategy_columns
