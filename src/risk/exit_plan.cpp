// Exit plans: the user's command that sets or removes a plan, the plan text, the automatic
// profit guard's settings, and the pass that carries the plans out on every snapshot.
#include <fmt/format.h>

#include <array>
#include <cmath>

#include "core/log.h"
#include "core/py.h"
#include "journal/journal.h"
#include "risk/guardian.h"
#include "risk/guardian_scope.h"

namespace brontix {

namespace {

// Zero and none mean the same in a plan: no amount set.
bool given(const std::optional<double>& x) { return x && *x != 0.0; }

std::optional<double> or_none(const std::optional<double>& x) {
  return given(x) ? x : std::nullopt;
}

// A plan column as a number: null (or an empty text) counts as 0.
double num0(const Value& v) {
  // The check comes first so that null and empty text do not reach to_float.
  if (!py::truthy(v)) return 0.0;
  return py::to_float(v);
}

std::string note_of(const Value& v) { return v.is_string() ? v.get<std::string>() : ""; }

// A guard setting: none when missing, empty or zero.
std::optional<double> setting(const Value& rc, const char* key) {
  auto it = rc.find(key);
  if (it == rc.end() || !py::truthy(*it)) return std::nullopt;
  const double x = py::to_float(*it);
  if (x == 0.0) return std::nullopt;
  return x;
}

}  // namespace

// Target and keep each add a part, joined by a comma when both are given. Without `on` the
// protection is described as starting at the kept amount itself, and a step without a kept amount
// is left out.
std::string Guardian::plan_text(std::optional<double> target, std::optional<double> on,
                                std::optional<double> keep, std::optional<double> step) {
  std::string out;
  if (given(target)) out = "izađi na +" + py::amount(*target) + "$";
  if (given(keep)) {
    if (!out.empty()) out += ", ";
    out += "od +" + py::amount(given(on) ? *on : *keep) + "$ čuvaj bar +" + py::amount(*keep) + "$";
    if (given(step)) out += " (korak " + py::amount(*step) + "$)";
  }
  return out;
}

// A guard that is off or not configured gives none, which sync_auto_plans takes as the order to
// drop automatic plans. With it on, zero or missing amounts fall back to 100 for `on` and 20 for
// `keep`, while target and step may stay unset.
std::optional<GuardCfg> Guardian::guard_cfg() const {
  const Value rc = risk();
  auto en = rc.find("profit_guard_enabled");
  if (en == rc.end() || !py::truthy(*en)) return std::nullopt;
  GuardCfg g;
  g.target = setting(rc, "profit_guard_exit_usd");
  g.on = setting(rc, "profit_guard_on_usd").value_or(100.0);
  g.keep = setting(rc, "profit_guard_keep_usd").value_or(20.0);
  g.step = setting(rc, "profit_guard_step_usd");
  return g;
}

GuardResult Guardian::set_plan(const PositionView& p, std::optional<double> target,
                               std::optional<double> min_usd, std::optional<double> step) {
  return set_plan_full(p, target, min_usd, step, std::nullopt);
}

// Validates a plan, stores it and applies it at once; having neither target nor keep means
// removal. Accepted amounts satisfy keep <= on < target as far as they are given: target 50, keep
// 20, on 30 passes, while on 50 is refused because the target would close the position first.
GuardResult Guardian::set_plan_full(const PositionView& p, std::optional<double> target,
                                    std::optional<double> keep, std::optional<double> step,
                                    std::optional<double> on, const std::string& note) {
  Scope scope(*this);
  // Ordered comparisons with NaN are false, so it would slip past the limit checks further down;
  // infinity is refused as well.
  const auto finite = [](const std::optional<double>& x) { return !x || std::isfinite(*x); };
  if (!finite(target)) return {false, "prag zaštite mora biti manji od cilja"};
  if (!finite(keep) || !finite(on) || !finite(step)) {
    return {false, "iznos koji se čuva ne može biti veći od praga na kom se zaštita uključuje"};
  }
  target = or_none(target);
  keep = or_none(keep);
  step = or_none(step);
  on = or_none(on);
  const std::int64_t t = p.ticket;
  if (!target && !keep) {
    j_.finish_exit_plan(t, "removed", std::string("user"));
    j_.add_event("exec", "cmd", p.symbol + ": izlazni plan uklonjen.", p.symbol);
    return {true, "plan uklonjen"};
  }
  if (!on) on = keep;
  if (keep && on && *keep > *on) {
    return {false, "iznos koji se čuva ne može biti veći od praga na kom se zaštita uključuje"};
  }
  if (target && on && *on >= *target) return {false, "prag zaštite mora biti manji od cilja"};
  j_.set_exit_plan(t, target, keep, step, note, on);
  const std::string text = plan_text(target, on, keep, step);
  j_.add_event(
      "exec", "cmd",
      p.symbol + ": IZAĐI plan" + (note == "auto" ? " (automatski)" : "") + " – " + text + ".",
      p.symbol);
  // Runs with this position alone. The ticket filter keeps other plans out of the pass, since
  // their positions are missing from this one-element list and would look gone to run_plan.
  apply_plans({p}, t);
  return {true, "plan postavljen: " + text};
}

// Brings automatic plans in line with the guard's settings: creates missing ones, rewrites those
// whose amounts differ and removes them when the guard is off. Active plans with a note other than
// "auto" are left alone.
void Guardian::sync_auto_plans(const std::vector<PositionView>& positions) {
  Scope scope(*this);
  const auto g = guard_cfg();
  std::map<std::int64_t, Row> active;
  for (auto& row : j_.exit_plans()) active.emplace(py::to_int(row["ticket"]), std::move(row));
  if (!g) {
    for (const auto& [t, row] : active) {
      if (note_of(row["note"]) == "auto") j_.finish_exit_plan(t, "removed");
    }
    return;
  }
  // Unset amounts become 0, just as num0 reads the columns, so an unset setting equals a null
  // column and causes no rewrite.
  const std::array<double, 4> want{g->target.value_or(0.0), g->keep, g->on, g->step.value_or(0.0)};
  for (const auto& p : positions) {
    const std::int64_t t = p.ticket;
    auto it = active.find(t);
    if (it == active.end()) {
      // COALESCE makes a null note count as not automatic. A removed plan still noted as automatic
      // does not block a new one.
      if (j_._one("SELECT 1 FROM exit_plans WHERE ticket=? AND status='removed' AND "
                  "COALESCE(note,'')!='auto'",
                  {t})) {
        continue;  // the user removed this position's plan
      }
      j_.set_exit_plan(t, g->target, g->keep, g->step, "auto", g->on);
      j_.add_event("exec", "cmd",
                   p.symbol + ": IZAĐI plan (automatski) – " +
                       plan_text(g->target, g->on, g->keep, g->step) + ".",
                   p.symbol);
    } else if (note_of(it->second["note"]) == "auto") {
      const Row& row = it->second;
      const std::array<double, 4> have{num0(row["target_usd"]), num0(row["min_usd"]),
                                       num0(row["on_usd"]), num0(row["step_usd"])};
      if (have != want) j_.set_exit_plan(t, g->target, g->keep, g->step, "auto", g->on);
    }
  }
}

void Guardian::apply_plans(const std::vector<PositionView>& positions,
                           std::optional<std::int64_t> only) {
  Scope scope(*this);
  try {
    sync_auto_plans(positions);
  } catch (const std::exception& e) {
    // A failure in the sync does not end the pass; the stored plans are still carried out.
    logger("cuvar").debug("auto planovi: {}", e.what());
  }
  // Read after the sync, so plans it has just made take part in the same pass.
  const auto plans = j_.exit_plans();
  if (plans.empty()) return;
  std::map<std::int64_t, const PositionView*> by_ticket;
  for (const auto& p : positions) by_ticket.emplace(p.ticket, &p);
  for (const auto& plan : plans) {
    if (only && py::to_int(plan["ticket"]) != *only) continue;
    run_plan(plan, by_ticket);
  }
}

// Handles one plan in a fixed order: a vanished position, then the target, then the locked amount.
// Once the target is reached, the lock is not touched in that pass, even if the close fails.
void Guardian::run_plan(const Row& plan,
                        const std::map<std::int64_t, const PositionView*>& by_ticket) {
  const std::int64_t t = py::to_int(plan["ticket"]);
  auto it = by_ticket.find(t);
  if (it == by_ticket.end()) {
    const auto trade = j_.trade(t);
    // Absence from the list is no proof of closing. The plan ends when the journal has the trade
    // as closed or does not know it, and otherwise waits for a later pass.
    if (!trade || py::str((*trade)["status"]) == "closed") j_.finish_exit_plan(t, "closed");
    return;
  }
  const PositionView& p = *it->second;
  const std::string& sym = p.symbol;
  const double net = net_now(p);
  const double target = num0(plan["target_usd"]);
  if (target != 0.0 && net >= target) {
    // Looks the position up afresh before closing. If it is gone or the close fails, the plan
    // stays unfinished and nothing is announced, so a later pass can try again.
    const auto pos = mt_.position_by_ticket(t, magics_);
    if (pos && mt_.close_position(*pos)) {
      j_.finish_exit_plan(t, "done");
      j_.set_closed_by(t, "exit_plan");
      j_.dismiss_alerts_for(t);
      const std::string text = fmt::format("{}: IZAĐI – cilj +{}$ dostignut, zatvaram ({:+.2f}$).",
                                           sym, py::amount(target), net);
      j_.add_event("exec", "close_win", text, sym);
      send_later("✅ " + text);
    }
    return;
  }
  const double min_usd = num0(plan["min_usd"]);
  const double on_col = num0(plan["on_usd"]);
  const double on_usd = on_col != 0.0 ? on_col : min_usd;
  if (min_usd == 0.0 || net < on_usd) return;
  const double st = num0(plan["step_usd"]);
  // With min 20, on 100 and step 10, a net of 125 gives 20 + trunc(2.5) * 10 = 40. The early
  // return above keeps net - on_usd from being negative.
  const double lock = st > 0.0 ? min_usd + std::trunc((net - on_usd) / st) * st : min_usd;
  // The lock rises and does not fall: if net drops back to 105, the computed 20 is below the
  // stored 40 and the SL stays. The small margin absorbs rounding.
  if (!(lock > num0(plan["locked_usd"]) + 1e-9)) return;
  const auto sl = _sl_for_net(p, lock);
  if (!sl) return;
  const GuardResult res = _move_sl(p, *sl, "izlazni plan");
  // The new lock is stored after the SL has moved; after a refusal the stored value stays lower
  // and a later pass tries again.
  if (res.ok) {
    j_.update_exit_lock(t, lock);
    const std::string text = fmt::format(
        "{}: IZAĐI – zaključano +{}$ (SL {}); cilj {}.", sym, py::amount(lock), py::repr(*sl),
        target != 0.0 ? "+" + py::amount(target) + "$" : std::string("nema"));
    j_.add_event("exec", "breakeven", text, sym);
    send_later("🔒 " + text);
    return;
  }
  // These two refusals are recognised by their wording, so the messages of _move_sl and the texts
  // here must change together. They end the pass without a warning.
  if (res.message.find("preblizu") != std::string::npos ||
      res.message.find("već bolji") != std::string::npos) {
    return;
  }
  const double now = clock_.wall();
  auto last = _sl_fail.find(t);
  // Allows one warning per ticket in 600 seconds; the limit does not hold back the attempts to
  // move the SL.
  if (now - (last == _sl_fail.end() ? 0.0 : last->second) > 600.0) {
    _sl_fail[t] = now;
    j_.add_event("exec", "warn", sym + ": izlazni plan – " + res.message + ".", sym);
  }
}

}  // namespace brontix
