// Donchian channel breakout and its watch reading.
#include <algorithm>

#include "broker/indicators.h"
#include "core/errors.h"
#include "core/py.h"
#include "strategies/align.h"
#include "strategies/columns.h"
#include "strategies/params.h"
#include "strategies/registry.h"

namespace brontix {

namespace sp = strategy_params;
namespace sc = strategy_columns;

// Channel of bar i: the highest high and lowest low of the n bars before it (NaN for i < n). Buy
// where the close is above the channel (and above the EMA of period `ema` with ema_filter, on by
// default), sell where below it (and below the EMA); with adx_min on, both also need ADX 14 >=
// adx_min. sl = sl_atr x ATR 14, tp = tp_atr x ATR 14.
SignalFrame donchian(const Frames& frames, const Value& p) {
  const std::string tf = sp::text(p, "tf", "H1");
  const BarTable& df = frame_of(frames, tf);
  SignalFrame out = _empty(df);
  const std::size_t rows = df.size();
  const int n = sp::whole(p, "n", 24);
  const std::vector<double> hi_w = sc::rolling_max(df.high, n), lo_w = sc::rolling_min(df.low, n);
  const std::vector<double> a = atr(df, 14);
  const std::vector<double> e = ema(df.close, sp::whole(p, "ema", 200));
  const bool ema_filter = sp::flag(p, "ema_filter", true);
  std::vector<double> ax;
  double adx_min = 0.0;
  if (sp::on(p, "adx_min")) {
    ax = adx(df, 14);
    adx_min = sp::num(p, "adx_min", 0);
  }
  const double* c = df.close.data();
  for (std::size_t i = 0; i < rows; ++i) {
    // The channel of bar i is the window ending at bar i - 1.
    const double hi = i ? hi_w[i - 1] : sc::kNaN, lo = i ? lo_w[i - 1] : sc::kNaN;
    bool buy = c[i] > hi, sell = c[i] < lo;
    if (ema_filter) {
      buy = buy && c[i] > e[i];
      sell = sell && c[i] < e[i];
    }
    if (!ax.empty()) {
      buy = buy && ax[i] >= adx_min;
      sell = sell && ax[i] >= adx_min;
    }
    out.side[i] = buy ? 1 : sell ? -1 : 0;
  }
  const double sl_atr = sp::num(p, "sl_atr", 2.0), tp_atr = sp::num(p, "tp_atr", 6.0);
  for (std::size_t i = 0; i < rows; ++i) {
    out.atr[i] = a[i];
    out.sl[i] = sl_atr * a[i];
    out.tp[i] = tp_atr * a[i];
  }
  return out;
}

WatchInfo donchian_watch(const Frames& frames, const Value& p, double price) {
  const std::string tf = sp::text(p, "tf", "H1");
  const BarTable& df = frame_of(frames, tf);
  const int n = sp::whole(p, "n", 24);
  const std::size_t rows = df.size();
  // The last n rows (all of them when the table is shorter); a negative n drops the first -n.
  const std::size_t from =
      n >= 0 ? rows - std::min<std::size_t>(rows, static_cast<std::size_t>(n))
             : std::min<std::size_t>(rows, static_cast<std::size_t>(-(long long)n));
  double hi = sc::kNaN, lo = sc::kNaN;
  for (std::size_t i = from; i < rows; ++i) {
    if (df.high[i] == df.high[i] && !(hi >= df.high[i])) hi = df.high[i];
    if (df.low[i] == df.low[i] && !(lo <= df.low[i])) lo = df.low[i];
  }
  const std::vector<double> ev = ema(df.close, sp::whole(p, "ema", 200));
  if (ev.empty()) throw ValueError("the watch needs at least one bar");
  const double e = ev.back();
  double width = hi - lo;
  if (width == 0.0) width = 1e-9;
  // Python's min and max: the first argument unless the second is strictly beyond it.
  const auto limit = [](double x) {
    if (100.0 < x) x = 100.0;
    if (0.0 > x) x = 0.0;
    return x;
  };
  const double up_pct = limit((price - lo) / width * 100.0);
  const double dn_pct = limit((hi - price) / width * 100.0);
  WatchInfo w;
  w.allowed = "both";
  if (sp::flag(p, "ema_filter", true)) w.allowed = price > e ? "buy" : "sell";
  bool buy;
  if (w.allowed == "buy")
    buy = true;
  else if (w.allowed == "sell")
    buy = false;
  else
    buy = up_pct >= dn_pct;
  w.dir = buy ? "buy" : "sell";
  w.pct = py::round(buy ? up_pct : dn_pct, 1);
  w.upper = hi;
  w.lower = lo;
  w.ema = e;
  w.dist = py::round(buy ? hi - price : price - lo, 6);
  return w;
}

}  // namespace brontix
