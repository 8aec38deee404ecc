// The mentor: take, leak and news alerts per position, the daily target and the losing streak
// for the account, the record of a manual close, and the alerts themselves.
#include "risk/mentor.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

#include "config/settings.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/py.h"
#include "journal/journal.h"
#include "risk/guardian.h"
#include "risk/guardian_scope.h"

namespace brontix {

// Also the list of keys _rc accepts: a new mentor setting must be added here or reading it throws.
const Value MENTOR_DEFAULTS = {
    {"mentor_enabled", true},         {"mentor_take_usd", 70.0},         {"mentor_take_r", 2.0},
    {"mentor_take_pct", 1.0},         {"mentor_leak_pct", 50.0},         {"mentor_news_min", 10},
    {"daily_profit_target_usd", 0.0}, {"daily_target_action", "notify"},
};

// Texts may use just the placeholders their caller supplies, here sym, usd and r; any other would
// reach the user with its braces.
const std::vector<std::string> TAKE_MSGS = {
    "{sym} je na +{usd}$ ({r}R). Uzmi profit, nemoj biti pohlepan – ne kockaj se.",
    "{sym}: +{usd}$ ({r}R) je lep plus. Zaključaj ga ili uzmi – tržište ti ništa ne duguje.",
    "{sym} ti daje +{usd}$ ({r}R). Profit postoji tek kad je na računu.",
    "+{usd}$ na {sym} ({r}R). Disciplina: uzmi deo, zaštiti ostatak.",
};
const std::vector<std::string> LEAK_MSGS = {
    "{sym}: profit curi – bio je +{max}$, sada +{usd}$. Zaključaj ono što je ostalo.",
    "{sym} vraća nazad: od +{max}$ na +{usd}$. Zaštiti trejd, ne čekaj da ode u minus.",
};
const std::vector<std::string> DAILY_MSGS = {
    "Dnevni cilj dostignut: {pnl}$. Dosta za danas – ne kockaj se, sutra je novi dan.",
    "Danas si na {pnl}$ – cilj je ispunjen. Najbolji trejderi znaju kad da stanu.",
};
const std::string DAILY_PAUSED = " Bot je pauziran do sutra (dnevni cilj → pauza).";
const std::vector<std::string> STREAK_MSGS = {
    "Dva gubitka zaredom. Ne juri gubitak – bot ima plan, stop je deo plana.",
    "Niz gubitaka je normalan deo strategije. Ne diraj podešavanja iz besa – pusti bota da "
    "radi.",
};
const std::vector<std::string> LOSS_CLOSE_MSGS = {
    "{sym}: ručno si zatvorio u minusu ({usd}$) pre stopa. Stop je tu s razlogom – bot će "
    "pratiti šta bi bilo da si ga pustio.",
};
// news_rule takes front(), so this list must not be empty; LOSS_CLOSE_MSGS is used the same way.
const std::vector<std::string> NEWS_MSGS = {
    "Za {min} min važna vest za {cur} ({name}). Pozicija {sym} je izložena – zaštiti, uzmi ili "
    "ostavi.",
};

// Fills placeholders in one pass from left to right: "+{usd}$" with usd = 70 becomes "+70$".
// Inserted values are not scanned again, so braces inside an event name stay as they are. Unknown
// names and unclosed braces are copied through, and the first match wins if a key is given twice.
std::string mentor_fill(const std::string& text,
                        const std::vector<std::pair<std::string, std::string>>& values) {
  std::string out;
  out.reserve(text.size() + 32);
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '{') {
      const std::size_t close = text.find('}', i);
      if (close != std::string::npos) {
        const std::string_view name(text.data() + i + 1, close - i - 1);
        bool done = false;
        for (const auto& [k, v] : values) {
          if (k == name) {
            out += v;
            done = true;
            break;
          }
        }
        if (done) {
          i = close + 1;
          continue;
        }
      }
    }
    // After an unknown name just the brace is copied and scanning resumes behind it, so "{x{sym}"
    // still gets its inner {sym} filled.
    out += text[i++];
  }
  return out;
}

