#pragma once
// Library operations beside the entry gate and sizing: a plan from a trader's decision in
// absolute prices, a plain account-level open check and a break-even stop proposal. Pure
// functions; no state, no lock.
#include <optional>
#include <string>

#include "broker/mt5_client.h"
#include "core/clock.h"
#include "core/value.h"
#include "risk/plan.h"

namespace brontix {

// What build_plan sizes: the trader's decision and the market and account figures.
struct DecisionInput {
  Value decision;      // mapping: action, confidence, sl, tp (numbers or numeric texts)
  std::string symbol;  // the instrument's name (informational)
  SymbolSpec spec;
  double bid = 0.0;
  double ask = 0.0;
  double atr_entry = 0.0;  // ATR of the entry timeframe, price units
  double equity = 0.0;
  double free_margin = 0.0;
  LossFn loss_fn;      // may be empty
  MarginFn margin_fn;  // may be empty
};

// Turns a decision into a Plan with its own tests of confidence, price order, stop distance in
// ATR, the broker's minimum distance and reward to risk, then sizes it like plan_from_signal at
// the trader's own stop. The trader's stop and target are first rounded to the instrument's
// digits (half to even), so the checks, the sizing and the plan hold the prices the order
// carries; the entry is the bid or ask as given. Every trading reason and malformed decision value
// is a refusal plan. Throws KeyError naming a missing risk key; errors of loss_fn and margin_fn
// pass through.
Plan build_plan(const Value& cfg, const DecisionInput& in);

// The open check's figures (meanings as for the entry gate).
struct OpenFigures {
  double equity = 0.0;
  double day_start_equity = 0.0;
  long long open_positions = 0;
  long long trades_today = 0;
  UtcTime now{};
  bool is_crypto = false;
};

// The pair (allowed, reason) of can_open_new.
struct OpenVerdict {
  bool allowed = false;
  std::string reason;
  bool operator==(const OpenVerdict&) const = default;
};

// Account-level open check from the risk section alone: daily loss, open positions, trades of
// the day, Friday evening and the weekend (not for crypto). Throws KeyError naming a missing key.
OpenVerdict can_open_new(const Value& cfg, const OpenFigures& f);

// The break-even stop (entry plus the spread for a buy, minus it for a sell) once the position
// has gained `at_r` times its initial risk; none before that or when the initial risk is not
// positive. Not rounded and not compared with the current stop.
struct BreakevenInput {
  bool is_buy = false;
  double entry = 0.0;          // the position's open price
  double initial_sl = 0.0;     // its first stop
  double current_price = 0.0;  // the price it would close at now
  double spread = 0.0;         // price units
  double at_r = 0.0;           // the gain, in multiples of the initial risk, that arms the move
};
std::optional<double> breakeven_sl(const BreakevenInput& in);

}  // namespace brontix
