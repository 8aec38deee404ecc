// The AI review request: the review context of one candidate trade and the analyst desk's answer.
#include <stdexcept>

#include "broker/indicator_snapshot.h"
#include "desk/desk.h"
#include "desk/desk_detail.h"

namespace brontix {

using namespace desk_detail;

// Collects what the analyst desk needs to judge one candidate trade into a single value, then
// hands it over for an answer. The context is assembled from the instrument record, indicator
// snapshots, news, the current tick and recently closed trades; the request adds the debate switch
// from the live configuration. Optional data that cannot be had becomes null or is left out. A
// missing entry table, a news event that is not a map or a missing tick ends the request with an
// exception.
Value RuleDesk::review_context(const std::string& base, const std::string& sym,
                               const std::string& side, const Plan& plan, const DeskSignal& sig,
                               const Value& news, UtcTime now) {
  const View v = view();
  // 1. The instrument record; its digits serve every rounding and snapshot.
  const SymbolSpec spec = mt_.spec(sym);
  const int digits = spec.digits;
  // 2. Review frames: role -> timeframe; a configured mapping replaces the default whole.
  Value frames_cfg = get_or(v.desk(), "review_frames", Value());
  // Null selects the default mapping below. An empty map is not null, so it stays as configured
  // and leaves the entry snapshot as the only one.
  if (!frames_cfg.is_null() && !frames_cfg.is_object()) {
    throw TypeError("review_frames mora biti mapa uloga i vremenskih okvira");
  }
  if (frames_cfg.is_null()) {
    frames_cfg = Value::object();
    frames_cfg["trend"] = "H4";
    frames_cfg["bias"] = "D1";
  }
  // 3. The entry snapshot.
  Value timeframes = Value::object();
  const auto entry_table = sig.frames.find(entry_tf_);
  if (entry_table == sig.frames.end()) throw KeyError(entry_tf_);
  timeframes[entry_tf_ + " (entry)"] = indicators::snapshot(entry_table->second, digits).to_value();
  // 4. One snapshot per review frame that can be had.
  for (const auto& [role, tf_v] : frames_cfg.items()) {
    const std::string tf = py::str(tf_v);
    // Declared outside the branch because `table` may point into it: a table fetched here must
    // live until its snapshot is taken.
    std::optional<BarTable> fetched;
    const BarTable* table = nullptr;
    // A table the signal already carries is reused, so the terminal is asked only for the other
    // timeframes.
    if (auto it = sig.frames.find(tf); it != sig.frames.end()) {
      table = &it->second.get();
    } else {
      fetched = mt_.rates(sym, tf, 300);
      if (fetched) table = &*fetched;
    }
    if (!table) continue;
    // The role is part of the key, so a review frame equal to the entry timeframe adds a second
    // entry instead of overwriting the first.
    timeframes[tf + " (" + role + ")"] = indicators::snapshot(*table, digits).to_value();
  }
  // 5. Symbol news: the base symbol's entry, else the broker symbol's.
  const Value digest = news.is_object() ? news : Value::object();
  const Value symbols = get_or(digest, "symbols", Value::object());
  Value news_symbol;
  // An empty entry under the base symbol counts as absent and falls through to the broker symbol.
  // With neither present the value stays null.
  if (const Value* e = find(symbols, base); e && py::truthy(*e)) {
    news_symbol = *e;
  } else if (const Value* e2 = find(symbols, sym)) {
    news_symbol = *e2;
  }
  // 6. Events of the next 6 hours, both ends included.
  Value events = Value::array();
  const Value all_events = get_or(digest, "high_impact_events", Value::array());
  for (const auto& ev : all_events) {
    if (!ev.is_object()) throw TypeError("događaj vesti nije mapa");
    const Value* t = find(ev, "time_utc");
    const std::string text = t ? py::str(*t) : "";
    UtcTime at;
    try {
      // Sixteen characters cover "2025-12-17 12:00", so seconds or a zone suffix are cut off
      // before parsing. An event with a missing or unreadable time is skipped rather than failing
      // the request.
      at = py::strptime(py::cut(text, 16), "%Y-%m-%d %H:%M").time;
    } catch (const ValueError&) {
      continue;
    }
    if (now <= at && at <= now + std::chrono::hours(6)) events.push_back(ev);
  }
  // 7. The tick.
  const auto tk = mt_.tick(sym);
  if (!tk) throw std::runtime_error("MT5 nije vratio poslednji tik za " + sym);
  const double spread = tk->ask - tk->bid;
  // 8-9. The context, keys in order.
  Value signal = Value::object();
  signal["strategy"] = need(v.desk(), "strategy");
  signal["side"] = side;
  signal["entry"] = plan.entry;
  signal["sl"] = plan.sl;
  signal["tp"] = plan.tp;
  signal["reward_risk"] = plan.rr;
  signal["risk_usd"] = plan.risk_usd;
  // A zero ATR gives null instead of a division by zero. With sl 10 and ATR 10 the value is 1.0.
  signal["sl_atr"] = sig.atr != 0.0 ? Value(py::round(sig.sl / sig.atr, 2)) : Value();
  Value ctx = Value::object();
  ctx["symbol"] = base;
  ctx["time_utc"] = py::strftime(now, "%Y-%m-%d %H:%M");
  ctx["desk"] = name_;
  ctx["signal"] = std::move(signal);
  ctx["bid"] = tk->bid;
  ctx["ask"] = tk->ask;
  ctx["spread"] = py::round(spread, digits);
  // Uses the unrounded spread: 0.3 against an ATR of 10 gives 3.0.
  ctx["spread_pct_of_atr"] =
      sig.atr != 0.0 ? Value(py::round(spread / sig.atr * 100.0, 1)) : Value();
  ctx["timeframes"] = std::move(timeframes);
  ctx["news_macro"] = digest.contains("macro_summary") ? digest["macro_summary"] : Value();
  ctx["news_symbol"] = std::move(news_symbol);
  ctx["events_next_6h"] = std::move(events);
  Value recent = Value::array();
  for (const auto& row : j_.recent_closed(8)) {
    Value r = Value::object();
    for (const char* k : {"symbol", "side", "profit", "risk_usd", "reason", "desk"}) r[k] = row[k];
    recent.push_back(std::move(r));
  }
  ctx["recent_closed_trades"] = std::move(recent);
  return ctx;
}

// The context is built before the reviewer is checked, so a data error surfaces first even when no
// reviewer is set. The configuration is read on each call, so a changed debate switch applies from
// the next request.
ReviewAnswer RuleDesk::review(const std::string& base, const std::string& sym,
                              const std::string& side, const Plan& plan, const DeskSignal& sig,
                              const Value& news, UtcTime now) {
  const Value ctx = review_context(base, sym, side, plan, sig, news, now);
  const Value grok = get_or(*cfg_.read(), "grok", Value::object());
  const bool debate = py::truthy(get(grok, "debate", false));
  if (!ai_) throw std::runtime_error("AI analitičari nisu dostupni");
  return ai_->review(ctx, debate);
}

}  // namespace brontix