namespace {

// Null and other falsy values count as 0.0, which the rules below treat as unset; other values go
// through py::to_float and its errors.
double num0(const Value& v) {
  if (!py::truthy(v)) return 0.0;
  return py::to_float(v);
}

// Year-first, zero-padded text, so comparing two results as strings orders them by date.
std::string utc_day(UtcTime t) {
  return py::strftime(std::chrono::floor<std::chrono::seconds>(t), "%Y-%m-%d");
}

bool runtime_paused(const Value& root) {
  auto rt = root.find("runtime");
  if (rt == root.end() || !rt->is_object()) return false;
  auto p = rt->find("paused");
  return p != rt->end() && py::truthy(*p);
}

// The cached news digest's `high_impact_events`; none when the digest is not a mapping or the
// entry is not a list.
Value digest_events(const Value& news) {
  if (!news.is_object()) return Value::array();
  auto events = news.find("high_impact_events");
  if (events == news.end() || !events->is_array()) return Value::array();
  return *events;
}

}  // namespace

// A stored value wins over the default even when it is null, so callers must convert the result
// themselves. An unknown key throws even if the configuration holds it.
Value Guardian::_rc(const std::string& k) const {
  if (!MENTOR_DEFAULTS.contains(k)) throw KeyError(k);
  const Value rc = risk();
  auto it = rc.find(k);
  return it != rc.end() ? *it : MENTOR_DEFAULTS.at(k);
}

void Guardian::_alert(const std::string& rule, const std::string& text, std::int64_t ticket,
                      const std::string& symbol, const std::vector<std::string>& actions,
                      const std::string& severity, double within_hours, bool tg) {
  // mentor and on_manual_close already hold a Scope when they get here, so Scope has to allow
  // nesting on one thread.
  Scope scope(*this);
  // Repeats are judged by rule and ticket within the given hours; a repeat leaves no alert, event
  // or message. Account-wide rules without a position pass ticket 0.
  if (j_.alert_fired(rule, ticket, within_hours)) return;
  j_.add_alert(rule, text, ticket, symbol, actions, severity);
  j_.add_event("mentor", "mentor", text, symbol);
  if (tg) send_later("🧠 MENTOR: " + text);
}

void Guardian::set_paused(bool on) {
  if (settings_) {
    // Marks this thread as the writer just while set() runs. Both the normal and the exception
    // path clear the mark; a leftover id would keep naming this thread after the call.
    pause_writer_.store(std::this_thread::get_id());
    try {
      settings_->set("paused", on);
      pause_writer_.store(std::thread::id{});
      return;
    } catch (const std::exception& e) {
      pause_writer_.store(std::thread::id{});
      logger("cuvar").debug("pauza kroz podešavanja nije uspela: {}", e.what());
    }
  }
  // Reached when there is no settings object or its write threw. A missing or non-object "runtime"
  // is replaced first so the key can be set; an existing object keeps its other entries.
  cfg_.update([on](Value& root) {
    if (!root.contains("runtime") || !root["runtime"].is_object())
      root["runtime"] = Value::object();
    root["runtime"]["paused"] = on;
  });
}

// Ends a pause that daily_rule set, once its UTC day is over. Without a record the pause is not
// the mentor's and stays untouched.
void Guardian::lift_daily_pause() {
  const Value rec = j_.get(kDailyPauseKey);
  if (!rec.is_object()) return;
  if (!runtime_paused(*cfg_.read())) {
    j_.set(kDailyPauseKey, nullptr);  // the user resumed meanwhile: the pause is theirs now
    return;
  }
  auto day = rec.find("day");
  // A record from 2025-03-10 holds through that day and is lifted on 2025-03-11. A missing or
  // non-text day counts as expired.
  if (day != rec.end() && day->is_string() &&
      day->get<std::string>() >= utc_day(clock_.utc_now())) {
    return;
  }
  // Unpausing comes before clearing the record: if it throws, the record survives and a later pass
  // can try again.
  set_paused(false);
  j_.set(kDailyPauseKey, nullptr);
  logger("cuvar").info("dnevni cilj: pauza skinuta, novi dan");
}

