#include "strategies/columns.h"

#include "core/errors.h"

namespace brontix::strategy_columns {
namespace {

// Rolling extreme of a short window by direct scan: w - 1 comparisons per row, no queue.
template <class Better>
void scan_extreme(std::span<const double> x, std::size_t win, Better better, double* out) {
  for (std::size_t i = win - 1; i < x.size(); ++i) {
    const double* p = x.data() + (i + 1 - win);
    double m = p[0];
    bool nan = m != m;
    for (std::size_t j = 1; j < win; ++j) {
      nan |= p[j] != p[j];
      if (better(p[j], m)) m = p[j];
    }
    out[i] = nan ? kNaN : m;
  }
}

// Rolling extreme; `better(a, b)` is true when a beats b. Short windows are scanned directly,
// longer ones kept in a monotonic queue of row numbers.
template <class Better>
std::vector<double> rolling_extreme(std::span<const double> x, int w, Better better) {
  if (w < 0) throw ValueError("window must be an integer 0 or greater");
  const std::size_t n = x.size();
  std::vector<double> out(n, kNaN);
  if (w == 0 || n == 0) return out;
  const auto win = static_cast<std::size_t>(w);
  if (win <= 8) {
    scan_extreme(x, win, better, out.data());
    return out;
  }
  std::vector<std::size_t> q(n);  // indices; values decreasing in "better" order
  std::size_t head = 0, tail = 0;
  std::size_t last_nan = 0;
  bool seen_nan = false;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = x[i];
    if (v != v) {
      last_nan = i;
      seen_nan = true;
    } else {
      while (tail > head && !better(x[q[tail - 1]], v)) --tail;
      q[tail++] = i;
    }
    while (tail > head && q[head] + win <= i) ++head;
    if (i + 1 < win) continue;
    if (seen_nan && last_nan + win > i) continue;
    out[i] = x[q[head]];
  }
  return out;
}

}  // namespace

std::vector<double> rolling_max(std::span<const double> x, int w) {
  return rolling_extreme(x, w, [](double a, double b) { return a > b; });
}

std::vector<double> rolling_min(std::span<const double> x, int w) {
  return rolling_extreme(x, w, [](double a, double b) { return a < b; });
}

void first_per_day(std::span<const ServerTime> time, std::span<int> side) {
  std::int64_t day = 0;
  int buys = 0, sells = 0;
  for (std::size_t i = 0; i < side.size(); ++i) {
    const std::int64_t d = day_of(time[i]);
    if (i == 0 || d != day) {
      day = d;
      buys = sells = 0;
    }
    if (side[i] == 1) {
      side[i] = ++buys == 1 ? 1 : 0;
    } else if (side[i] == -1) {
      side[i] = ++sells == 1 ? -1 : 0;
    }
  }
}

}  // namespace brontix::strategy_columns
