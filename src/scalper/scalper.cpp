/*
 * Gives a scalper desk its identity, its voice in the journal and its trading hours. The
 * constructor checks one configuration section and fixes the profile under which the desk
 * journals. Later reads take a fresh configuration snapshot, so session limits can change while
 * the desk runs. Statements and statuses share the last text and the time of the last statement: a
 * statement sets both, and idle statuses are checked against them.
 */
#include "scalper/scalper.h"

#include <chrono>

#include "config/notify.h"
#include "core/errors.h"
#include "core/py.h"
#include "journal/journal.h"
#include "scalper/scalper_keys.h"

namespace brontix {

using namespace scalper_keys;

const std::map<std::string, ScalperProfile, std::less<>> PROFILES = {
    {"scalper", {"scalper", "brzi", "Brzi", "\u26A1", "brx-brzi"}},
    {"aggressive", {"aggr", "agresivni", "Agresivni", "\U0001F525", "brx-agr"}},
    {"nonstop", {"nonstop", "nonstop", "Non-stop", "\U0001F501", "brx-nonstop"}},
};

namespace {

// Year 1, January 1, 00:00 UTC: before any statement, so the first idle status is never held.
UtcTime earliest() {
  using namespace std::chrono;
  return UtcTime{sys_days{year{1} / January / 1}};
}

const ScalperProfile& profile_of(const std::string& section) {
  auto it = PROFILES.find(section);
  if (it == PROFILES.end()) throw KeyError(section);
  return it->second;
}

}  // namespace

Scalper::Scalper(LiveConfig& cfg, MT5Client& mt, Journal& journal, const Clock* clock,
                 std::string section, NotifyFn notify)
    : cfg_(cfg),
      mt_(mt),
      j_(journal),
      clock_(clock ? *clock : SystemClock::instance()),
      section_(std::move(section)),
      notify_(std::move(notify)),
      _said_at(earliest()) {
  // Holding the snapshot in a local keeps it alive while its sections are checked. The section is
  // looked up before the profile, so a known profile without a configuration section fails here.
  const auto root = snapshot();
  need(*root, section_);
  profile_ = profile_of(section_);
  need(*root, "risk");
}

// Returns a copy because the temporary snapshot may be released when the statement ends, which
// would leave a reference dangling.
Value Scalper::sc() const { return sc_of(*snapshot()); }

Value Scalper::rc() const { return need(*snapshot(), "risk"); }

const Value& Scalper::sc_of(const Value& root) const { return need(root, section_); }

void Scalper::send(const std::string& text) const {
  if (notify_) {
    notify_(text);
  } else {
    notify::post(text);
  }
}

void Scalper::status(const std::string& state, const std::string& text, const std::string& symbol) {
  // The comparison is strict: an idle status is held at 119 s and can pass at exactly 120 s.
  if (state == "idle" && now() - _said_at < std::chrono::minutes(2)) return;
  if (text != _last_status || state != "idle") {
    j_.set_agent(profile_.agent, state, text, symbol);
    _last_status = text;
  }
}

void Scalper::say(const std::string& text, const std::string& symbol, const std::string& kind) {
  j_.set_agent(profile_.agent, "talking", text, symbol);
  j_.add_event(profile_.agent, kind, text, symbol);
  // Set only after both journal writes succeed, so a throwing write starts no hold.
  _last_status = text;
  _said_at = now();
}

std::pair<std::vector<std::string>, std::string> Scalper::symbols_for(UtcTime now) const {
  const auto root = snapshot();
  const Value& s = sc_of(*root);
  const LocalTime t = break_down(now);
  const double hour = t.hour;
  if (t.weekday >= 5) return {{}, "Vikend – tržišta su zatvorena."};
  // Tested before either session, so it also ends a night session on Friday. The key is read on
  // Fridays only.
  if (t.weekday == 4 && hour >= num(s, "friday_stop_utc")) {
    return {{}, "Petak uveče – bez novih trejdova pred vikend."};
  }
  const double start = num(s, "session_start_utc");
  const double end = num(s, "session_end_utc");
  // The start hour is included and the end hour is not: with 7 and 20, 19:59 has hour 19 and
  // trades, 20:00 does not. Day wins where the windows overlap.
  if (start <= hour && hour < end) return {symbols(s, "symbols"), "day"};

  const Value* night = risk_keys::get(s, "night");
  if (night && py::truthy(*night)) {
    if (!night->is_object()) throw TypeError("configuration key night is not a mapping");
    const Value* enabled = risk_keys::get(*night, "enabled");
    if (enabled && py::truthy(*enabled)) {
      const double n_start = num(*night, "start_utc");
      const double n_end = num(*night, "end_utc");
      // The window can't wrap past midnight: with 22 and 6 no hour satisfies both comparisons.
      if (n_start <= hour && hour < n_end) return {symbols(*night, "symbols"), "night"};
    }
  }
  return {{}, "Pauza između sesija (tada je spread najveći). Čekam Tokio ili London."};
}

bool Scalper::in_session(UtcTime now) const { return !symbols_for(now).first.empty(); }

}  // namespace brontix
