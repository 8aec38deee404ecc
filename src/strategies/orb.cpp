// Opening-range breakout on M5 bars with H1 ATR limits.
#include "broker/indicators.h"
#include "strategies/align.h"
#include "strategies/columns.h"
#include "strategies/params.h"
#include "strategies/registry.h"

namespace brontix {

namespace sp = strategy_params;
namespace sc = strategy_columns;

// The opening range runs from start_hour for range_min minutes (hours of the bar time); its high
// and low run per day and are carried forward over the whole table. In the window from the range's
// end to end_hour a close strictly beyond the range, with the range within [min_range_atr,
// max_range_atr] x the last closed H1 bar's ATR 14 (and, with ema_filter, beyond that bar's EMA of
// period `ema`), is a candidate; the first buy and the first sell candidate of each day signal.
// sl = sl_range_frac x range clipped into [min_sl_atr, max_sl_atr] x H1 ATR, tp = rr x sl,
// atr = the M5 ATR 14.
SignalFrame orb(const Frames& frames, const Value& p) {
  const BarTable& m5 = frame_of(frames, "M5");
  const BarTable& h1 = frame_of(frames, "H1");
  SignalFrame out = _empty(m5);
  const std::size_t n = m5.size();
  const double sh = sp::num(p, "start_hour", 7);
  const double eh = sp::num(p, "end_hour", 12);
  const double rng_len = sp::num(p, "range_min", 60) / 60.0;
  const sc::DayRange r = sc::day_range(m5.time, m5.high, m5.low, [&](std::size_t i) {
    const double h = sc::hour_of(m5.time[i]);
    return h >= sh && h < sh + rng_len;
  });
  const std::vector<double> h1_atr = atr(h1, 14);
  const std::vector<double> h1_ema = ema(h1.close, sp::whole(p, "ema", 50));
  const AlignedTable ha = align(m5, h1, "H1", {{"atr", h1_atr}, {"e", h1_ema}}, "M5");
  const std::vector<double>&a1 = ha.columns[0], &e = ha.columns[1];
  const double* c = m5.close.data();
  const double min_range_atr = sp::num(p, "min_range_atr", 0.3);
  const double max_range_atr = sp::num(p, "max_range_atr", 2.5);
  const bool ema_filter = sp::on(p, "ema_filter");
  for (std::size_t i = 0; i < n; ++i) {
    const double h = sc::hour_of(m5.time[i]);
    const double rng = r.high[i] - r.low[i];
    const bool win = h >= sh + rng_len && h < eh;
    const bool ok = rng >= min_range_atr * a1[i] && rng <= max_range_atr * a1[i];
    bool buy = win && ok && c[i] > r.high[i];
    bool sell = win && ok && c[i] < r.low[i];
    if (ema_filter) {
      buy = buy && c[i] > e[i];
      sell = sell && c[i] < e[i];
    }
    out.side[i] = buy ? 1 : sell ? -1 : 0;
  }
  sc::first_per_day(m5.time, out.side);
  const std::vector<double> a5 = atr(m5, 14);
  const double sl_range_frac = sp::num(p, "sl_range_frac", 0.5);
  const double min_sl_atr = sp::num(p, "min_sl_atr", 0.5);
  const double max_sl_atr = sp::num(p, "max_sl_atr", 1.5);
  const double rr = sp::num(p, "rr", 3.0);
  for (std::size_t i = 0; i < n; ++i) {
    const double sl =
        sc::clip((r.high[i] - r.low[i]) * sl_range_frac, min_sl_atr * a1[i], max_sl_atr * a1[i]);
    out.atr[i] = a5[i];
    out.sl[i] = sl;
    out.tp[i] = sl * rr;
  }
  return out;
}

}  // namespace brontix
