// M5 return into the Bollinger band while the M15 market is calm.
#include "broker/indicators.h"
#include "strategies/align.h"
#include "strategies/columns.h"
#include "strategies/params.h"
#include "strategies/registry.h"

namespace brontix {

namespace sp = strategy_params;
namespace sc = strategy_columns;

// Calm: ADX 14 of the last closed M15 bar <= adx_max. Buy: calm, the previous close below the
// previous lower band, this close above its lower band, RSI (rsi_n) < rsi_buy_max. Sell mirrors it
// at the upper band with RSI > rsi_sell_min. sl = sl_atr x ATR 14; tp = max(|mid - close|,
// min_tp_atr x ATR 14), NaN where the band is not yet defined.
SignalFrame mean_reversion(const Frames& frames, const Value& p) {
  const BarTable& m5 = frame_of(frames, "M5");
  const BarTable& m15 = frame_of(frames, "M15");
  SignalFrame out = _empty(m5);
  const std::size_t n = m5.size();
  const std::vector<double> adx15 = adx(m15, 14);
  const AlignedTable al = align(m5, m15, "M15", {{"adx15", adx15}}, "M5");
  const std::vector<double>& aadx = al.columns[0];
  const double adx_max = sp::num(p, "adx_max", 20);
  const double* c = m5.close.data();
  const Bollinger bb = bollinger(m5.close, sp::whole(p, "bb_n", 20), sp::num(p, "bb_k", 2.0));
  const std::vector<double> r = rsi(m5.close, sp::whole(p, "rsi_n", 7));
  const std::vector<double> a = atr(m5, 14);
  const double rsi_buy_max = sp::num(p, "rsi_buy_max", 45);
  const double rsi_sell_min = sp::num(p, "rsi_sell_min", 55);
  for (std::size_t i = 0; i < n; ++i) {
    const bool calm = aadx[i] <= adx_max;
    const double prev_c = sc::prev(m5.close, i);
    const bool buy =
        calm && prev_c < sc::prev(bb.lower, i) && c[i] > bb.lower[i] && r[i] < rsi_buy_max;
    const bool sell =
        calm && prev_c > sc::prev(bb.upper, i) && c[i] < bb.upper[i] && r[i] > rsi_sell_min;
    out.side[i] = buy ? 1 : sell ? -1 : 0;
  }
  const double sl_atr = sp::num(p, "sl_atr", 1.5);
  const double min_tp_atr = sp::num(p, "min_tp_atr", 0.6);
  for (std::size_t i = 0; i < n; ++i) {
    out.atr[i] = a[i];
    out.sl[i] = sl_atr * a[i];
    out.tp[i] = sc::nan_max(std::fabs(bb.mid[i] - c[i]), min_tp_atr * a[i]);
  }
  return out;
}

}  // namespace brontix
