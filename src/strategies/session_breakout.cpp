// Breakout of each day's early range on M5 bars.
#include "broker/indicators.h"
#include "strategies/align.h"
#include "strategies/columns.h"
#include "strategies/params.h"
#include "strategies/registry.h"

namespace brontix {

namespace sp = strategy_params;
namespace sc = strategy_columns;

// Range window [range_start, range_end) and trade window [trade_start, trade_end) are hours of the
// bar time (minutes as fractions). The range high and low run per day over the range window and
// are carried forward over the whole table (a day without a range-window bar uses an earlier
// day's range). A close strictly beyond the range in the trade window, with the range size within
// [min_range_atr, max_range_atr] x ATR 14 of the bar (and beyond the EMA when `ema_filter` holds a
// period), is a candidate; the first buy and the first sell candidate of each day signal.
// sl = min(sl_atr x ATR, max(sl_range_frac x range, min_sl_atr x ATR)), tp = sl x rr; NaN where
// the range is missing.
SignalFrame session_breakout(const Frames& frames, const Value& p) {
  const BarTable& m5 = frame_of(frames, "M5");
  SignalFrame out = _empty(m5);
  const std::size_t n = m5.size();
  const double range_start = sp::num(p, "range_start", 0);
  const double range_end = sp::num(p, "range_end", 7);
  const sc::DayRange r = sc::day_range(m5.time, m5.high, m5.low, [&](std::size_t i) {
    const double h = sc::hour_of(m5.time[i]);
    return range_start <= h && h < range_end;
  });
  const std::vector<double> a = atr(m5, 14);
  const double trade_start = sp::num(p, "trade_start", 7);
  const double trade_end = sp::num(p, "trade_end", 11);
  const double max_range_atr = sp::num(p, "max_range_atr", 6.0);
  const double min_range_atr = sp::num(p, "min_range_atr", 1.0);
  std::vector<double> e;
  if (sp::on(p, "ema_filter")) e = ema(m5.close, sp::whole(p, "ema_filter", 0));
  const double* c = m5.close.data();
  for (std::size_t i = 0; i < n; ++i) {
    const double h = sc::hour_of(m5.time[i]);
    const double size = r.high[i] - r.low[i];
    const bool in_trade = trade_start <= h && h < trade_end;
    const bool size_ok = size <= max_range_atr * a[i] && size >= min_range_atr * a[i];
    bool buy = in_trade && c[i] > r.high[i] && size_ok;
    bool sell = in_trade && c[i] < r.low[i] && size_ok;
    if (!e.empty()) {
      buy = buy && c[i] > e[i];
      sell = sell && c[i] < e[i];
    }
    out.side[i] = buy ? 1 : sell ? -1 : 0;
  }
  sc::first_per_day(m5.time, out.side);
  const double sl_atr = sp::num(p, "sl_atr", 1.5);
  const double sl_range_frac = sp::num(p, "sl_range_frac", 0.5);
  const double min_sl_atr = sp::num(p, "min_sl_atr", 0.8);
  const double rr = sp::num(p, "rr", 1.5);
  for (std::size_t i = 0; i < n; ++i) {
    const double size = r.high[i] - r.low[i];
    const double sl =
        sc::nan_min(sl_atr * a[i], sc::nan_max(sl_range_frac * size, min_sl_atr * a[i]));
    out.atr[i] = a[i];
    out.sl[i] = sl;
    out.tp[i] = sl * rr;
  }
  return out;
}

}  // namespace brontix
