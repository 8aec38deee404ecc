#pragma once
// Technical indicators over bar tables: pure functions of whole columns. Every result has one
// value per input row, aligned with the input (oldest first); no row is dropped for warm-up and a
// value that is not defined is NaN. Exponential means are recursive without bias correction,
// seeded with the first defined input: span smoothing of period n weighs a new input 2 / (n + 1),
// Wilder smoothing 1 / n. The functions keep no state, allocate only their results and may be
// called from any number of threads at once.
#include <span>
#include <vector>

#include "broker/bar_table.h"

namespace brontix {

// Span-n exponential mean of `s`; the first row equals the first defined value, leading NaN
// inputs give NaN. Throws ValueError when n < 1.
std::vector<double> ema(std::span<const double> s, int n);

// Relative strength index of `close` with Wilder period n: values from 0 to 100, 50 wherever it
// is not defined (the first row, and every row before the first falling close).
// Throws ValueError when n < 1.
std::vector<double> rsi(std::span<const double> close, int n = 14);

// Average true range (a price distance): Wilder mean of period n of the true range, the largest
// of high - low, |high - previous close| and |low - previous close| (the first bar: high - low).
// Throws ValueError when n < 1 or when the high, low and close columns differ in length.
std::vector<double> atr(const BarTable& df, int n = 14);

// MACD histogram with periods 12, 26 and 9: line = ema(close, 12) - ema(close, 26), result =
// line - ema(line, 9); the first row is 0.
std::vector<double> macd_hist(std::span<const double> close);

// Average directional index with Wilder period n: values from 0 to 100, 0 wherever it is not
// defined. Throws ValueError when n < 1 or when the high, low and close columns differ in length.
std::vector<double> adx(const BarTable& df, int n = 14);

// Bollinger bands of `close` over windows of n rows.
struct Bollinger {
  std::vector<double> lower, mid, upper;
};

// mid = mean of the n closes ending at the row, sd = their population deviation (divisor n);
// lower = mid - k * sd, upper = mid + k * sd. All three are NaN on the first n - 1 rows and on
// every row whose window holds a NaN; n = 0 gives NaN everywhere. Each row's values depend only on
// its own window. Throws ValueError when n < 0.
Bollinger bollinger(std::span<const double> close, int n = 20, double k = 2.0);

}  // namespace brontix
