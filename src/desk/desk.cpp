// The rule desk: construction, statements, sessions, the pass and the loop.
#include "desk/desk.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <exception>

#include "config/notify.h"
#include "core/log.h"
#include "desk/desk_detail.h"
#include "risk/holidays.h"

namespace brontix {

using namespace desk_detail;

// Holds the desk's life outside entries and position management: it builds a desk from the
// configuration, words its statements, checks its hours and drives its passes. run_forever
// reconnects, calls tick and waits, until stop sets a flag under stop_mu_. A tick manages held
// positions first, then passes pause, holiday and session checks before it tries entries. status,
// say and spoke share last_status_ and said_at_, which keep idle texts from covering a fresh
// statement or repeating themselves.
const std::vector<std::pair<std::string, std::string>> SLOT_ICON = {
    {"scalper", "📈"},
    {"aggr", "🔥"},
    {"nonstop", "🔁"},
};

// Returns a reference, so the fallback is static and outlives the call. The match is exact,
// including case.
const std::string& slot_icon(const std::string& slot) {
  static const std::string fallback = "📈";
  for (const auto& [s, icon] : SLOT_ICON) {
    if (s == slot) return icon;
  }
  return fallback;
}

namespace {

spdlog::logger& log() { return logger("desk"); }

std::string joined(const Value& list, const char* sep) {
  std::string out;
  bool first = true;
  for (const auto& v : list) {
    if (!first) out += sep;
    out += py::str(v);
    first = false;
  }
  return out;
}

}  // namespace

// Reads the required keys through need, so a missing one throws KeyError before the desk exists.
// Notices go through notify::post when the options carry no sender.
RuleDesk::RuleDesk(LiveConfig& cfg, std::string key, MT5Client& mt, Journal& journal,
                   DeskOptions options)
    : cfg_(cfg),
      key_(std::move(key)),
      mt_(mt),
      j_(journal),
      ai_(options.ai),
      clock_(options.clock ? *options.clock : SystemClock::instance()),
      notify_(options.notify ? std::move(options.notify) : NoticeFn(notify::post)) {
  const auto root = cfg_.read();
  const Value& dc = need(need(*root, "desks"), key_);
  // The value is not used here; the call makes a missing section fail now rather than in the first
  // pass.
  need(*root, "risk");
  const Value* name = find(dc, "name");
  // Presence decides, not content: a stored empty name stays empty, and a missing one becomes the
  // key in upper case.
  name_ = name ? py::str(*name) : py::upper(key_);
  const Value* slot = find(dc, "slot");
  agent_ = slot ? py::str(*slot) : "scalper";
  icon_ = slot_icon(agent_);
  const std::string strategy = py::str(need(dc, "strategy"));
  const StrategyEntry& entry = options.strategy ? *options.strategy : STRATEGIES.at(strategy);
  strategy_ = entry.strategy;
  entry_tf_ = std::string(entry.entry_tf);
  for (const auto tf : entry.needs) needs_.emplace_back(tf);
  // A replaced strategy takes its watch function from the options as well, even when that is null,
  // so the registry's watch never runs beside a foreign strategy.
  if (options.strategy) {
    watch_fn_ = options.watch;
  } else if (const WatchEntry* w = WATCH.find(strategy)) {
    watch_fn_ = w->watch;
  }
  const Value* params = find(dc, "params");
  // A copy, so later changes to the live configuration do not reach it.
  params_ = params && py::truthy(*params) ? *params : Value::object();
  if (const Value* crypto = find(*root, "crypto_symbols"); crypto && crypto->is_array()) {
    for (const auto& s : *crypto) crypto_.insert(py::upper(py::str(s)));
  }
}

// dc and rc point into the snapshot held by root, so they are valid no longer than the View or
// another owner of that snapshot. Throws KeyError if the desk or `risk` has since been removed.
RuleDesk::View RuleDesk::view() const {
  View v;
  v.root = cfg_.read();
  v.dc = &need(need(*v.root, "desks"), key_);
  v.rc = &need(*v.root, "risk");
  return v;
}

UtcTime RuleDesk::now() const { return clock_.utc_now(); }

void RuleDesk::notice(const std::string& text) { notify_(text); }

void RuleDesk::status(const std::string& state, const std::string& text,
                      const std::string& symbol) {
  if (state == "idle") {
    // Strictly less than: an idle text is held back at 1:59 after a statement and may pass at
    // 2:00. A text held back is not remembered as the last one.
    if (said_at_ && now() - *said_at_ < std::chrono::minutes(2)) return;
    if (text == last_status_) return;
  }
  j_.set_agent(agent_, state, text, symbol);
  last_status_ = text;
}

void RuleDesk::say(const std::string& text, const std::string& symbol, const std::string& kind,
                   bool tg) {
  j_.set_agent(agent_, "talking", text, symbol);
  j_.add_event(agent_, kind, text, symbol);
  spoke(text, tg);
}

// Separate from say because adopt_unbooked writes its event together with the trade row and needs
// just this remainder. The quiet period starts with or without a notice.
void RuleDesk::spoke(const std::string& text, bool tg) {
  last_status_ = text;
  said_at_ = now();
  if (tg) notice(icon_ + " " + name_ + ": " + text);
}

double RuleDesk::desk_pnl_today() {
  double floating = 0.0;
  for (const auto& p : mt_.positions()) floating += p.profit + p.swap.value_or(0.0);
  return j_.closed_pnl_today(key_) + floating;
}

std::pair<bool, std::string> RuleDesk::in_session(UtcTime now) const {
  const int wd = py::weekday(now);
  if (wd >= 5) return {false, "Vikend – tržišta su zatvorena."};
  const auto day = std::chrono::floor<std::chrono::days>(now);
  const std::chrono::hh_mm_ss hms{std::chrono::floor<std::chrono::seconds>(now - day)};
  // The hour as a fraction, with seconds dropped: 13:30:30 gives 13.5 and 10:59:30 gives about
  // 10.98.
  const double h =
      static_cast<double>(hms.hours().count()) + static_cast<double>(hms.minutes().count()) / 60.0;
  const View v = view();
  // A missing, null or empty list means the whole day.
  Value sessions = get_or(v.desk(), "sessions", Value::array({Value::array({0, 24})}));
  if (!sessions.is_array()) throw TypeError("sessions mora biti lista parova");
  for (const auto& pair : sessions) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number() || !pair[1].is_number()) {
      throw TypeError("sessions mora biti lista parova brojeva");
    }
    // The end is excluded, so [7, 11] refuses 11:00. A window over midnight must be split: [22, 2]
    // matches no hour, while [22, 24] and [0, 2] do.
    if (pair[0].get<double>() <= h && h < pair[1].get<double>()) return {true, "ok"};
  }
  return {false, "Van radnog vremena tima (čekam sesiju)."};
}

