/*
 * Checks a trader's decision with absolute stop and target prices and sizes it, and separately
 * decides whether a new position may be opened and where a break-even stop belongs. In build_plan
 * the order matters: the text and number checks come first, the price order makes the later
 * divisions valid, and the volume is settled before risk and margin are computed. Configuration
 * keys are read at the step that uses them, so an early refusal does not depend on later keys.
 */
#include "risk/plan_builder.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/errors.h"
#include "core/py.h"
#include "risk/risk_keys.h"

namespace brontix {

namespace {

using namespace risk_keys;

bool positive_finite(double x) { return std::isfinite(x) && x > 0; }

// float() of a decision value; none when it does not convert or is not a finite number.
std::optional<double> decision_number(const Value& v) {
  try {
    const double x = py::to_float(v);
    if (std::isfinite(x)) return x;
  } catch (const ValueError&) {
  } catch (const TypeError&) {
  }
  return std::nullopt;
}

// Flooring to the day gives the UTC hour from 0 to 23; minutes are dropped, so 20:59 is hour 20.
int hour_of(UtcTime t) {
  const auto day = std::chrono::floor<std::chrono::days>(t);
  return static_cast<int>(std::chrono::duration_cast<std::chrono::hours>(t - day).count());
}

}  // namespace

Plan build_plan(const Value& cfg, const DecisionInput& in) {
  const Value& decision = in.decision;
  const SymbolSpec& spec = in.spec;
  const bool is_map = decision.is_object();

  // 1. The trader's action.
  std::string action = "skip";
  // A decision that is not an object keeps "skip" and is refused below, so the later lookups run
  // on an object.
  if (is_map) {
    auto it = decision.find("action");
    if (it != decision.end()) action = py::str(*it);
  }
  action = py::lower(action);
  if (action != "buy" && action != "sell") return Plan::refuse("trader je rekao skip");

  // 2. Confidence, stop and target as numbers.
  auto conf_it = decision.find("confidence");
  auto sl_it = decision.find("sl");
  auto tp_it = decision.find("tp");
  if (sl_it == decision.end() || tp_it == decision.end()) {
    return Plan::refuse("trader nije dao ispravne SL/TP brojeve");
  }
  // A missing confidence counts as 0 and goes on to the minimum test, while one that is present
  // but not a finite number is refused here.
  const std::optional<double> conf =
      conf_it == decision.end() ? std::optional<double>(0.0) : decision_number(*conf_it);
  const std::optional<double> sl_given = decision_number(*sl_it);
  const std::optional<double> tp_given = decision_number(*tp_it);
  if (!conf || !sl_given || !tp_given) {
    return Plan::refuse("trader nije dao ispravne SL/TP brojeve");
  }
  // The order goes out at the instrument's digits: every check, the sizing and the plan use
  // the stop and target that the broker will hold.
  const double sl = py::round(*sl_given, spec.digits);
  // With two digits, 2020.004 becomes 2020.00. Rounding after the checks could let through a
  // distance or ratio that no longer holds at the broker.
  const double tp = py::round(*tp_given, spec.digits);

  // 3. Confidence.
  const Value& min_conf = required(cfg, "min_confidence");
  if (*conf < number(min_conf, "min_confidence")) {
    return Plan::refuse("premala sigurnost " + py::fixed(*conf, 2) + " < " +
                        as_configured(min_conf));
  }

  // 4-5. ATR and spread.
  const double spread = in.ask - in.bid;
  const double atr = in.atr_entry;
  if (!positive_finite(atr)) return Plan::refuse("ATR nije validan");
  if (spread > number(required(cfg, "max_spread_atr_ratio"), "max_spread_atr_ratio") * atr) {
    return Plan::refuse("spread prevelik (" + py::fixed(spread, 5) + " vs ATR " +
                        py::fixed(atr, 5) + ")");
  }

  // 6-7. Entry and price order.
  const bool buy = action == "buy";
  const double entry = buy ? in.ask : in.bid;
  // The strict comparisons also rule out a stop equal to the entry, so the stop distance is above
  // zero when the ratio divides by it.
  if (buy && !(sl < entry && entry < tp)) {
    return Plan::refuse("BUY mora imati SL < cena < TP (sl=" + py::repr(sl) +
                        ", cena=" + py::repr(entry) + ", tp=" + py::repr(tp) + ")");
  }
  if (!buy && !(tp < entry && entry < sl)) {
    return Plan::refuse("SELL mora imati TP < cena < SL (tp=" + py::repr(tp) +
                        ", cena=" + py::repr(entry) + ", sl=" + py::repr(sl) + ")");
  }

  // 8-9. Stop distance in ATR.
  const double sl_dist = std::fabs(entry - sl);
  const double tp_dist = std::fabs(tp - entry);
  if (sl_dist < number(required(cfg, "min_sl_atr"), "min_sl_atr") * atr) {
    return Plan::refuse("SL preblizu (" + py::fixed(sl_dist / atr, 2) + " ATR)");
  }
  if (sl_dist > number(required(cfg, "max_sl_atr"), "max_sl_atr") * atr) {
    return Plan::refuse("SL predaleko (" + py::fixed(sl_dist / atr, 2) + " ATR)");
  }

  // 10. The broker's minimum distance (no spread term here).
  const double min_stop = spec.stops_level * spec.point;
  // A broker minimum of 0 means there is no distance to test.
  if (min_stop != 0.0 && (sl_dist < min_stop || tp_dist < min_stop)) {
    return Plan::refuse("SL/TP bliži od minimuma brokera");
  }

  // 11. Reward to risk.
  const double rr = tp_dist / sl_dist;
  const Value& min_rr = required(cfg, "min_reward_risk");
  if (rr < number(min_rr, "min_reward_risk")) {
    return Plan::refuse("odnos dobitak/rizik " + py::fixed(rr, 2) + " < " + as_configured(min_rr));
  }

  // 12. Loss of one lot at the trader's own stop.
  std::optional<double> priced;
  // Priced at the rounded stop itself, without an allowance for spread or slippage. If the
  // function is empty or gives no positive finite amount, the tick value is used instead.
  if (in.loss_fn) priced = in.loss_fn(action, 1.0, entry, sl);
  double loss_per_lot = 0.0;
  if (priced && positive_finite(*priced)) {
    loss_per_lot = *priced;
  } else if (spec.tick_size != 0.0) {
    loss_per_lot = sl_dist / spec.tick_size * spec.tick_value;
  }
  if (!positive_finite(loss_per_lot)) return Plan::refuse("ne mogu da izračunam vrednost rizika");

  // 13-16. Volume.
  const double target_risk =
      in.equity * number(required(cfg, "risk_per_trade_pct"), "risk_per_trade_pct") / 100;
  const Value& max_pct = required(cfg, "max_risk_per_trade_pct");
  const double max_risk = in.equity * number(max_pct, "max_risk_per_trade_pct") / 100;
  double vol = floor_step(target_risk / loss_per_lot, spec.volume_step);
  // With equity 1000, a 0.5% target is $5; at $1000 per lot that is 0.005 lots, floored to 0. The
  // minimum of 0.01 risks $10, which a 1% ceiling just allows, so the volume is raised to it.
  if (vol < spec.volume_min) {
    const double min_risk = spec.volume_min * loss_per_lot;
    if (min_risk > max_risk) {
      return Plan::refuse("i minimalni lot (" + py::repr(spec.volume_min) + ") rizikuje $" +
                          py::fixed(min_risk, 2) + " – više od max $" + py::fixed(max_risk, 2) +
                          " (" + as_configured(max_pct) + "%)");
    }
    vol = spec.volume_min;
  }
  vol = std::min(vol, spec.volume_max);

  // 17-18. Money at risk and margin.
  const double risk_usd = vol * loss_per_lot;
  // Taken after the volume is final, so the margin matches the order. When the margin is unknown
  // the test is skipped and its limit is not read.
  if (in.margin_fn) {
    const std::optional<double> margin = in.margin_fn(action, vol, entry);
    if (margin) {
      const double use_pct = number(required(cfg, "max_margin_use_pct"), "max_margin_use_pct");
      if (*margin > in.free_margin * use_pct / 100) {
        return Plan::refuse("potrebna margina $" + py::fixed(*margin, 2) +
                            " je prevelika za slobodnu $" + py::fixed(in.free_margin, 2));
      }
    }
  }

  return Plan{true, "ok", action, vol, entry, sl, tp, py::round(risk_usd, 2), py::round(rr, 2)};
}

// The checks run from account loss to position count, daily trades and calendar, and the first
// that fails supplies the reason.
OpenVerdict can_open_new(const Value& cfg, const OpenFigures& f) {
  // Without a starting equity the change counts as 0, which avoids a division by zero.
  const double pnl_pct =
      f.day_start_equity != 0.0 ? (f.equity - f.day_start_equity) / f.day_start_equity * 100 : 0.0;
  // The bound is included: a fall from 10000 to 9700 is -3% and already stops trading at a limit
  // of 3.
  if (pnl_pct <= -number(required(cfg, "daily_loss_limit_pct"), "daily_loss_limit_pct")) {
    return {false, "dnevni limit gubitka dostignut (" + py::fixed(pnl_pct, 2) + "%)"};
  }
  const Value& max_open = required(cfg, "max_open_positions");
  if (static_cast<double>(f.open_positions) >= number(max_open, "max_open_positions")) {
    return {false, "već ima " + std::to_string(f.open_positions) + " otvorenih pozicija (max " +
                       as_configured(max_open) + ")"};
  }
  if (static_cast<double>(f.trades_today) >=
      number(required(cfg, "max_trades_per_day"), "max_trades_per_day")) {
    return {false, "dostignut max broj trejdova danas (" + std::to_string(f.trades_today) + ")"};
  }
  if (!f.is_crypto) {
    const int wd = py::weekday(f.now);
    // Weekdays count from Monday as 0, so 4 is Friday. A cutoff of 20 takes effect at 20:00:00
    // UTC.
    if (wd == 4 && hour_of(f.now) >= number(required(cfg, "no_new_trades_friday_after_utc"),
                                            "no_new_trades_friday_after_utc")) {
      return {false, "petak uveče – bez novih pozicija pred vikend"};
    }
    // Sunday is closed for the whole UTC day, evening included.
    if (wd == 5 || wd == 6) return {false, "vikend"};
  }
  return {true, "ok"};
}

std::optional<double> breakeven_sl(const BreakevenInput& in) {
  // One R must come from the initial stop: a stop already moved closer to the entry would shrink
  // it and trigger too early.
  const double risk = std::fabs(in.entry - in.initial_sl);
  // Written as a negation so that NaN is turned away along with a zero distance.
  if (!(risk > 0)) return std::nullopt;
  // Entry 2000 and initial stop 1990 give a risk of 10; with at_r 1 and a price of 2010 the stop
  // moves to 2000 plus the spread. The spread puts it on the profit side of the entry, above for a
  // buy and below for a sell.
  if (in.is_buy && in.current_price - in.entry >= in.at_r * risk) return in.entry + in.spread;
  if (!in.is_buy && in.entry - in.current_price >= in.at_r * risk) return in.entry - in.spread;
  return std::nullopt;
}

}  // namespace brontix
