// The indicator summary of a bar table's last row, and its event tags.
#include "broker/indicator_snapshot.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "broker/indicator_kernels.h"
#include "core/errors.h"
#include "core/py.h"

namespace brontix {
namespace indicators {
namespace {

using detail::kNaN;

// Largest (or smallest) value of `col` over rows [from, to), ignoring NaN; NaN when none.
double nan_extreme(const std::vector<double>& col, std::size_t from, std::size_t to, bool largest) {
  double m = kNaN;
  for (std::size_t i = from; i < to; ++i) {
    const double v = col[i];
    // The test v == v skips NaN. The comparison is negated because any comparison with NaN is
    // false: while m is still NaN the first defined value is taken, which a plain v > m would
    // never do.
    if (v == v && !(largest ? m >= v : m <= v)) m = v;
  }
  return m;
}

}  // namespace

IndicatorSnapshot snapshot(const BarTable& df, int digits) {
  const std::size_t rows = df.close.size();
  // The loops below index every column by the row count of close, some through raw pointers, so
  // the lengths must match first. This check also precedes the empty one: a table with no closes
  // but one open throws ValueError.
  if (df.time.size() != rows || df.open.size() != rows || df.high.size() != rows ||
      df.low.size() != rows)
    throw ValueError("bar table columns time, open, high, low and close differ in length");
  if (rows == 0) throw std::out_of_range("snapshot of an empty bar table");

  // One pass over the table runs every series the summary reads; the kernels are those of the
  // whole-column functions, so each value equals that function's value at the row.
  detail::Ewm e20(detail::span_alpha(20)), e50(detail::span_alpha(50)),
      e200(detail::span_alpha(200));
  detail::RsiKernel rsi_k(14);
  detail::AtrKernel atr_k(14);
  detail::MacdKernel macd_k;
  double v20 = kNaN, v50 = kNaN, v200 = kNaN, atr_v = kNaN;
  double r = kNaN, r_prev = kNaN, m = kNaN, m_prev = kNaN;
  const double *h = df.high.data(), *l = df.low.data(), *c = df.close.data();
  for (std::size_t i = 0; i < rows; ++i) {
    const double ci = c[i];
    v20 = e20.next(ci);
    v50 = e50.next(ci);
    v200 = e200.next(ci);
    rsi_k.update(ci);
    // Written as i + 2 because rows - 2 would wrap around on a one-row table. With 5 rows, i = 3
    // stores its RSI in r and i = 4 moves that to r_prev; update() still runs on every row to keep
    // the smoothing state complete.
    if (i + 2 >= rows) {  // the RSI itself is read on the last two rows only
      r_prev = r;
      r = rsi_k.value();
    }
    atr_v = atr_k.next(h[i], l[i], ci);
    m_prev = m;
    m = macd_k.next(ci);
  }
  // A single row has no predecessor, so the previous values would stay NaN. Copying the current
  // ones makes the pair equal, and triggers() then sees no RSI exit.
  if (rows == 1) {
    r_prev = r;
    m_prev = m;
  }

  const std::size_t last = rows - 1;
  const double price = c[last];
  IndicatorSnapshot s;
  s.close = py::round(price, digits);
  // Compares unrounded values with strict signs, so a tie or a NaN falls through to "range".
  if (price > v50 && v50 > v200 && v20 > v50) {
    s.trend = "up";
  } else if (price < v50 && v50 < v200 && v20 < v50) {
    s.trend = "down";
  } else {
    s.trend = "range";
  }
  s.ema20 = py::round(v20, digits);
  s.ema50 = py::round(v50, digits);
  s.ema200 = py::round(v200, digits);
  s.rsi14 = py::round(r, 1);
  s.rsi14_prev = py::round(r_prev, 1);
  s.atr14 = py::round(atr_v, digits);
  s.macd_hist = py::round(m, digits + 2);
  s.macd_hist_prev = py::round(m_prev, digits + 2);
  // The range ends before the last row, so that bar can break out of it. With last = 30 it covers
  // rows 10 to 29; with last = 0 it is empty and both extremes are NaN.
  const std::size_t from = last >= 20 ? last - 20 : 0;
  s.high_20 = py::round(nan_extreme(df.high, from, last, true), digits);
  s.low_20 = py::round(nan_extreme(df.low, from, last, false), digits);
  // Flat bars give an ATR of exactly 0, where the division would yield NaN. The quotient uses
  // unrounded inputs: price 105, mean 100 and ATR 4 give 1.25.
  s.dist_ema50_atr = atr_v == 0.0 ? 0.0 : py::round((price - v50) / atr_v, 2);
  const std::size_t first_candle = rows > 6 ? rows - 6 : 0;
  s.last_6_candles.reserve(rows - first_candle);
  for (std::size_t i = first_candle; i < rows; ++i)
    s.last_6_candles.push_back({py::round(df.open[i], digits), py::round(h[i], digits),
                                py::round(l[i], digits), py::round(c[i], digits)});
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::microseconds>(df.time[last].time_since_epoch());
  s.bar_time = py::strftime(py::DateTime{since_epoch}, "%Y-%m-%d %H:%M:%S");
  return s;
}

std::vector<std::string> triggers(const IndicatorSnapshot& entry, const IndicatorSnapshot& trend) {
  std::vector<std::string> tags;
  if ((entry.rsi14_prev < 30 && entry.rsi14 >= 30) || (entry.rsi14_prev > 70 && entry.rsi14 <= 70))
    tags.emplace_back("rsi_exit_extreme");
  if (entry.close > entry.high_20) tags.emplace_back("breakout_up");
  if (entry.close < entry.low_20) tags.emplace_back("breakout_down");
  // A start at exactly zero counts for either direction, so 0 to 0.01 is a cross, while 0.02 to 0
  // is not until the histogram goes negative.
  if ((entry.macd_hist_prev <= 0 && entry.macd_hist > 0) ||
      (entry.macd_hist_prev >= 0 && entry.macd_hist < 0))
    tags.emplace_back("macd_cross");
  // A NaN distance fails the comparison, so it adds no tag.
  if ((trend.trend == "up" || trend.trend == "down") && std::fabs(entry.dist_ema50_atr) <= 0.5)
    tags.push_back("pullback_to_ema50_in_" + trend.trend + "trend");
  return tags;
}

}  // namespace indicators

Value IndicatorSnapshot::to_value() const {
  Value candles = Value::array();
  for (const Candle& k : last_6_candles)
    candles.push_back(Value{{"o", k.o}, {"h", k.h}, {"l", k.l}, {"c", k.c}});
  Value v = Value::object();
  v["close"] = close;
  v["trend"] = trend;
  v["ema20"] = ema20;
  v["ema50"] = ema50;
  v["ema200"] = ema200;
  v["rsi14"] = rsi14;
  v["rsi14_prev"] = rsi14_prev;
  v["atr14"] = atr14;
  v["macd_hist"] = macd_hist;
  v["macd_hist_prev"] = macd_hist_prev;
  v["high_20"] = high_20;
  v["low_20"] = low_20;
  v["dist_ema50_atr"] = dist_ema50_atr;
  v["last_6_candles"] = std::move(candles);
  v["bar_time"] = bar_time;
  return v;
}

}  // namespace brontix