void RuleDesk::tick() {
  const UtcTime t = now();
  // Comes before every early return, so held positions are looked after during a pause, a holiday
  // or a closed session too. An exception here ends the pass before any entry.
  manage(t);

  {
    const View v = view();
    const Value runtime = get_or(*v.root, "runtime", Value::object());
    if (py::truthy(get(runtime, "paused", false))) {
      status("idle", "PAUZA – ne otvaram nove pozicije (uključi iz panela ili /resume).");
      return;
    }
    // Tested before the weekend, so a holiday on a Saturday shows the holiday text. A missing key
    // counts as enabled.
    if (py::truthy(get(v.risk(), "holidays_enabled", true))) {
      const auto name =
          holiday_name(std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(t)});
      if (name && !name->empty()) {
        status("idle", "Praznik (" + *name + ") – tanka likvidnost, bez novih ulaza.");
        return;
      }
    }
  }
  const auto [allowed, reason] = in_session(t);
  if (!allowed) {
    status("idle", reason);
    return;
  }

  const Value news = j_.get("news");
  std::vector<std::pair<std::string, std::string>> pairs;
  {
    const View v = view();
    const Value runtime = get_or(*v.root, "runtime", Value::object());
    const Value blocked = get_or(runtime, "blocked_symbols", Value::object());
    for (const auto& base_v : need(v.desk(), "symbols")) {
      const std::string base = py::str(base_v);
      const auto sym = mt_.resolve_symbol(base);
      // The keys are expected in upper case; a symbol configured as "xauusd" is blocked by
      // "XAUUSD".
      if (blocked.is_object() && blocked.contains(py::upper(base))) continue;
      if (sym && !sym->empty() && mt_.market_open(*sym)) pairs.emplace_back(base, *sym);
    }
  }
  if (pairs.empty()) {
    status("idle", "Tržišta su zatvorena.");
    return;
  }
  for (const auto& [base, sym] : pairs) {
    // Caught per symbol, so a failure in one leaves the others their attempt.
    try {
      try_enter(base, sym, t, news);
    } catch (const std::exception& e) {
      log().error("{} greška kod {}: {}", name_, base, e.what());
    }
  }
  // Read after the entries, so a position opened in this pass already suppresses the watching
  // text.
  if (mt_.positions().empty()) {
    const View v = view();
    std::string bases;
    for (std::size_t i = 0; i < pairs.size(); ++i) bases += (i ? ", " : "") + pairs[i].first;
    const Value idle = get(v.desk(), "idle_text", "Čekam signal.");
    status("idle", "Pratim " + bases + " (" + py::str(need(v.desk(), "strategy")) + ", " +
                       entry_tf_ + "). " + py::str(idle));
  }
}

