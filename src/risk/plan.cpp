/*
 * Turns stop and target distances into absolute prices and a lot size, passing through a chain of
 * checks in which the first failure returns a refusal. The loss of one lot links the two halves:
 * it comes from a stressed stop and divides the risk budget into a volume. Limits then cut that
 * volume, and the money at risk and the margin are worked out from what remains.
 */
#include "risk/plan.h"

#include <algorithm>
#include <cmath>

#include "core/errors.h"
#include "core/py.h"
#include "risk/risk_keys.h"

namespace brontix {

namespace {

using namespace risk_keys;

bool positive_finite(double x) { return std::isfinite(x) && x > 0; }

}  // namespace

double floor_step(double v, double step) {
  if (!positive_finite(step)) throw ValueError("volume step must be a positive finite number");
  if (!std::isfinite(v)) throw ValueError("volume must be a finite number");
  // 0.57 / 0.01 gives 56.99999999999999 in binary, which a plain floor would turn into 56 steps;
  // the tolerance makes it 57.
  const double n = std::floor(v / step + 1e-9);
  // A step of 0.05 has a log of about -1.3, floored to -2, so two decimals. Rounding removes
  // residue such as 57 * 0.01 = 0.5700000000000001.
  const int decimals = step >= 1 ? 0 : std::max(0, -static_cast<int>(std::floor(std::log10(step))));
  return py::round(n * step, decimals);
}

Plan plan_from_signal(const Value& rc, const Value& dc, const SignalInput& in) {
  const SymbolSpec& spec = in.spec;
  const double spread = in.ask - in.bid;

  // A distance or ATR that is not a finite positive number cannot be traded (NaN included).
  if (!positive_finite(in.atr) || !positive_finite(in.sl_dist) || !positive_finite(in.tp_dist)) {
    return Plan::refuse("signal bez validnog SL/TP");
  }

  const Value& limit = desk_then_risk(dc, "max_spread_atr", rc, "max_spread_atr_ratio");
  if (spread > number(limit, "max_spread_atr") * in.atr) {
    return Plan::refuse("spread prevelik (" + py::fixed(spread, 5) + " = " +
                        py::fixed(spread / in.atr * 100, 0) + "% ATR)");
  }

  const bool buy = in.side == "buy";
  const double entry = buy ? in.ask : in.bid;
  const double stop = buy ? entry - in.sl_dist : entry + in.sl_dist;
  const double target = buy ? entry + in.tp_dist : entry - in.tp_dist;

  // With a spread of 0.4 a distance under 0.6 is refused, even when the broker asks for no
  // minimum.
  const double min_stop = std::max(spec.stops_level * spec.point, 1.5 * spread);
  if (in.sl_dist < min_stop || in.tp_dist < min_stop) {
    return Plan::refuse("SL/TP bliži od minimuma brokera");
  }

  const double rr = in.tp_dist / in.sl_dist;

  // The loss of one lot over the stop distance plus the whole spread plus a slippage allowance.
  const double stressed = in.sl_dist + spread + number_or(rc, "slippage_atr", 0.05) * in.atr;
  // Used for pricing alone; the plan keeps the unstressed stop. A distance of 10, spread 0.2 and
  // ATR 4 give 10 + 0.2 + 0.05 * 4 = 10.4.
  const double stressed_stop = buy ? entry - stressed : entry + stressed;
  std::optional<double> priced;
  if (in.loss_fn) priced = in.loss_fn(in.side, 1.0, entry, stressed_stop);
  double loss_per_lot = 0.0;
  if (priced && positive_finite(*priced)) {
    loss_per_lot = *priced;
  } else if (spec.tick_size != 0.0) {
    loss_per_lot = stressed / spec.tick_size * spec.tick_value;
  }
  if (!positive_finite(loss_per_lot)) return Plan::refuse("ne mogu da izračunam vrednost rizika");

  const Value& risk_pct = desk_then_risk(dc, "risk_pct", rc, "risk_per_trade_pct");
  const Value& max_pct = desk_then_risk(dc, "max_risk_pct", rc, "max_risk_per_trade_pct");
  // The multiplier scales the target but not the ceiling below it.
  const double target_risk = in.equity * (number(risk_pct, "risk_pct") * in.size_mult) / 100;
  const double max_risk = in.equity * number(max_pct, "max_risk_pct") / 100;

  double vol = floor_step(target_risk / loss_per_lot, spec.volume_step);
  if (vol < spec.volume_min) {
    const double min_risk = spec.volume_min * loss_per_lot;
    if (min_risk > max_risk) {
      return Plan::refuse("i najmanji lot (" + py::repr(spec.volume_min) + ") rizikuje $" +
                          py::fixed(min_risk, 2) + " = " +
                          py::fixed(min_risk / in.equity * 100, 1) + "% kapitala (max " +
                          as_configured(max_pct) + "%) – premali nalog za ovaj stop");
    }
    // The smallest lot may risk more than the target, up to the ceiling: a target of $5 at $1040
    // per lot rounds to 0 lots, and 0.01 lots risk $10.40.
    vol = spec.volume_min;
  }
  vol = std::min({vol, spec.volume_max, number_or(dc, "max_volume", 1.0)});

  const double risk_usd = vol * loss_per_lot;

  if (in.margin_fn) {
    const std::optional<double> margin = in.margin_fn(in.side, vol, entry);
    // An unknown margin does not refuse the plan.
    if (margin && *margin > in.free_margin * number_or(rc, "max_margin_use_pct", 50) / 100) {
      return Plan::refuse("potrebna margina $" + py::fixed(*margin, 2) +
                          " je prevelika za slobodnu $" + py::fixed(in.free_margin, 2));
    }
  }

  return Plan{true,
              "ok",
              in.side,
              vol,
              entry,
              py::round(stop, spec.digits),
              py::round(target, spec.digits),
              py::round(risk_usd, 2),
              py::round(rr, 2)};
}

}  // namespace brontix
