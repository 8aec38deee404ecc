// Guardian: construction, the net figure, the stop price for a wanted net and the guarded stop
// move with the protect and lock commands built on it.
#include "risk/guardian.h"

#include <fmt/format.h>

#include <cmath>
#include <random>

#include "broker/terminal_api.h"
#include "config/notify.h"
#include "config/settings.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/py.h"
#include "journal/journal.h"
#include "risk/guardian_scope.h"

namespace brontix {

// The threshold looks at the unrounded value, so 99.999 keeps two decimals and prints "+100.00",
// while exactly 100.0 prints "+100".
std::string _fmt(double v) {
  if (std::fabs(v) >= 100.0) return fmt::format("{:+.0f}", v);
  return fmt::format("{:+.2f}", v);
}

Guardian::Guardian(LiveConfig& cfg, MT5Client& mt, Journal& journal, const Clock& clock,
                   MagicSet magics, Settings* settings, NotifyFn notify, PickFn pick)
    : cfg_(cfg),
      mt_(mt),
      j_(journal),
      clock_(clock),
      magics_(std::move(magics)),
      settings_(settings),
      notify_(std::move(notify)),
      pick_(std::move(pick)) {
  // The section is required only here, at start-up. Later reads go through risk(), which answers
  // an empty object if a live reload drops the section or changes its type.
  const auto root = cfg_.read();
  if (!root->is_object() || !root->contains("risk")) throw KeyError("risk");
  if (!notify_) notify_ = [](const std::string& text) { notify::post(text); };
  if (!pick_) {
    // A lambda's captures are const when it is called, so the generator sits behind a shared
    // pointer; copies of the function then also advance one common sequence.
    auto gen = std::make_shared<std::mt19937_64>(std::random_device{}());
    // Called under the guardian lock only, so the generator needs no lock of its own.
    pick_ = [gen](std::size_t n) {
      // Both bounds are inclusive, hence n - 1. With n = 0 the subtraction would wrap to the
      // largest size_t.
      return std::uniform_int_distribution<std::size_t>(0, n - 1)(*gen);
    };
  }
  if (settings_) {
    paused_watch_ = std::make_shared<const std::function<void()>>([this] {
      // Thread ids are compared, so the guardian's own pause write is recognised only when this
      // callback runs on the writing thread. Without the check that write would erase the record
      // it belongs to.
      if (pause_writer_.load() == std::this_thread::get_id()) return;
      try {
        j_.set(kDailyPauseKey, nullptr);
      } catch (const std::exception& e) {  // the user's write itself stands
        logger("cuvar").warn("zapis dnevne pauze nije obrisan: {}", e.what());
      }
    });
    settings_->watch_paused(paused_watch_);
  }
}

Value Guardian::risk() const {
  const auto root = cfg_.read();
  auto it = root->find("risk");
  if (it == root->end() || !it->is_object()) return Value::object();
  return *it;
}

// Needs an open Scope: it guards the outbox, and the end of the outermost one sends what is queued
// here.
void Guardian::send_later(std::string text) { outbox_.push_back(std::move(text)); }

// A single text skips the generator, and an out-of-range index from an injected pick falls back to
// the first text. The list must not be empty, since at(0) would throw.
std::string Guardian::pick(const std::vector<std::string>& texts) {
  if (texts.size() == 1) return texts.front();
  const std::size_t i = pick_(texts.size());
  return texts.at(i < texts.size() ? i : 0);
}

double Guardian::net_now(const PositionView& p) {
  return p.raw_profit + p.swap + p.commission + p.commission_close_est;
}

double Guardian::_costs(const PositionView& p) {
  return p.swap + p.commission + p.commission_close_est;
}

// Costs are negative when charged, so subtracting them raises the raw profit to ask for: net 0
// with costs of -7 asks for the price that earns 7.
std::optional<double> Guardian::_sl_for_net(const PositionView& p, double net_usd) {
  const std::string broker = mt_.resolve_symbol(p.symbol).value_or(p.symbol);
  return mt_.price_for_profit(broker, p.side, p.volume, p.entry, net_usd - _costs(p));
}

GuardResult Guardian::_move_sl(const PositionView& p, double new_sl, std::string_view /*why*/) {
  Scope scope(*this);
  double sl = 0.0;
  {
    // Look-up, checks and the change as one step under the terminal lock: the live stop read
    // here is the one the change replaces, so no other mover's tighter stop is loosened.
    std::lock_guard terminal(terminal_lock());
    const auto live = mt_.position_by_ticket(p.ticket, magics_);
    if (!live) return {false, "pozicija više ne postoji"};
    const SymbolSpec spec = mt_.spec(live->symbol);
    const auto tick = mt_.tick(live->symbol);
    if (!tick) return {false, "nema cene"};
    const bool buy = p.side == "buy";
    // A buy closes at the bid and a sell at the ask, so the distance is measured from that side.
    const double price = buy ? tick->bid : tick->ask;
    const double spread = tick->ask - tick->bid;
    // Rounding comes before the comparisons, so a gain smaller than one price digit does not
    // count: at two digits 2345.604 becomes 2345.6 and is refused against a live 2345.6.
    sl = py::round(new_sl, spec.digits);
    // NaN makes both comparisons below false, so without this test it would go through to the
    // broker.
    if (!std::isfinite(sl)) return {false, "stop je već bolji"};
    // A live stop of 0.0 means none is set, so a first stop skips this test and may lie anywhere
    // the distance rule allows.
    if (live->sl != 0.0 && (buy ? sl <= live->sl + 1e-12 : sl >= live->sl - 1e-12)) {
      return {false, "stop je već bolji"};
    }
    // The larger limit wins: 20 points of 0.01 give 0.20, but a spread of 0.30 gives 0.45, so 0.45
    // applies.
    const double min_dist = std::max(spec.stops_level * spec.point, 1.5 * spread);
    // The distance is signed, so a stop on the wrong side of the price comes out negative and is
    // refused here too.
    if ((buy ? price - sl : sl - price) < min_dist) {
      return {false, "preblizu ceni – sačekaj da cena ode malo dalje"};
    }
    if (!mt_.modify_sl(*live, sl)) return {false, "broker je odbio pomeranje stopa"};
  }
  // The terminal lock is already released here. A position without a journal row is skipped, and a
  // trade already marked is not written again.
  const auto row = j_.trade(p.ticket);
  if (row && !py::truthy((*row)["breakeven_done"])) j_.mark_breakeven(p.ticket);
  return {true, "SL " + py::repr(sl)};
}

GuardResult Guardian::protect(const PositionView& p) {
  // This outer scope keeps the guardian lock from the price calculation to the journal event; the
  // scope inside _move_sl only nests in it.
  Scope scope(*this);
  const auto sl = _sl_for_net(p, 0.0);
  if (!sl) return {false, "ne mogu da izračunam cenu stopa"};
  GuardResult res = _move_sl(p, *sl, "zaštita");
  if (res.ok) {
    j_.add_event("exec", "breakeven",
                 p.symbol + ": ZAŠTIĆEN – SL na ulaznoj ceni (" + py::repr(*sl) +
                     "), trejd više ne može da izgubi.",
                 p.symbol);
  }
  return res;
}

GuardResult Guardian::lock(const PositionView& p, double usd) {
  Scope scope(*this);
  const double net = net_now(p);
  // Asking for exactly the current net passes. The finite test is separate because net < NaN is
  // false and would let NaN through.
  if (!std::isfinite(usd) || net < usd) {
    return {false, fmt::format("pozicija je na {:+.2f}$, a tražiš zaključavanje {:+.2f}$ – "
                               "sačekaj da pređe",
                               net, usd)};
  }
  const auto sl = _sl_for_net(p, usd);
  if (!sl) return {false, "ne mogu da izračunam cenu stopa"};
  GuardResult res = _move_sl(p, *sl, "zaključavanje");
  if (res.ok) {
    j_.add_event("exec", "breakeven",
                 fmt::format("{}: ZAKLJUČANO +{:.2f}$ (SL {}).", p.symbol, usd, py::repr(*sl)),
                 p.symbol);
  }
  return res;
}

}  // namespace brontix
