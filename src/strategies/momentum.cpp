// M1 close stacked with its EMA 9 and EMA 21.
#include <cmath>
#include <cstdint>

#include "broker/indicators.h"
#include "strategies/align.h"
#include "strategies/params.h"
#include "strategies/registry.h"

namespace brontix {

namespace sp = strategy_params;

// Side 1 where close > EMA 9 > EMA 21, -1 where close < EMA 9 < EMA 21 (strict), on every such
// M1 bar. atr is the ATR 14 of the last M5 bar closed by the M1 bar's close (NaN before the first);
// sl = sl_atr x atr, tp = tp_atr x atr.
SignalFrame momentum(const Frames& frames, const Value& p) {
  const BarTable& m1 = frame_of(frames, "M1");
  const BarTable& m5 = frame_of(frames, "M5");
  SignalFrame out = _empty(m1);
  const std::size_t n = m1.size();
  const double* c = m1.close.data();
  const std::vector<double> e9 = ema(m1.close, 9), e21 = ema(m1.close, 21);
  const std::vector<double> a5m = atr(m5, 14);
  // The last M5 bar closed by each M1 bar's close (-1: none yet).
  const std::vector<std::int64_t> seen = align_rows(m1, m5, "M5", "M1");
  for (std::size_t i = 0; i < n; ++i)
    out.side[i] = (c[i] > e9[i] && e9[i] > e21[i]) ? 1 : (c[i] < e9[i] && e9[i] < e21[i]) ? -1 : 0;
  const double sl_atr = sp::num(p, "sl_atr", 1.0), tp_atr = sp::num(p, "tp_atr", 1.0);
  for (std::size_t i = 0; i < n; ++i) {
    const double a5 = seen[i] < 0 ? std::nan("") : a5m[static_cast<std::size_t>(seen[i])];
    out.atr[i] = a5;
    out.sl[i] = sl_atr * a5;
    out.tp[i] = tp_atr * a5;
  }
  return out;
}

}  // namespace brontix
