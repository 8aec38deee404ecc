#pragma once
// Sizing a signal into a trade plan. Pure functions: the only outside calls are the two price
// functions the caller passes in (which do their own locking). Safe from every desk thread.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "broker/mt5_client.h"
#include "core/value.h"

namespace brontix {

// A trade plan. A refusal has ok false, the refusal text as reason and defaults elsewhere.
// Consumers may change a plan in place (an AI reduction rewrites volume and risk_usd).
struct Plan {
  bool ok = false;
  std::string reason;
  std::string side;       // "buy" or "sell"
  double volume = 0.0;    // lots
  double entry = 0.0;     // the ask for a buy, the bid for a sell, as received
  double sl = 0.0;        // stop price
  double tp = 0.0;        // target price
  double risk_usd = 0.0;  // money at risk at the stop, two decimals
  double rr = 0.0;        // target distance / stop distance, two decimals
  bool operator==(const Plan&) const = default;

  // A refusal with its reason.
  static Plan refuse(std::string reason) {
    Plan p;
    p.reason = std::move(reason);
    return p;
  }
};

// The money lost (a positive number, account currency) when a position of `side` and `volume`
// opened at `entry` closes at `stop`; none, zero or a negative number when it cannot be priced.
using LossFn = std::function<std::optional<double>(std::string_view side, double volume,
                                                   double entry, double stop)>;
// The margin a position of `side` and `volume` at `price` would take; none when unknown.
using MarginFn =
    std::function<std::optional<double>(std::string_view side, double volume, double price)>;

// What plan_from_signal sizes: a signal's distances and the market and account figures.
struct SignalInput {
  std::string side;      // "buy"; anything else is priced as a sell
  double sl_dist = 0.0;  // stop distance from the entry, price units
  double tp_dist = 0.0;  // target distance from the entry, price units
  double atr = 0.0;      // the signal's ATR, price units
  SymbolSpec spec;       // the instrument
  double bid = 0.0;
  double ask = 0.0;
  double equity = 0.0;
  double free_margin = 0.0;
  LossFn loss_fn;          // may be empty: no terminal price, the tick value decides
  MarginFn margin_fn;      // may be empty: no margin test
  double size_mult = 1.0;  // the entry gate's multiplier
};

// Prices the stop and the target from the tick, refuses stops too close for the spread or the
// broker, sizes the volume (rounded down to the volume step) so that a stressed loss at the stop
// costs the configured share of equity, keeps it within the broker's and the desk's limits and
// refuses when the margin takes too much of the free margin. Trading refusals are plans with ok
// false. Throws KeyError naming a required risk key that a reached step needs and that is
// missing; errors of loss_fn and margin_fn pass through unchanged.
Plan plan_from_signal(const Value& rc, const Value& dc, const SignalInput& in);

// `v` rounded down to a whole number of `step` (with a 1e-9 tolerance on the quotient), with the
// decimals of `step`: floor_step(0.57, 0.01) == 0.57, floor_step(0.123, 0.05) == 0.1.
// Throws ValueError when `step` is not a positive finite number or `v` is not finite.
double floor_step(double v, double step);

}  // namespace brontix