// A failure while the start line is composed, such as missing `symbols`, ends the loop before its
// first pass. Later errors are logged and the loop goes on.
void RuleDesk::run_forever() {
  try {
    const View v = view();
    log().info("{} pokrenut: {} ({} na {})", name_, joined(need(v.desk(), "symbols"), ", "),
               py::str(need(v.desk(), "strategy")), entry_tf_);
  } catch (const std::exception& e) {
    log().error("{} petlja: {}", name_, e.what());
    return;
  } catch (...) {
    log().error("{} petlja: {}", name_, "nepoznata greška");
    return;
  }
  while (!stopped()) {
    try {
      mt_.ensure_connected();
      tick();
    } catch (const std::exception& e) {
      log().error("{} petlja: {}", name_, e.what());
    } catch (...) {
      log().error("{} petlja: {}", name_, "nepoznata greška");
    }
    double poll = 15.0;
    try {
      poll = py::to_float(get(view().desk(), "poll_seconds", 15));
    } catch (const std::exception& e) {
      log().error("{} petlja: {}", name_, e.what());
    }
    // Must precede the clamp, which would let NaN through to the integer conversion. Negative
    // values become 0, and infinity becomes 604800 s.
    if (std::isnan(poll)) poll = 15.0;
    poll = std::clamp(poll, 0.0, 7.0 * 86400.0);  // keeps the wait representable
    if (waits_for_stop(std::chrono::milliseconds(static_cast<std::int64_t>(poll * 1000.0)))) break;
  }
}

bool RuleDesk::waits_for_stop(std::chrono::milliseconds d) {
  std::unique_lock lock(stop_mu_);
  // The predicate is tested before sleeping, so a stop made during the pass ends the wait at once.
  return stop_cv_.wait_for(lock, d, [this] { return stop_; });
}

void RuleDesk::stop() {
  {
    std::lock_guard lock(stop_mu_);
    // Set under the mutex so that a waiter cannot miss the notification between testing the flag
    // and falling asleep. Nothing here clears it, so a stopped desk stays stopped.
    stop_ = true;
  }
  stop_cv_.notify_all();
}

bool RuleDesk::stopped() const {
  std::lock_guard lock(stop_mu_);
  return stop_;
}

}  // namespace brontix
