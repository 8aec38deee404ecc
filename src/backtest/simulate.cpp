// The trade simulation.
#include "backtest/simulate.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include "core/errors.h"
#include "core/py.h"
#include "risk/trail.h"

namespace brontix {

const std::vector<std::string> TRADE_COLUMNS = {
    "symbol", "side", "entry_time", "exit_time", "entry",  "exit",     "sl",     "tp",
    "volume", "pnl",  "risk_usd",   "r",         "reason", "hold_min", "spread", "atr"};

bool TradeTable::has(std::string_view col) const {
  return std::find(extra.begin(), extra.end(), col) != extra.end();
}

void TradeTable::add_column(std::string_view col) {
  if (!has(col)) extra.emplace_back(col);
}

namespace {

// Only an absent key raises KeyError here; a value that is present goes to to_float, whatever its
// type.
double required(const Value& m, const char* key) {
  if (!m.contains(key)) throw KeyError(key);
  return py::to_float(m.at(key));
}

// Absent and null both read as 0, the value that switches an optional guard rule off.
double optional_num(const Value& m, const char* key) {
  if (!m.contains(key) || m.at(key).is_null()) return 0.0;
  return py::to_float(m.at(key));
}

// Integer division in C++ truncates toward zero, so one is taken off when there is a remainder and
// the signs differ. For -1 / 86400 this gives -1 instead of 0, which puts times before 1970 on the
// right day.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

}  // namespace

std::optional<PartialRule> partial_from(const Value& m) {
  if (!py::truthy(m)) return std::nullopt;
  return PartialRule{required(m, "at_r"), required(m, "frac")};
}

std::optional<GuardRule> guard_from(const Value& m) {
  if (!py::truthy(m)) return std::nullopt;
  GuardRule g;
  g.on_usd = required(m, "on_usd");
  g.keep_usd = required(m, "keep_usd");
  g.step_usd = optional_num(m, "step_usd");
  g.keep_pct = optional_num(m, "keep_pct");
  g.exit_usd = optional_num(m, "exit_usd");
  return g;
}

// Takes the signals in order, and each passes the entry checks and then runs to its exit before
// the next is looked at. Only busy_until, day_count and cursor carry over from one signal to the
// next.
TradeTable simulate(const M1View& m1, const SignalFrame& signals, std::string_view entry_tf,
                    const Spec& spec, const Rules& rules, const std::string& symbol) {
  // The timeframe and the trailing settings are read before the early return, so their errors
  // surface even when there are no bars or signals.
  const std::int64_t tfm = tf_minutes(entry_tf);
  const bool trailing = py::truthy(rules.trail);
  const TrailConfig trail_cfg = trailing ? TrailConfig::parse(rules.trail) : trail::DEFAULT;
  TradeTable out;
  const std::size_t N = m1.size();
  if (N == 0 || signals.empty()) return out;

  const ServerTime* T = m1.time.data();
  const double *bo = m1.bo.data(), *bh = m1.bh.data(), *bl = m1.bl.data(), *bc = m1.bc.data();
  const double *ao = m1.ao.data(), *ah = m1.ah.data(), *al = m1.al.data(), *ac = m1.ac.data();
  auto sec = [&](std::size_t j) { return epoch_seconds(T[j]); };

  // Index of the last trade's exit bar. A signal whose entry bar is not beyond it is dropped, not
  // postponed; -1 leaves bar 0 free.
  std::int64_t busy_until = -1;
  std::unordered_map<std::int64_t, int> day_count;
  const std::int64_t hold = rules.max_hold_min;

  // Where the last entry-bar search ended: signal rows come in time order, so the next search
  // starts there and mostly steps a few minutes on (any earlier time searches from the start).
  std::size_t cursor = 0;
  for (std::size_t s = 0; s < signals.size(); ++s) {
    const int side = signals.side[s];
    if (side == 0) continue;
    // Entry bar: the first minute at or after the signal bar's close.
    const std::int64_t close_t = epoch_seconds(signals.time[s]) + tfm * 60;
    const ServerTime want = server_time_from_epoch(close_t);
    // Bars before the cursor may be skipped only while they are all earlier than the wanted time;
    // otherwise the search restarts at 0.
    if (cursor > 0 && T[cursor - 1] >= want) cursor = 0;
    std::size_t j0 = cursor;
    // Up to eight single steps cover the usual short move, and the binary search takes over for
    // longer ones. Both need bar times in ascending order.
    for (int step = 0; step < 8 && j0 < N && T[j0] < want; ++step) ++j0;
    if (j0 < N && T[j0] < want)
      j0 = static_cast<std::size_t>(std::lower_bound(T + j0, T + N, want) - T);
    cursor = j0;
    if (j0 == N || static_cast<std::int64_t>(j0) <= busy_until) continue;
    const std::int64_t ts = sec(j0);
    const std::int64_t day = floor_div(ts, 86400);
    const std::int64_t sod = ts - day * 86400;
    const int whole_hour = static_cast<int>(sod / 3600);
    // Minutes become a fraction, so 11:30 is 11.5 and a session of 7 to 11.5 no longer admits it.
    const double hour = whole_hour + static_cast<double>(sod / 60 % 60) / 60;
    // Day 0 of the epoch was a Thursday, and (0 + 3) % 7 = 3 is Thursday when Monday is 0. The
    // second modulo keeps earlier days non-negative.
    const int wd = static_cast<int>(((day + 3) % 7 + 7) % 7);  // Monday = 0
    if (wd >= 5) continue;
    if (wd == 4 && whole_hour >= rules.friday_stop_utc) continue;
    bool in_session = false;
    for (const auto& [a, b] : rules.sessions)
      if (a <= hour && hour < b) in_session = true;
    if (!in_session) continue;
    if (const auto it = day_count.find(day);
        it != day_count.end() && it->second >= rules.max_trades_per_day)
      continue;
    // The entry may be late by at most one signal bar: an M5 signal that closed at 10:05 can still
    // enter at 10:10, not at 10:11.
    if (ts - close_t > tfm * 60) continue;  // a hole in the minutes
    const double sl_d = signals.sl[s], tp_d = signals.tp[s], a = signals.atr[s];
    if (!(std::isfinite(sl_d) && sl_d > 0) || !(std::isfinite(tp_d) && tp_d > 0) ||
        !(std::isfinite(a) && a > 0))
      continue;
    const double spread = ao[j0] - bo[j0];
    // NaN needs its own test, since comparing it with the limit is false and would let the trade
    // through.
    if (!std::isfinite(spread) || spread > rules.max_spread_atr * a) continue;

    // Slippage worsens the entry on both sides, and stop and target are measured from that
    // worsened price, so their distances stay as signalled.
    const bool buy = side == 1;
    double entry, stop, target;
    if (buy) {
      entry = ao[j0] + rules.slippage;
      stop = entry - sl_d;
      target = entry + tp_d;
    } else {
      entry = bo[j0] - rules.slippage;
      stop = entry + sl_d;
      target = entry - tp_d;
    }
    double volume = rules.volume;
    if (rules.sizing == "risk") {
      // Lots are rounded down to the step: risking 50 with a stop of 2 and a contract of 100 gives
      // 0.25, or 0.2 at a step of 0.1. Raising to volume_min can exceed risk_usd, and max_volume
      // is applied last, so it wins.
      const double per_lot = sl_d * spec.contract;
      volume = std::floor(rules.risk_usd / per_lot / spec.volume_step) * spec.volume_step;
      volume = std::min(std::max(volume, spec.volume_min), rules.max_volume);
    }

    double cur_sl = stop, vol_left = volume, realized = 0.0;
    bool part_done = false;
    std::optional<std::size_t> exit_bar;
    double exit_price = 0.0;
    const char* reason = "end";
    const std::size_t last = static_cast<std::size_t>(std::min<std::int64_t>(
        static_cast<std::int64_t>(N), static_cast<std::int64_t>(j0) + hold + 2));
    for (std::size_t j = j0; j < last; ++j) {
      // After a hole of more than two hours the trade is closed at the last price before it, so
      // this must come before the new bar's prices are used.
      if (j > j0 && sec(j) - sec(j - 1) > 120 * 60) {
        exit_bar = j - 1;
        exit_price = buy ? bc[j - 1] : ac[j - 1];
        reason = "gap";
        break;
      }
      if (buy) {
        // The stop is tested first, so a bar that touches both levels counts as a loss or trailed
        // exit. A bar opening beyond the stop fills at its open: stop 99, open 98.5 gives 98.5
        // less slippage. cur_sl was set at earlier closes; changes made below count from the next
        // bar.
        if (bl[j] <= cur_sl) {
          exit_bar = j, exit_price = std::min(cur_sl, bo[j]) - rules.slippage, reason = "sl";
          break;
        }
        if (bh[j] >= target) {
          exit_bar = j, exit_price = std::max(target, bo[j]), reason = "tp";
          break;
        }
      } else {
        if (ah[j] >= cur_sl) {
          exit_bar = j, exit_price = std::max(cur_sl, ao[j]) + rules.slippage, reason = "sl";
          break;
        }
        if (al[j] <= target) {
          exit_bar = j, exit_price = std::min(target, ao[j]), reason = "tp";
          break;
        }
      }
      const double price = buy ? bc[j] : ac[j];
      const double spr = ac[j] - bc[j];
      // The added minute is the bar's own length, as the exit is at its close: with a limit of 45,
      // a trade entered at 10:00 ends on the 10:44 bar.
      const double elapsed = static_cast<double>(sec(j) - sec(j0)) / 60.0 + 1;
      if (elapsed >= static_cast<double>(hold)) {
        exit_bar = j, exit_price = price, reason = "time";
        break;
      }
      if (rules.guard) {
        const GuardRule& g = *rules.guard;
        const double cost = 2 * spec.commission_per_lot * volume;
        const double net = (price - entry) * side * spec.contract * vol_left + realized - cost;
        if (g.exit_usd != 0 && net >= g.exit_usd) {
          exit_bar = j, exit_price = price, reason = "guard_exit";
          break;
        }
        if (net >= g.on_usd) {
          double lock = g.keep_usd;
          // Only whole steps count: with on_usd 10, keep_usd 5, step_usd 4 and a net of 19, two
          // steps fit and the lock is 13.
          if (g.step_usd > 0)
            lock = g.keep_usd + std::trunc((net - g.on_usd) / g.step_usd) * g.step_usd;
          if (g.keep_pct != 0) lock = std::max(lock, net * g.keep_pct / 100);
          // The price at which the remaining lots would net exactly the lock, after commission and
          // the part already realized. It replaces the stop only when that tightens it.
          const double gsl = entry + side * (lock + cost - realized) / (spec.contract * vol_left);
          if (buy ? gsl > cur_sl : gsl < cur_sl) cur_sl = gsl;
        }
      }
      if (rules.partial && !part_done && (price - entry) * side >= rules.partial->at_r * sl_d) {
        const double part =
            std::floor(volume * rules.partial->frac / spec.volume_step) * spec.volume_step;
        // Both the closed part and the rest must be tradable. With 0.01 lots and frac 0.5 the part
        // rounds down to 0, so no partial close happens.
        if (part >= spec.volume_min && volume - part >= spec.volume_min) {
          realized += (price - entry) * side * spec.contract * part;
          vol_left = volume - part;
          part_done = true;
        }
      }
      if (trailing) {
        // Starts from the stop the guard may just have moved, and a returned stop replaces it
        // without a comparison here.
        const TrailResult tr =
            trail_sl(TrailInput{buy, entry, stop, price, cur_sl, spr}, trail_cfg);
        if (tr.new_sl) cur_sl = *tr.new_sl;
      }
    }
    // The bars ran out with the trade open: it closes at the last bar's close and keeps the reason
    // "end".
    if (!exit_bar) {
      const std::size_t e = static_cast<std::size_t>(std::min<std::int64_t>(
          static_cast<std::int64_t>(N) - 1, static_cast<std::int64_t>(j0) + hold + 1));
      exit_bar = e;
      exit_price = buy ? bc[e] : ac[e];
    }
    Trade t;
    t.symbol = symbol;
    t.side = buy ? "buy" : "sell";
    t.entry_time = T[j0];
    t.exit_time = T[*exit_bar];
    t.entry = entry;
    t.exit = exit_price;
    t.sl = stop;
    t.tp = target;
    t.volume = volume;
    t.pnl = (exit_price - entry) * side * spec.contract * vol_left + realized -
            2 * spec.commission_per_lot * volume;
    // Uses the original stop distance and the full entry volume, so moving the stop or closing a
    // part does not change the base of r.
    t.risk_usd = sl_d * spec.contract * volume;
    t.r = t.risk_usd != 0 ? t.pnl / t.risk_usd : 0.0;
    t.reason = reason;
    t.hold_min = static_cast<double>(sec(*exit_bar) - ts) / 60.0;
    t.spread = spread;
    t.atr = a;
    out.rows.push_back(std::move(t));
    busy_until = static_cast<std::int64_t>(*exit_bar);
    ++day_count[day];
  }
  return out;
}

TradeTable run(const M1View& m1, StrategyFn strategy, const Value& params,
               std::string_view entry_tf, std::span<const std::string_view> needs, const Spec& spec,
               const Rules& rules, const std::string& symbol, const Frames* frames) {
  const auto holds_all = [&] {
    for (std::string_view name : needs)
      if (frames->find(name) == frames->end()) return false;
    return true;
  };
  // holds_all dereferences frames, so the null test must come first.
  if (frames && holds_all())  // nothing to add: the caller's tables as they are
    return simulate(m1, strategy(*frames, params), entry_tf, spec, rules, symbol);
  Frames f;
  // Missing tables are added to a local map, which leaves the caller's frames as they were.
  if (frames) f = *frames;
  for (std::string_view name : needs) {
    if (f.find(name) == f.end()) f.emplace(std::string(name), frame_bars(m1, name));
  }
  const SignalFrame sig = strategy(f, params);
  return simulate(m1, sig, entry_tf, spec, rules, symbol);
}

}  // namespace brontix