void Guardian::mentor(const std::vector<PositionView>& positions, const AccountView& account) {
  Scope scope(*this);
  // Runs ahead of the enabled check and the throttle, so switching the mentor off does not leave
  // the bot stuck in a daily pause.
  lift_daily_pause();
  if (!py::truthy(_rc("mentor_enabled"))) return;
  const double wall = clock_.wall();
  if (wall - _last_mentor < 5.0) return;
  // Stamped before the work, so a pass that throws also waits five seconds before the next one.
  _last_mentor = wall;

  const double equity = account.equity;
  const double take_r = py::to_float(_rc("mentor_take_r"));
  const double take_pct = py::to_float(_rc("mentor_take_pct"));
  const double leak_pct = py::to_float(_rc("mentor_leak_pct"));
  const double take_usd = num0(_rc("mentor_take_usd"));
  std::optional<Value> events;  // the digest's events, read by the first news check that needs them
  const UtcTime now = clock_.utc_now();

  std::set<std::int64_t> open;
  for (const auto& p : positions) {
    const std::int64_t ticket = p.ticket;
    // Recorded before the journal lookup, so a position without a trade row still counts as open
    // when _max is pruned.
    open.insert(ticket);
    const auto row = j_.trade(ticket);
    if (!row) continue;
    const double net = net_now(p);
    const double risk_usd = num0((*row)["risk_usd"]);
    // A net of 150 on a risk of 75 is 2.0 R. With no known risk r stays 0 and the R and leak rules
    // are skipped.
    const double r = risk_usd != 0.0 ? net / risk_usd : 0.0;
    auto seen = _max.find(ticket);
    // The peak comes from memory, or from the journal when this object has not yet stored one for
    // the ticket.
    const double prev = seen != _max.end() ? seen->second : num0((*row)["max_profit"]);
    if (net > prev) {
      _max[ticket] = net;
      // Memory takes each new peak, while the journal is written when one pass lifts it by at
      // least 1.0, which keeps small ticks from causing writes.
      if (net - prev >= 1.0) j_.set_max_profit(ticket, net);
    }
    const double mx = std::max(prev, net);
    const std::string& sym = p.symbol;
    const auto plan = j_.exit_plan(ticket);

    // One reached threshold is enough, and a threshold of 0 switches its test off. With the
    // defaults and an equity of 5000, the percentage test fires at 50, before the 70 of the money
    // test.
    if ((take_usd != 0.0 && net >= take_usd) || (risk_usd != 0.0 && take_r != 0.0 && r >= take_r) ||
        (equity != 0.0 && take_pct != 0.0 && net >= equity * take_pct / 100.0)) {
      _alert("take",
             mentor_fill(pick(TAKE_MSGS), {{"sym", sym},
                                           {"usd", fmt::format("{:.0f}", net)},
                                           {"r", fmt::format("{:.1f}", r)}}),
             ticket, sym, {"take", "protect", "lock", "ignore"}, "good", 12);
    }
    // An exit plan with a minimum profit already guards the gain, so the leak warning is left out.
    const bool keeps_min = plan && num0((*plan)["min_usd"]) != 0.0;
    // The peak must have reached 1 R and the trade must still be in profit. With a risk of 50, a
    // peak of 80 and 50 percent, it fires for a net above 0 and up to 40.
    if (risk_usd != 0.0 && mx >= risk_usd && net > 0.0 && net <= mx * (1.0 - leak_pct / 100.0) &&
        !keeps_min) {
      _alert("leak",
             mentor_fill(pick(LEAK_MSGS), {{"sym", sym},
                                           {"max", fmt::format("{:.0f}", mx)},
                                           {"usd", fmt::format("{:.0f}", net)}}),
             ticket, sym, {"lock", "take", "ignore"}, "warn", 6);
    }
    news_rule(p, ticket, events, now);
  }
  // Forgets the peaks of positions missing from this pass, so the map does not grow with closed
  // tickets.
  std::erase_if(_max, [&](const auto& kv) { return !open.count(kv.first); });

  daily_rule(equity);
  streak_rule(now);
}

