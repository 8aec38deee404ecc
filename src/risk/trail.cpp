/*
 * Turns a winning position's gain into a tighter stop and carries that stop to the terminal. The
 * arithmetic in trail_sl and trail_bucket is free of side effects, while manage_trail feeds it
 * live data, moves the stop, then updates the journal and announces the result. That order
 * matters: nothing is recorded or announced unless the terminal confirmed the move. Settings are
 * checked once while parsing, so the rule itself can run without throwing. The announced levels
 * are shared by the whole process and guarded by their own mutex.
 */
#include "risk/trail.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string_view>

#include "broker/mt5_client.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/py.h"
#include "journal/journal.h"

namespace brontix {

namespace trail {

// Built at run time before main, so static objects in other source files must not read it while
// they are being initialised.
const TrailConfig DEFAULT = [] {
  TrailConfig c;
  c.steps = {{0.5, 0.0}, {1.0, 0.5}, {1.5, 1.0}};
  c.trail_after_r = 1.5;
  c.trail_gap_r = 0.5;
  return c;
}();

// Comparing and storing happen under one lock, so of two threads reporting the same level only one
// gets true. For a new ticket, 0.0 is accepted, a second 0.0 is refused and 0.5 is accepted again.
bool AnnouncedLocks::raise(std::int64_t ticket, double bucket) {
  std::lock_guard lock(m_);
  auto it = levels_.find(ticket);
  if (it != levels_.end() && !(bucket > it->second)) return false;
  // An unknown ticket is measured against -1, which lets level 0 through. The negated comparison
  // also refuses NaN here and above.
  if (it == levels_.end() && !(bucket > -1.0)) return false;
  levels_[ticket] = bucket;
  return true;
}

std::optional<double> AnnouncedLocks::get(std::int64_t ticket) const {
  std::lock_guard lock(m_);
  auto it = levels_.find(ticket);
  if (it == levels_.end()) return std::nullopt;
  return it->second;
}

void AnnouncedLocks::clear() {
  std::lock_guard lock(m_);
  levels_.clear();
}

AnnouncedLocks& announced() {
  static AnnouncedLocks memory;
  return memory;
}

}  // namespace trail

namespace {

// A setting's number: int, float or bool, finite. `what` names the key in the error.
double number_of(const Value& v, std::string_view what) {
  // A boolean passes and counts as 0 or 1, whereas null and numeric strings are refused.
  if (!v.is_number() && !v.is_boolean()) {
    throw TypeError(fmt::format("trail: {} is not a number", what));
  }
  const double x = py::to_float(v);
  if (!std::isfinite(x)) throw ValueError(fmt::format("trail: {} is not finite", what));
  return x;
}

}  // namespace

TrailConfig TrailConfig::parse(const Value& cfg) {
  if (!py::truthy(cfg)) return trail::DEFAULT;
  if (!cfg.is_object()) throw TypeError("trail: settings are not a mapping");
  TrailConfig out = trail::DEFAULT;
  if (auto it = cfg.find("steps"); it != cfg.end()) {
    if (!it->is_array()) throw TypeError("trail: steps is not a list");
    // Checked before the reserve below, so an oversized list cannot trigger a large allocation.
    if (it->size() > kMaxSteps) {
      throw TypeError(fmt::format("trail: more than {} steps", kMaxSteps));
    }
    // A given list replaces the default steps instead of extending them. An empty one leaves only
    // the continuous trail.
    out.steps.clear();
    out.steps.reserve(it->size());
    for (std::size_t i = 0; i < it->size(); ++i) {
      const Value& s = (*it)[i];
      if (!s.is_array() || s.size() != 2) {
        throw TypeError(fmt::format("trail: step {} is not a pair", i + 1));
      }
      out.steps.push_back({number_of(s[0], "steps"), number_of(s[1], "steps")});
    }
  }
  if (auto it = cfg.find("trail_after_r"); it != cfg.end()) {
    out.trail_after_r = number_of(*it, "trail_after_r");
  }
  if (auto it = cfg.find("trail_gap_r"); it != cfg.end()) {
    out.trail_gap_r = number_of(*it, "trail_gap_r");
  }
  return out;
}

TrailResult trail_sl(const TrailInput& in, const TrailConfig& cfg) noexcept {
  const double r = std::fabs(in.entry - in.initial_sl);
  // Written as a negation so that a NaN distance is refused along with zero, before anything
  // divides by it.
  if (!(r > 0.0)) return {std::nullopt, 0.0, std::nullopt};
  const double gain = in.is_buy ? (in.price - in.entry) / r : (in.entry - in.price) / r;

  std::optional<double> lock;
  for (const TrailStep& s : cfg.steps) {
    // Taking the maximum makes the order of the steps irrelevant.
    if (gain >= s.reach) lock = lock ? std::max(*lock, s.locked) : s.locked;
  }
  // The lock never drops below zero here: with a start of 0.2 and a gap of 0.5, a gain of 0.3
  // gives -0.2, which is raised to 0.
  if (gain >= cfg.trail_after_r) lock = std::max(lock.value_or(0.0), gain - cfg.trail_gap_r);
  if (!lock) return {std::nullopt, gain, std::nullopt};

  // A lock of 0 still puts the stop one spread beyond the entry, for example 100.25 for a buy at
  // 100 with a spread of 0.25.
  const double offset = std::max(*lock * r, in.spread);
  const double target = in.is_buy ? in.entry + offset : in.entry - offset;
  if (in.current_sl != 0.0) {
    if (in.is_buy ? target <= in.current_sl + 1e-12 : target >= in.current_sl - 1e-12) {
      return {std::nullopt, gain, lock};
    }
  }
  return {target, gain, lock};
}

double trail_bucket(std::optional<double> lock) noexcept {
  return std::nearbyint(lock.value_or(0.0) * 2.0) / 2.0;
}

void manage_trail(MT5Client& mt, Journal& journal, const TerminalPosition& p, const Row& row,
                  const TrailConfig& cfg, const AnnounceFn& announce) {
  const std::string symbol = py::str(row["symbol"]);
  // R must come from the stop in the journal row. The live stop moves with each trail and would
  // change the scale.
  const double initial_sl = py::to_float(row["sl"]);
  double new_sl = 0.0;
  std::optional<double> lock;
  {
    // Check and move as one step, so a stop another mover tightened after the caller listed
    // the position is read here and never loosened.
    std::lock_guard terminal(terminal_lock());
    const auto live = mt.position_by_ticket(p.ticket);
    if (!live) return;
    const auto tick = mt.tick(live->symbol);
    if (!tick) return;
    const SymbolSpec spec = mt.spec(live->symbol);
    const bool buy = MT5Client::is_buy(*live);
    const double price = buy ? tick->bid : tick->ask;
    const double spread = tick->ask - tick->bid;
    const TrailResult res = trail_sl({.is_buy = buy,
                                      .entry = live->price_open,
                                      .initial_sl = initial_sl,
                                      .price = price,
                                      .current_sl = live->sl,
                                      .spread = spread},
                                     cfg);
    if (!res.new_sl) return;
    // Rounding can land on the live stop again: 100.2501 at two digits becomes 100.25, so the
    // improvement is tested a second time below.
    new_sl = py::round(*res.new_sl, spec.digits);
    if (live->sl != 0.0 && (buy ? new_sl <= live->sl : new_sl >= live->sl)) return;
    const double min_dist = std::max(spec.stops_level * spec.point, 1.5 * spread);
    if ((buy ? price - new_sl : new_sl - price) < min_dist) return;
    // A refused move ends here, leaving the journal and the announced level untouched for a later
    // attempt.
    if (!mt.modify_sl(*live, new_sl)) return;
    lock = res.lock;
  }

  if (!py::truthy(row["breakeven_done"])) journal.mark_breakeven(p.ticket);

  const double bucket = trail_bucket(lock);
  if (!trail::announced().raise(p.ticket, bucket)) return;
  // Locks up to 0.25 R round to level 0 and get the break-even text.
  if (bucket <= 0.0) {
    announce(symbol + ": SL na ulaznoj ceni – trejd više ne može da izgubi.", "breakeven");
    return;
  }
  const bool buy = MT5Client::is_buy(p);
  // The stop lies on the winning side of the entry, so the result is a profit and its sign is
  // dropped when printed. A missing figure prints as 0.00.
  const double money =
      mt.loss_at(p.symbol, buy ? "buy" : "sell", p.volume, p.price_open, new_sl).value_or(0.0);
  announce(fmt::format("{}: zaključan profit od ~${:.2f} (SL {}).", symbol, std::fabs(money),
                       py::repr(new_sl)),
           "breakeven");
}

}  // namespace brontix
