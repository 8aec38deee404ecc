// The scalper's daily result, its trading gate and its entry: one decision per closed bar, the
// desk's own spread, stop, sizing, margin and risk checks, then the order with its journal row,
// statement and notice.
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "broker/mt5_client.h"
#include "core/log.h"
#include "core/py.h"
#include "journal/journal.h"
#include "risk/blackout.h"
#include "risk/plan.h"
#include "scalper/scalper.h"
#include "scalper/scalper_keys.h"

namespace brontix {

using namespace scalper_keys;

namespace {

// Turns a missing account into an exception, so the gate and the sizing never calculate with
// made-up figures.
TerminalAccount account_of(MT5Client& mt) {
  auto acc = mt.account();
  if (!acc) throw std::runtime_error("terminal answered no account");
  return *acc;
}

}  // namespace

// Adds the floating result of open positions to the closed one, so a running loss can trip the
// daily stop before it is realised. A position without a swap figure counts as zero swap.
double Scalper::desk_pnl_today() {
  double pnl = j_.closed_pnl_today(profile_.desk);
  for (const auto& p : mt_.positions()) pnl += p.profit + p.swap.value_or(0.0);
  return pnl;
}

// The daily loss is tested first, then the open positions, then the number of trades, and the
// first limit met supplies the text. All three refuse as soon as the limit is reached, not only
// beyond it.
ScalperGate Scalper::can_trade(UtcTime) {
  const TerminalAccount acc = account_of(mt_);
  const double start = j_.day_start_equity(acc.equity);
  // The references below point into this snapshot, so it has to stay in scope until the last limit
  // is read.
  const auto root = snapshot();
  const Value& s = sc_of(*root);
  const Value& r = need(*root, "risk");
  const Value& limit_v = risk_keys::desk_then_risk(s, "daily_loss_pct", r, "daily_loss_limit_pct");
  const double limit = risk_keys::number(limit_v, "daily_loss_pct");
  // A start equity of zero would divide by zero and counts as no change. From 10000, a result of
  // -120 is -1.2% and trips a limit of 1.
  const double pct = start != 0 ? desk_pnl_today() / start * 100 : 0.0;
  if (pct <= -limit) {
    return {false, "dnevni stop tima (" + py::fixed(pct, 2) + "% od max \u2212" +
                       risk_keys::as_configured(limit_v) + "%)"};
  }
  const Value& max_open = need(s, "max_open");
  if (static_cast<double>(mt_.positions().size()) >= risk_keys::number(max_open, "max_open")) {
    return {false, "već je otvoreno " + risk_keys::as_configured(max_open) + " pozicija"};
  }
  const Value& max_trades = need(s, "max_trades_per_day");
  if (static_cast<double>(j_.trades_opened_today(profile_.desk)) >=
      risk_keys::number(max_trades, "max_trades_per_day")) {
    return {false, "dostignut max " + risk_keys::as_configured(max_trades) + " trejdova danas"};
  }
  return {true, "ok"};
}

// Runs its checks from cheap to costly and returns at the first one that fails, so an order is
// sent only after all of them passed. Missing account or tick data throws instead of returning.
void Scalper::try_enter(const std::string& base, const std::string& sym, UtcTime now,
                        const Value& news) {
  auto& log = logger(kLogger);

  // 1-4: one position per symbol, a signal, one decision per closed bar (spent before any
  // check), a side.
  if (!mt_.positions(sym).empty()) return;
  const auto sig = signal(sym);
  if (!sig) return;
  if (auto it = last_bar_.find(sym); it != last_bar_.end() && it->second == sig->bar) return;
  // Marked before the checks, so a signal refused for news, spread or margin is not tried again on
  // the same bar. A bar without a side is used up as well.
  last_bar_[sym] = sig->bar;
  if (!sig->side) return;

  // 5: news blackout.
  if (auto why = event_blackout(news, py::upper(base), now)) {
    say(base + ": signal, ali pauza – " + *why + ".", base, "warn");
    return;
  }

  // 6-7: market data and spread. An ATR that is not a positive finite number refuses.
  const SymbolSpec spec = mt_.spec(sym);
  const auto tick = mt_.tick(sym);
  if (!tick) throw std::runtime_error("terminal answered no tick");
  const double spread = tick->ask - tick->bid;
  // A missing ATR becomes NaN, which fails the comparison below and takes the same refusal path as
  // a zero one.
  const double atr = sig->atr.value_or(std::numeric_limits<double>::quiet_NaN());
  const Value s = sc();
  if (!(atr > 0) || !std::isfinite(atr) || !(spread <= num(s, "max_spread_atr") * atr)) {
    log.info("{}: {} – signal preskočen, spread {} prevelik za ATR {}", base, profile_.label,
             py::fixed(spread, 5), py::fixed(atr, 5));
    return;
  }

  // 8-10: prices, the broker's minimum stop distance, stop and target.
  const std::string side = *sig->side;
  const bool buy = side == "buy";
  // A buy opens at the ask and a sell at the bid, so the distances are measured from the price the
  // order would pay.
  const double entry = buy ? tick->ask : tick->bid;
  const double sl_dist = num(s, "sl_atr") * atr;
  const double tp_dist = num(s, "tp_atr") * atr;
  const double min_stop = spec.stops_level * spec.point;
  // A stop level of zero means there is no minimum to keep.
  if (min_stop != 0 && sl_dist < min_stop) return;
  double stop = buy ? entry - sl_dist : entry + sl_dist;
  double target = buy ? entry + tp_dist : entry - tp_dist;
  if (!std::isfinite(stop) || !std::isfinite(target)) return;

  // 11-12: money lost at the stop by one lot, and the ceiling of money at risk.
  const TerminalAccount acc = account_of(mt_);
  std::optional<double> per_lot = mt_.loss_at(sym, side, 1.0, entry, stop);
  if ((!per_lot || *per_lot == 0) && spec.tick_size != 0) {
    // Used when the terminal gives no loss figure: a stop distance of 3 with ticks of 0.01 worth 1
    // each makes 300 per lot.
    per_lot = sl_dist / spec.tick_size * spec.tick_value;
  }
  if (!per_lot || *per_lot == 0 || !std::isfinite(*per_lot)) return;
  const double loss_per_lot = *per_lot;
  const double max_risk = acc.equity * num(s, "max_risk_pct") / 100;

  // 13: volume.
  const std::string sizing = text_or_empty(s, "sizing");
  // Any sizing other than the two below trades the smallest volume.
  double volume = spec.volume_min;
  if (sizing == "usd" || sizing == "risk") {
    // Risking 50 with a loss of 300 per lot gives 0.1667 lots, cut to 0.16 at a step of 0.01.
    // Rounding down keeps the risk within the wish.
    const double raw = sizing == "usd" ? num(s, "risk_usd") / loss_per_lot
                                       : acc.equity * num(s, "risk_pct") / 100 / loss_per_lot;
    if (!std::isfinite(raw)) return;
    volume = floor_step(raw, spec.volume_step);
    // The minimum is applied last and can lift the volume above the wished risk, which is why the
    // loss is checked again further down.
    volume = std::max(spec.volume_min, std::min(volume, spec.volume_max));
    const double cap = acc.margin_free * num_or(s, "max_margin_use_pct", 50) / 100;
    // Gives up one step at a time until the margin fits its share of the free margin. It ends at
    // the smallest volume, or at once when the terminal cannot name a margin.
    while (volume > spec.volume_min) {
      const auto margin = mt_.margin_for(sym, side, volume, entry);
      if (!margin || *margin <= cap) break;
      volume = floor_step(volume - spec.volume_step, spec.volume_step);
    }
  }
  if (!std::isfinite(volume)) return;

  // 14-15: free margin and risk.
  const auto margin = mt_.margin_for(sym, side, volume, entry);
  // This also covers the fixed smallest volume, which never went through the loop above.
  if (margin && *margin > 0.9 * acc.margin_free) {
    log.info("{}: {} preskače – nema dovoljno slobodne margine", base, profile_.label);
    return;
  }
  // Based on the final volume: at 2100 per lot, 0.01 lots lose 21, too much for a ceiling of 2% on
  // an equity of 1000, which is 20.
  const double loss = loss_per_lot * volume;
  if (loss > max_risk) {
    log.info("{}: {} preskače – rizik ${} > ${}", base, profile_.label, py::fixed(loss, 2),
             py::fixed(max_risk, 2));
    return;
  }

  // 16-18: the order.
  stop = py::round(stop, spec.digits);
  // The checks above used the unrounded prices. From here on the order, the journal row and the
  // texts share the rounded ones.
  target = py::round(target, spec.digits);
  const std::string word = buy ? "KUPI" : "PRODAJ";
  status("working", "Ulazim: " + word + " " + base + "...", base);
  const OpenResult res = mt_.open_market(sym, side, volume, stop, target, profile_.comment);
  if (!res.ok) {
    say(base + ": broker je odbio nalog (" + res.message + ").", base, "reject");
    return;
  }

  // 19-20: the journal row.
  const double fill = res.price && *res.price != 0 ? py::round(*res.price, spec.digits)
                                                   : py::round(entry, spec.digits);
  TradeFields row;
  row.ticket = res.ticket.value_or(0);
  row.symbol = base;
  row.side = side;
  row.volume = volume;
  row.entry = fill;
  row.sl = stop;
  row.tp = target;
  // This is the risk as planned from the quoted entry, not recalculated from the fill.
  row.risk_usd = py::round(loss, 2);
  row.confidence = std::nullopt;
  if (text_or_empty(s, "strategy") == "momentum") {
    row.reason = buy ? "M1 zamah naviše" : "M1 zamah naniže";
  } else {
    row.reason = std::string("M5 povlačenje u ") + (buy ? "uzlaznom" : "silaznom") + " M15 trendu";
  }
  row.desk = profile_.desk;
  // On failure book_open has already sent its own warning, so the usual announcement is left out.
  if (!book_open(row, base)) return;

  // 21: the announcement.
  const std::string text = "Otvoren " + word + " " + base + " " + py::repr(volume) + " lot @ " +
                           py::repr(fill) + ". SL " + py::repr(stop) + ", TP " + py::repr(target) +
                           ".";
  say(text, base, "open");
  log.info("{} {}", py::upper(profile_.label), text);
  send(profile_.icon + " " + profile_.label + ": " + text + " Rizik $" + py::fixed(loss, 2) + ".");
}

// The order is already filled at this point, so a journal failure must not escape as an exception.
// The write is tried twice, then the ticket is logged and sent out for a manual check while the
// position stays open.
bool Scalper::book_open(const TradeFields& row, const std::string& base) {
  std::string error;
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      j_.add_trade(row);
      return true;
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  logger(kLogger).error("{}: {} – pozicija #{} je otvorena, ali upis u dnevnik nije uspeo: {}",
                        base, profile_.label, row.ticket, error);
  send("⚠️ " + profile_.label + ": pozicija #" + std::to_string(row.ticket) + " (" + base +
       ") je otvorena, ali nije upisana u dnevnik – proveri je u terminalu.");
  return false;
}

}  // namespace brontix
