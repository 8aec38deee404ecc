// M15 pullback to the EMA 20 in the direction of an H1 trend stack.
#include "broker/indicators.h"
#include "strategies/align.h"
#include "strategies/columns.h"
#include "strategies/params.h"
#include "strategies/registry.h"

namespace brontix {

namespace sp = strategy_params;
namespace sc = strategy_columns;

// Up trend: on the last closed H1 bar close > EMA 50, EMA 20 > EMA 50 > EMA 200 and ADX 14 >=
// adx_min (down mirrors it). Buy: up, the lower of this and the previous low <= EMA 20 +
// pullback_atr x ATR 14, an up bar (close > open) closing above the EMA 20. Sell mirrors it.
// sl = (close - lowest low of swing_n bars) + sl_pad_atr x ATR for a buy (highest high - close +
// pad for a sell, 0 without a signal), clipped into [min_sl_atr, max_sl_atr] x ATR; tp = rr x sl.
SignalFrame trend_pullback_m15(const Frames& frames, const Value& p) {
  const BarTable& m15 = frame_of(frames, "M15");
  const BarTable& h1 = frame_of(frames, "H1");
  SignalFrame out = _empty(m15);
  const std::size_t n = m15.size();
  const std::vector<double> h20 = ema(h1.close, 20), h50 = ema(h1.close, 50),
                            h200 = ema(h1.close, 200), hadx = adx(h1, 14);
  const AlignedTable hh =
      align(m15, h1, "H1",
            {{"c", h1.close}, {"e20", h20}, {"e50", h50}, {"e200", h200}, {"adx", hadx}}, "M15");
  const std::vector<double>&hc = hh.columns[0], &he20 = hh.columns[1], &he50 = hh.columns[2],
        &he200 = hh.columns[3], &hadx_a = hh.columns[4];
  const double adx_min = sp::num(p, "adx_min", 20);
  const double* c = m15.close.data();
  const double* o = m15.open.data();
  const std::vector<double> e20 = ema(m15.close, 20), a = atr(m15, 14);
  const double pullback_atr = sp::num(p, "pullback_atr", 0.2);
  const int swing_n = sp::whole(p, "swing_n", 3);
  const std::vector<double> sw_lo = sc::rolling_min(m15.low, swing_n);
  const std::vector<double> sw_hi = sc::rolling_max(m15.high, swing_n);
  const double sl_pad_atr = sp::num(p, "sl_pad_atr", 0.2);
  const double min_sl_atr = sp::num(p, "min_sl_atr", 0.8);
  const double max_sl_atr = sp::num(p, "max_sl_atr", 2.5);
  const double rr = sp::num(p, "rr", 1.5);
  for (std::size_t i = 0; i < n; ++i) {
    const bool up =
        hc[i] > he50[i] && he20[i] > he50[i] && he50[i] > he200[i] && hadx_a[i] >= adx_min;
    const bool dn =
        hc[i] < he50[i] && he20[i] < he50[i] && he50[i] < he200[i] && hadx_a[i] >= adx_min;
    const double tol = pullback_atr * a[i];
    const bool touched_lo = sc::nan_min(m15.low[i], sc::prev(m15.low, i)) <= e20[i] + tol;
    const bool touched_hi = sc::nan_max(m15.high[i], sc::prev(m15.high, i)) >= e20[i] - tol;
    const bool buy = up && touched_lo && c[i] > o[i] && c[i] > e20[i];
    const bool sell = dn && touched_hi && c[i] < o[i] && c[i] < e20[i];
    double sl = 0.0;
    if (buy)
      sl = (c[i] - sw_lo[i]) + sl_pad_atr * a[i];
    else if (sell)
      sl = (sw_hi[i] - c[i]) + sl_pad_atr * a[i];
    sl = sc::clip(sl, min_sl_atr * a[i], max_sl_atr * a[i]);
    out.side[i] = buy ? 1 : sell ? -1 : 0;
    out.atr[i] = a[i];
    out.sl[i] = sl;
    out.tp[i] = sl * rr;
  }
  return out;
}

}  // namespace brontix
