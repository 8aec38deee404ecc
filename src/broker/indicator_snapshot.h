#pragma once
// The indicator summary of a bar table's last row, read by the AI analysts inside the review
// request, and the event tags derived from two summaries. Pure functions; safe to call from any
// number of threads at once.
#include <string>
#include <vector>

#include "broker/bar_table.h"
#include "core/value.h"

namespace brontix {

// One candle, prices rounded to the instrument's digits.
struct Candle {
  double o = 0.0, h = 0.0, l = 0.0, c = 0.0;
};

// The summary of one timeframe's last closed bar. Every number is already rounded; a value that is
// not defined is NaN (written as null in JSON).
struct IndicatorSnapshot {
  double close = 0.0;
  std::string trend;  // "up", "down" or "range"
  double ema20 = 0.0, ema50 = 0.0, ema200 = 0.0;
  double rsi14 = 0.0, rsi14_prev = 0.0;
  double atr14 = 0.0;
  double macd_hist = 0.0, macd_hist_prev = 0.0;
  double high_20 = 0.0, low_20 = 0.0;  // range of the 20 rows before the last row
  double dist_ema50_atr = 0.0;
  std::vector<Candle> last_6_candles;  // oldest first, the last row included
  std::string bar_time;                // "%Y-%m-%d %H:%M:%S" on the broker server's clock

  // The 15 keys in the order above; last_6_candles as mappings {"o", "h", "l", "c"}. NaN stays a
  // NaN float in the value (py::dumps writes it as null).
  Value to_value() const;
};

namespace indicators {

// Summary of the last row of `df` (oldest first; the columns time, open, high, low and close are
// read) with prices rounded to `digits` decimals, the MACD histogram to digits + 2, RSI to 1 and
// the close's distance from the span-50 mean in ATR to 2. The indicator series run over the
// whole table, so short tables succeed. Throws std::out_of_range on an empty table and ValueError
// when those five columns differ in length.
IndicatorSnapshot snapshot(const BarTable& df, int digits);

// Event tags of an entry-timeframe summary and a higher-timeframe summary, in this order:
// "rsi_exit_extreme", "breakout_up", "breakout_down", "macd_cross",
// "pullback_to_ema50_in_uptrend" / "pullback_to_ema50_in_downtrend". Compares the rounded values.
std::vector<std::string> triggers(const IndicatorSnapshot& entry, const IndicatorSnapshot& trend);

}  // namespace indicators
}  // namespace brontix
