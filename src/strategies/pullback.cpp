// M5 pullback to the EMA 20 in the direction of the M15 trend.
#include <cstdint>

#include "broker/indicators.h"
#include "strategies/align.h"
#include "strategies/columns.h"
#include "strategies/params.h"
#include "strategies/registry.h"

namespace brontix {

namespace sp = strategy_params;
namespace sc = strategy_columns;

// Trend from the last closed M15 bar: 1 when its close and EMA 21 are above its EMA 55, -1 when
// both are below (optionally only with M15 ADX 14 >= adx_min, and with h1_align only when the last
// closed H1 close agrees with its EMA 50). Buy: trend 1, the lowest low of the last 3 M5 bars at
// or within pullback_atr x ATR above the EMA 20, close above the EMA 20, RSI 7 crossing up through
// rsi_buy (previous < level <= this). Sell mirrors it with rsi_sell. sl = sl_atr x ATR 14,
// tp = tp_atr x ATR 14.
SignalFrame pullback(const Frames& frames, const Value& p) {
  const BarTable& m5 = frame_of(frames, "M5");
  const BarTable& m15 = frame_of(frames, "M15");
  SignalFrame out = _empty(m5);
  const std::size_t n = m5.size();

  const std::vector<double> e21 = ema(m15.close, 21), e55 = ema(m15.close, 55);
  const std::vector<double> adx15 = adx(m15, 14);
  // The last M15 bar closed by each M5 bar's close (-1: none yet).
  const std::vector<std::int64_t> seen = align_rows(m5, m15, "M15", "M5");
  std::vector<int> trend(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (seen[i] < 0) continue;  // no M15 values: no trend
    const auto j = static_cast<std::size_t>(seen[i]);
    const double c15 = m15.close[j];
    trend[i] = (c15 > e55[j] && e21[j] > e55[j]) ? 1 : (c15 < e55[j] && e21[j] < e55[j]) ? -1 : 0;
  }
  if (sp::on(p, "adx_min")) {
    const double adx_min = sp::num(p, "adx_min", 0);
    for (std::size_t i = 0; i < n; ++i)
      if (seen[i] < 0 || !(adx15[static_cast<std::size_t>(seen[i])] >= adx_min)) trend[i] = 0;
  }
  if (sp::on(p, "h1_align") && frames.contains("H1")) {
    const BarTable& h1 = frame_of(frames, "H1");
    const std::vector<double> e50 = ema(h1.close, 50);
    const AlignedTable h = align(m5, h1, "H1", {{"c", h1.close}, {"e50", e50}}, "M5");
    const std::vector<double>&hc = h.columns[0], &he = h.columns[1];
    for (std::size_t i = 0; i < n; ++i)
      if (!((trend[i] == 1 && hc[i] > he[i]) || (trend[i] == -1 && hc[i] < he[i]))) trend[i] = 0;
  }

  const double* c = m5.close.data();
  const std::vector<double> e20 = ema(m5.close, 20), r7 = rsi(m5.close, 7), a = atr(m5, 14);
  const double pullback_atr = sp::num(p, "pullback_atr", 0.1);
  const double rb = sp::num(p, "rsi_buy", 40), rs = sp::num(p, "rsi_sell", 60);
  for (std::size_t i = 0; i < n; ++i) {
    const double tol = pullback_atr * a[i];
    const double r_prev = sc::prev(r7, i);
    // Lowest low and highest high of this bar and the two before it (NaN on the first two).
    const double lo2 =
        i >= 2 ? sc::nan_min(sc::nan_min(m5.low[i - 2], m5.low[i - 1]), m5.low[i]) : sc::kNaN;
    const double hi2 =
        i >= 2 ? sc::nan_max(sc::nan_max(m5.high[i - 2], m5.high[i - 1]), m5.high[i]) : sc::kNaN;
    const bool buy =
        trend[i] == 1 && lo2 <= e20[i] + tol && c[i] > e20[i] && r_prev < rb && r7[i] >= rb;
    const bool sell =
        trend[i] == -1 && hi2 >= e20[i] - tol && c[i] < e20[i] && r_prev > rs && r7[i] <= rs;
    out.side[i] = buy ? 1 : sell ? -1 : 0;
  }
  const double sl_atr = sp::num(p, "sl_atr", 1.0), tp_atr = sp::num(p, "tp_atr", 1.2);
  for (std::size_t i = 0; i < n; ++i) {
    out.atr[i] = a[i];
    out.sl[i] = sl_atr * a[i];
    out.tp[i] = tp_atr * a[i];
  }
  return out;
}

}  // namespace brontix