// Warns when a high-impact event for one of the symbol's currencies is near. events is shared
// across the positions of a pass, so the digest is read from the journal at most once.
void Guardian::news_rule(const PositionView& p, std::int64_t ticket, std::optional<Value>& events,
                         UtcTime now) {
  const Value mins_v = _rc("mentor_news_min");
  // Bounded to ten years so the window cannot overflow the time arithmetic.
  const std::int64_t mins =
      std::min<std::int64_t>(py::truthy(mins_v) ? py::to_int(mins_v) : 0, 10LL * 366 * 1440);
  if (mins == 0) return;
  const std::string& sym = p.symbol;
  const std::string up = py::upper(sym);
  // EURUSD gives EUR and USD; a symbol shorter than six characters is matched whole. Gold and
  // silver also get USD, so XAUEUR reacts to XAU, EUR and USD; a duplicate entry does no harm.
  std::vector<std::string> curs;
  if (py::len(sym) >= 6) {
    const std::string three = py::cut(sym, 3);
    curs.push_back(py::upper(three));
    curs.push_back(py::upper(py::cut(sym, 6).substr(three.size())));
  } else {
    curs.push_back(up);
  }
  if (up.rfind("XAU", 0) == 0 || up.rfind("XAG", 0) == 0) curs.push_back("USD");

  if (!events) events = digest_events(j_.get("news"));
  for (const Value& ev : *events) {
    if (!ev.is_object()) continue;
    const auto text_of = [&ev](const char* key) {
      auto it = ev.find(key);
      return it == ev.end() ? std::string() : py::str(*it);
    };
    UtcTime t;
    try {
      // Cut to 16 characters to fit the format, so "2025-03-10 13:30:00" is read to the minute. An
      // event whose time cannot be parsed is skipped and the rest are still checked.
      t = py::strptime(py::cut(text_of("time_utc"), 16), "%Y-%m-%d %H:%M").time;
    } catch (const ValueError&) {
      continue;
    }
    const std::string cur = text_of("currency");
    const std::string cur_up = py::upper(cur);
    bool concerns = false;
    for (const auto& c : curs) concerns = concerns || c == cur_up;
    if (!concerns) continue;
    const auto ahead = t - now;
    // Past events and those beyond the window are dropped; exactly now and exactly mins ahead both
    // count.
    if (ahead < std::chrono::microseconds{0} || ahead > std::chrono::minutes{mins}) continue;
    // Rounded down: 9 minutes 40 seconds ahead is announced as 9.
    const auto left = std::chrono::floor<std::chrono::minutes>(ahead).count();
    // The event is not part of the repeat check, so a second event for the same position within 3
    // hours stays silent.
    _alert("news",
           mentor_fill(NEWS_MSGS.front(), {{"min", std::to_string(left)},
                                           {"cur", cur},
                                           {"name", py::cut(text_of("name"), 40)},
                                           {"sym", sym}}),
           ticket, sym, {"protect", "take", "ignore"}, "warn", 3);
  }
}

void Guardian::daily_rule(double equity) {
  const double target = num0(_rc("daily_profit_target_usd"));
  // Written as a negated comparison so that a NaN target is turned away along with zero and
  // negative ones.
  if (!(target > 0.0) || equity == 0.0) return;
  const double start = j_.day_start_equity(equity);
  const double pnl = equity - start;
  if (!(pnl >= target)) return;
  const bool paused = py::str(_rc("daily_target_action")) == "pause";
  std::string text = mentor_fill(pick(DAILY_MSGS), {{"pnl", _fmt(pnl)}});
  if (paused) text += DAILY_PAUSED;
  // _alert makes the same check but does not report its outcome. Without this one, each pass above
  // the target would pause again, undoing a user's resume within the 20 hours.
  if (j_.alert_fired("daily", 0, 20)) return;
  _alert("daily", text, 0, "", {"ignore"}, "good", 20);
  if (!paused) return;
  // Remembered (before the pause, so a user's write right after it still clears the record)
  // so the pause can be lifted on the next UTC day; a pause the user had set already stays
  // theirs.
  if (!runtime_paused(*cfg_.read())) {
    j_.set(kDailyPauseKey, Value{{"day", utc_day(clock_.utc_now())}});
  }
  set_paused(true);
}

