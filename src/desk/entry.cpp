// The rule desk's entry: one decision per closed bar and symbol, from the signal through the
// gate, the news blackout, the sizing and the optional AI review to the market order.
#include <fmt/format.h>

#include <cmath>
#include <exception>
#include <stdexcept>

#include "core/log.h"
#include "desk/desk.h"
#include "desk/desk_detail.h"
#include "risk/blackout.h"
#include "risk/gate.h"

namespace brontix {

using namespace desk_detail;

namespace {

// Decimals of a volume step: 0 for a step of 1 or more, else -floor(log10(step)), at least 0.
int step_decimals(double step) {
  // A step of 0.01 has log10 -2 and gives 2 decimals, 0.001 gives 3; whole-lot steps need none and
  // skip the logarithm.
  if (step >= 1.0) return 0;
  return std::max(0, static_cast<int>(-std::floor(std::log10(step))));
}

}  // namespace

double resized_volume(double volume, double factor, const SymbolSpec& spec) {
  // A zero or negative step would spoil the division below, so 0.01 replaces it.
  const double step = spec.volume_step > 0.0 ? spec.volume_step : 0.01;
  // In the default rounding mode ties go to the even neighbour: 1.5 steps become 2, and 2.5 become
  // 2 as well.
  const double steps = std::nearbyint(volume * factor / step);
  // Multiplying back can leave binary noise, as in 3 * 0.1 = 0.30000000000000004; rounding to the
  // step's decimals removes it.
  const double v = py::round(steps * step, step_decimals(step));
  return std::max(spec.volume_min, v);
}

// Gathers account, journal and position figures and lets desk_gate judge them against the risk and
// desk settings. The loss streak and the trade count are looked up by this desk's key. A missing
// account throws, so the entry ends with an error and not with a refusal.
GateVerdict RuleDesk::gate(UtcTime now, bool is_crypto) {
  const auto acct = mt_.account();
  if (!acct) throw std::runtime_error("MT5 nije vratio podatke o nalogu");
  const double start = j_.day_start_equity(acct->equity);
  const LossStreak streak = j_.loss_streak(key_);
  const View v = view();
  GateFigures in;
  in.equity = acct->equity;
  in.day_start_equity = start;
  in.balance = acct->balance;
  in.peak_balance = j_.peak_balance(acct->balance);
  in.desk_pnl_today = desk_pnl_today();
  in.open_positions = static_cast<long long>(mt_.positions().size());
  in.trades_today = j_.trades_opened_today(key_);
  in.now = now;
  in.is_crypto = is_crypto;
  in.loss_streak = streak.count;
  in.last_close_at = streak.last_close;
  return desk_gate(v.risk(), v.desk(), in);
}

// sym is the broker's name, used for the mt_ calls and the bar record; base goes into the journal
// and the messages. An exception from a later step leaves the bar consumed, so the symbol is not
// entered until a newer bar closes.
void RuleDesk::try_enter(const std::string& base, const std::string& sym, UtcTime now,
                         const Value& news) {
  // 1. An open position of this desk on the symbol: nothing to decide.
  if (!mt_.positions(sym).empty()) return;
  // 2-3. The signal, decided once per closed bar; the bar is consumed before any check.
  auto sig = signal(sym, base);
  // Without a signal last_bar_ stays untouched, so a later pass can still decide this bar.
  if (!sig) return;
  if (auto it = last_bar_.find(sym); it != last_bar_.end() && it->second == sig->bar) return;
  last_bar_[sym] = sig->bar;
  // 4. No side: the bar passes silently.
  if (sig->side == 0) return;
  // 5.
  const std::string side = sig->side == 1 ? "buy" : "sell";
  const std::string word = side_word(side);
  const std::string up = py::upper(base);
  const bool is_crypto = crypto_.count(up) > 0;
  // 6. Gate.
  const GateVerdict g = gate(now, is_crypto);
  // The last argument of say decides whether the text also goes out as a notice: the desk's own
  // refusals pass false, a broker refusal and an opened trade pass true.
  if (!g.allowed) {
    say(base + ": signal " + word + ", ali " + g.reason + ".", base, "warn", false);
    return;
  }
  // 7. News blackout.
  {
    const View v = view();
    const double before = py::to_float(get(v.risk(), "news_before_min", 30));
    const double after = py::to_float(get(v.risk(), "news_after_min", 15));
    const auto black = event_blackout(news, up, now, before, after);
    // An empty text counts as no blackout, just like no value.
    if (black && !black->empty()) {
      say(base + ": signal " + word + ", ali pauza – " + *black + ".", base, "warn", false);
      return;
    }
  }
  // 8. Market data; a missing record fails the entry with a clear error.
  const SymbolSpec spec = mt_.spec(sym);
  const auto tk = mt_.tick(sym);
  if (!tk) throw std::runtime_error("MT5 nije vratio poslednji tik za " + sym);
  // gate() read the account too but returns just its verdict; the sizing needs equity and free
  // margin.
  const auto acct = mt_.account();
  if (!acct) throw std::runtime_error("MT5 nije vratio podatke o nalogu");
  // 9. Sizing.
  const View v = view();
  SignalInput si;
  si.side = side;
  si.sl_dist = sig->sl;
  si.tp_dist = sig->tp;
  si.atr = sig->atr;
  si.spec = spec;
  si.bid = tk->bid;
  si.ask = tk->ask;
  si.equity = acct->equity;
  si.free_margin = acct->margin_free;
  si.loss_fn = [this, &sym](std::string_view s, double vol, double entry, double stop) {
    return mt_.loss_at(sym, s, vol, entry, stop);
  };
  si.margin_fn = [this, &sym](std::string_view s, double vol, double price) {
    return mt_.margin_for(sym, s, vol, price);
  };
  // The gate can allow a trade and still scale it: its multiplier goes into the sizing.
  si.size_mult = g.size_mult;
  Plan plan = plan_from_signal(v.risk(), v.desk(), si);
  if (!plan.ok) {
    say(base + ": signal " + word + " preskočen – " + plan.reason + ".", base, "reject", false);
    j_.set_agent("risk", "talking", base + ": " + plan.reason + ".", base);
    return;
  }
  const Value& dc = v.desk();
  const std::string strategy = py::str(need(dc, "strategy"));
  // 10. Paper-only symbols.
  {
    // Names match regardless of case, and a setting that is not an array is ignored. This branch
    // returns before the review, so a paper-only symbol costs no AI call.
    const Value shadows = get_or(dc, "shadow_symbols", Value::array());
    bool paper = false;
    if (shadows.is_array()) {
      for (const auto& s : shadows) paper = paper || py::upper(py::str(s)) == up;
    }
    if (paper) {
      ShadowFields sh;
      sh.desk = key_;
      sh.symbol = base;
      sh.side = side;
      sh.volume = plan.volume;
      sh.entry = plan.entry;
      sh.sl = plan.sl;
      sh.tp = plan.tp;
      sh.risk_usd = plan.risk_usd;
      sh.max_hold_min = py::to_int(get(dc, "max_hold_min", 1440));
      sh.reason = "samo gledam";
      sh.kind = "watch";
      j_.add_shadow(sh);
      say(base + ": signal " + word + " – SAMO GLEDAM (virtuelno, bez naloga). Rizik $" +
              num(plan.risk_usd) + ".",
          base, "shadow", false);
      return;
    }
  }
  // 11-15. The AI review.
  std::string reason = strategy + " na " + entry_tf_;
  // Both stay empty when no review runs; the trade then gets no confidence and no review row.
  std::optional<std::string> verdict;
  std::optional<double> confidence;
  {
    const Value grok = get_or(*v.root, "grok", Value::object());
    // Three conditions must hold: the desk asks for reviews (off by default), a reviewer exists,
    // and the shared AI switch is not off (on by default).
    const bool review_on = py::truthy(get(dc, "ai_review", false)) && ai_ != nullptr &&
                           py::truthy(get(grok, "enabled", true));
    if (review_on) {
      ReviewAnswer answer;
      // A failed review becomes a veto with confidence 0 and then takes the same path as a real
      // one: it blocks or shrinks the order, depending on ai_can_block.
      try {
        answer = review(base, sym, side, plan, *sig, news, now);
      } catch (const std::exception& e) {
        logger("desk").warn("AI pregled nije uspeo ({}) za {} {}.", e.what(), word, base);
        answer.action = "veto";
        answer.confidence = 0.0;
        answer.stages = Value::object();
        answer.stages["trader"] = {{"action", "veto"},
                                   {"reason", "AI greška: " + py::cut(e.what(), 120)}};
      }
      verdict = answer.action;
      confidence = answer.confidence;
      // Logged before the verdict is applied, so a blocked trade leaves a decision too, for
      // example trigger "donchian_buy" with final action "veto_buy".
      j_.log_decision(base, Value::array({strategy + "_" + side}), answer.stages, plan.reason,
                      answer.action + "_" + side);
      std::string trader_reason;
      if (const Value* trader = find(answer.stages, "trader")) {
        if (const Value* r = find(*trader, "reason"); r && !r->is_null()) {
          trader_reason = py::cut(py::str(*r), 300);
        }
      }
      const bool can_block = py::truthy(get(dc, "ai_can_block", false));
      if (answer.action == "veto" && can_block) {
        // The shadow is stored first because the review row needs its id.
        ShadowFields sh;
        sh.desk = key_;
        sh.symbol = base;
        sh.side = side;
        sh.volume = plan.volume;
        sh.entry = plan.entry;
        sh.sl = plan.sl;
        sh.tp = plan.tp;
        sh.risk_usd = plan.risk_usd;
        sh.max_hold_min = py::to_int(get(dc, "max_hold_min", 1440));
        sh.reason = trader_reason;
        const std::int64_t sid = j_.add_shadow(sh);
        ReviewFields rv;
        rv.desk = key_;
        rv.symbol = base;
        rv.side = side;
        rv.verdict = "veto";
        rv.confidence = answer.confidence;
        rv.reason = trader_reason;
        rv.shadow_id = sid;
        j_.add_review(rv);
        say(base + ": AI tim je ODBIO " + word + " – pratim ga kao senku.", base, "reject", false);
        return;
      }
      // "reduce" halves the volume, a veto that may not block uses veto_size_mult, and other words
      // leave the plan as it is.
      if (answer.action == "reduce" || answer.action == "veto") {
        const double factor =
            answer.action == "reduce" ? 0.5 : py::to_float(get(dc, "veto_size_mult", 0.5));
        const double old_volume = plan.volume;
        const double new_volume = resized_volume(old_volume, factor, spec);
        // Risk follows the volumes, not the factor, since rounding and the minimum shift the
        // ratio: 0.09 to 0.04 lots keeps 4/9 of the risk, not half.
        if (old_volume > 0.0) plan.risk_usd = py::round(plan.risk_usd * new_volume / old_volume, 2);
        plan.volume = new_volume;
      }
      reason += "; AI " + answer.action + " (" + fmt::format("{:.2f}", answer.confidence) +
                "): " + py::cut(trader_reason, 200);
    }
  }
  // 16. Approval.
  const std::string approval = base + ": odobreno. Rizik $" + num(plan.risk_usd) + ", odnos " +
                               num(plan.rr) + ", " + num(plan.volume) + " lot.";
  // Told before the order is sent, so a broker refusal shows up as an approval followed by a
  // rejection.
  j_.set_agent("risk", "talking", approval, base);
  j_.add_event("risk", "approve", approval, base);
  // 17.
  status("working", "Ulazim: " + word + " " + base + "...", base);
  // 18. The order.
  const OpenResult r = mt_.open_market(sym, side, plan.volume, plan.sl, plan.tp, "brx-" + key_);
  if (!r.ok) {
    say(base + ": broker je odbio nalog (" + r.message + ").", base, "reject", true);
    return;
  }
  // 19.
  const double entry = r.price && *r.price != 0.0 ? py::round(*r.price, spec.digits)
                                                  : py::round(plan.entry, spec.digits);
  // 20. Journal: the trade row, then the review row.
  const std::int64_t ticket = r.ticket.value_or(0);
  TradeFields tf;
  tf.ticket = ticket;
  tf.symbol = base;
  tf.side = side;
  tf.volume = plan.volume;
  tf.entry = entry;
  tf.sl = plan.sl;
  tf.tp = plan.tp;
  tf.risk_usd = plan.risk_usd;
  tf.confidence = confidence;
  tf.reason = py::cut(reason, 500);
  tf.desk = key_;
  j_.add_trade(tf);
  // This row carries the trade's ticket, whereas the row of a blocked veto carries a shadow id.
  if (verdict) {
    ReviewFields rv;
    rv.desk = key_;
    rv.symbol = base;
    rv.side = side;
    rv.verdict = *verdict;
    rv.confidence = confidence;
    rv.reason = py::cut(reason, 300);
    rv.ticket = ticket;
    j_.add_review(rv);
  }
  // 21.
  const std::string opened = "Otvoren " + word + " " + base + " " + num(plan.volume) + " lot @ " +
                             num(entry) + ". SL " + num(plan.sl) + ", TP " + num(plan.tp) +
                             ". Rizik $" + num(plan.risk_usd) + ".";
  say(opened, base, "open", true);
  logger("desk").info("{} {}", py::upper(name_), opened);
}

}  // namespace brontix
