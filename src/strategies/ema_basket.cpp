// EMA 14/18/24 basket continuation: a per-bar state machine over one table.
#include "broker/indicators.h"
#include "strategies/align.h"
#include "strategies/columns.h"
#include "strategies/params.h"
#include "strategies/registry.h"

namespace brontix {

namespace sp = strategy_params;
namespace sc = strategy_columns;

// A close crossing above all three averages (EMA 14, 18, 24) while the EMA 18 rose at least
// min_slope x ATR 14 over three bars arms a long setup at the bar's high; the high follows the
// impulse until the first counter candle (close < open), which opens a window of `window` bars in
// which a close above the level is the buy. A cross below the basket or a close below the EMA 24
// cancels. Short setups mirror it. The machine starts idle at bar 1 of every call; a window count
// left by a setup that broke or was cancelled carries into the next setup. sl = sl_atr x ATR,
// tp = tp_atr x ATR.
SignalFrame ema_basket(const Frames& frames, const Value& p) {
  const std::string tf = sp::text(p, "tf", "M5");
  const BarTable& df = frame_of(frames, tf);
  SignalFrame out = _empty(df);
  const std::size_t n = df.size();
  const std::vector<double> e14 = ema(df.close, 14), e18 = ema(df.close, 18),
                            e24 = ema(df.close, 24), a = atr(df, 14);
  const double min_slope = sp::num(p, "min_slope", 0.15);
  const double* c = df.close.data();
  const double *o = df.open.data(), *hi = df.high.data(), *lo = df.low.data();
  const auto above = [&](std::size_t i) { return c[i] > e14[i] && c[i] > e18[i] && c[i] > e24[i]; };
  const auto below = [&](std::size_t i) { return c[i] < e14[i] && c[i] < e18[i] && c[i] < e24[i]; };
  const auto slope = [&](std::size_t i) {
    if (i < 3 || a[i] == 0.0) return sc::kNaN;
    return (e18[i] - e18[i - 3]) / a[i];
  };
  const int window = sp::whole(p, "window", 2);
  int state = 0, pulls = 0, win_left = 0;
  double level = 0.0;
  bool above_prev = n ? above(0) : false, below_prev = n ? below(0) : false;
  for (std::size_t i = 1; i < n; ++i) {
    const bool ab = above(i), be = below(i);
    const bool cross_up = ab && !above_prev, cross_dn = be && !below_prev;
    above_prev = ab;
    below_prev = be;
    if (state == 0) {
      const double s = slope(i);
      if (cross_up && s >= min_slope) {
        state = 1;
        level = hi[i];
        pulls = 0;
      } else if (cross_dn && s <= -min_slope) {
        state = -1;
        level = lo[i];
        pulls = 0;
      }
    } else if (state == 1) {
      if (cross_dn || c[i] < e24[i]) {
        state = 0;
      } else if (win_left == 0) {
        if (c[i] < o[i]) {
          pulls += 1;
          win_left = window;
        } else if (pulls == 0) {
          level = std::max(level, hi[i]);
        }
      } else {
        win_left -= 1;
        if (c[i] > level) {
          out.side[i] = 1;
          state = 0;
        } else if (win_left == 0) {
          state = 0;
        }
      }
    } else {
      if (cross_up || c[i] > e24[i]) {
        state = 0;
      } else if (win_left == 0) {
        if (c[i] > o[i]) {
          pulls += 1;
          win_left = window;
        } else if (pulls == 0) {
          level = std::min(level, lo[i]);
        }
      } else {
        win_left -= 1;
        if (c[i] < level) {
          out.side[i] = -1;
          state = 0;
        } else if (win_left == 0) {
          state = 0;
        }
      }
    }
  }
  const double sl_atr = sp::num(p, "sl_atr", 2.5), tp_atr = sp::num(p, "tp_atr", 6.0);
  for (std::size_t i = 0; i < n; ++i) {
    out.atr[i] = a[i];
    out.sl[i] = sl_atr * a[i];
    out.tp[i] = tp_atr * a[i];
  }
  return out;
}

}  // namespace brontix