// Looks at the two most recently closed trades and alerts when both lost money. A missing or zero
// profit breaks the streak.
void Guardian::streak_rule(UtcTime now) {
  const auto rows = j_._all(
      "SELECT ticket, profit, closed_at FROM trades WHERE status='closed' "
      "ORDER BY closed_at DESC, ticket DESC LIMIT 2");
  if (rows.size() < 2) return;
  for (const auto& r : rows) {
    if (!(num0(r["profit"]) < 0.0)) return;
  }
  try {
    const Value& closed = rows[0]["closed_at"];
    if (!closed.is_string()) return;
    const UtcTime last = py::strptime(closed.get<std::string>(), "%Y-%m-%d %H:%M:%S").time;
    // Measured from the newer loss, so old losses found at startup raise nothing. Its ticket keys
    // the alert, so a third loss in a row can alert again.
    if (now - last <= std::chrono::minutes{15}) {
      _alert("streak", pick(STREAK_MSGS), py::to_int(rows[0]["ticket"]), "", {"ignore"}, "warn",
             24);
    }
  } catch (const ValueError&) {
  } catch (const TypeError&) {
  }
}

// A full close is marked as manual and recorded as a shadow with the trade's levels and result; a
// partial close skips both. Either kind warns when net is negative. A position without a journal
// row is ignored.
void Guardian::on_manual_close(const PositionView& p, double net, const std::optional<Row>& row,
                               bool full) {
  Scope scope(*this);
  if (!row) return;
  if (full) {
    j_.set_closed_by(p.ticket, "manual");
    // The shadow is secondary: its failure is logged so that the loss warning below still goes
    // out.
    try {
      ShadowFields s;
      s.desk = py::str((*row)["desk"]);
      s.symbol = p.symbol;
      s.side = p.side;
      s.volume = p.volume;
      s.entry = p.entry;
      // Zero on the position means no level is set, so the journal's stop or target is used
      // instead.
      s.sl = p.sl != 0.0 ? p.sl : num0((*row)["sl"]);
      s.tp = p.tp != 0.0 ? p.tp : num0((*row)["tp"]);
      s.risk_usd = num0((*row)["risk_usd"]);
      s.max_hold_min = _hold_left(*row);
      s.reason = "ručno zatvoreno";
      s.kind = "manual";
      s.src_ticket = p.ticket;
      s.manual_pnl = net;
      j_.add_shadow(s);
    } catch (const std::exception& e) {
      logger("cuvar").debug("senka za disciplinu: {}", e.what());
    }
  }
  if (net < 0.0) {
    _alert("loss_close",
           mentor_fill(LOSS_CLOSE_MSGS.front(),
                       {{"sym", p.symbol}, {"usd", fmt::format("{:.2f}", net)}}),
           p.ticket, p.symbol, {}, "warn", 1);
  }
}

// Minutes the trade could still have been held under its desk's limit, at least 30. A limit of 240
// gives 140 after 100 minutes, and 30 rather than 10 after 230. An open time or limit that cannot
// be read gives 1440.
std::int64_t Guardian::_hold_left(const Row& row) const {
  try {
    const Value& opened_at = row["opened_at"];
    if (!opened_at.is_string()) return 1440;
    const UtcTime opened = py::strptime(opened_at.get<std::string>(), "%Y-%m-%d %H:%M:%S").time;
    const auto root = cfg_.read();
    // Stays an empty object when the desk is not configured, which selects the 1440 total below;
    // elapsed time is still subtracted from it.
    Value desk = Value::object();
    if (auto ds = root->find("desks"); ds != root->end() && ds->is_object()) {
      if (auto d = ds->find(py::str(row["desk"])); d != ds->end() && d->is_object()) desk = *d;
    }
    const std::int64_t total =
        desk.contains("max_hold_min") ? py::to_int(desk["max_hold_min"]) : 1440;
    const auto secs = std::chrono::duration<double>(clock_.utc_now() - opened).count();
    const auto elapsed = static_cast<std::int64_t>(std::floor(secs / 60.0));
    return std::max<std::int64_t>(30, total - elapsed);
  } catch (const ValueError&) {
    return 1440;
  } catch (const TypeError&) {
    return 1440;
  } catch (const KeyError&) {
    return 1440;
  }
}

}  // namespace brontix
