// The floor's construction, its start-up retry, thread start and supervision loop, and the news
// digest refresh.
#include "floor/floor.h"

#include <cmath>

#include "ai/desk.h"
#include "ai/grok_client.h"
#include "config/notify.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/py.h"
#include "core/thread.h"
#include "desk/desk.h"
#include "floor/floor_detail.h"
#include "journal/journal.h"
#include "risk/guardian.h"

namespace brontix {

using namespace std::chrono_literals;
using namespace floor_detail;

// A vector of pairs keeps the entries in this order, where a map would sort them by key.
const std::vector<std::pair<std::string, std::string>> INTRO = {
    {"scout", "Pratim vesti sa weba."},
    {"analyst", "Proveravam režim tržišta za svaki signal."},
    {"bull", "Spreman da branim kupovinu."},
    {"bear", "Spreman da branim prodaju."},
    {"trader", "Konačna reč o svakom signalu: odobri, pola uloga ili odbij."},
    {"risk", "Čuvam kapital. Pravila su u kodu."},
    {"exec", "Spreman za naloge na MT5."},
};

const std::vector<std::string> AGENT_NAMES = {"scout",  "analyst", "bull", "bear",
                                              "trader", "risk",    "exec", "mentor",
                                              "system", "scalper", "aggr", "nonstop"};
const std::vector<std::string> AGENT_STATES = {"idle", "working", "talking"};

// The decimals come from the power of ten: 0.01 has logarithm -2 and gives 2; 0.05 has about -1.3,
// rounded down to -2, and gives 2 as well. Steps of 1 or more need none, and zero or a negative
// step falls back to 2.
int volume_step_decimals(double step) {
  // Written as a negated comparison so that NaN, which compares false with everything, also ends
  // here and never reaches the logarithm.
  if (!(step < 1.0)) return 0;
  if (!(step > 0.0)) return 2;
  return std::max(0, static_cast<int>(-std::floor(std::log10(step))));
}

namespace floor_detail {

spdlog::logger& log() { return logger("bot"); }

std::string failure_answer(const std::exception& e) { return "greška: " + py::cut(e.what(), 100); }

// Joins whole lines while they fit in the limit, counted in characters. With "ab", "cd", "ef", the
// separator "; " and limit 9 the result is "ab; cd; …", exactly 9 long; with limit 10 all three
// fit.
std::string join_within(const std::vector<std::string>& lines, const std::string& sep,
                        std::size_t limit) {
  const std::size_t gap = py::len(sep);
  std::string out;
  std::size_t len = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t add = (i ? gap : 0) + py::len(lines[i]);
    // A line that is not the last must leave room for the separator and "…" that may follow it.
    const std::size_t room = i + 1 < lines.size() ? gap + 1 : 0;
    // If even the first line does not fit, it is cut to leave one character for "…". The limit
    // must be at least 1, since the subtraction is unsigned.
    if (len + add + room > limit) return i ? out + sep + "…" : py::cut(lines[0], limit - 1) + "…";
    out += (i ? sep : "") + lines[i];
    len += add;
  }
  return out;
}

// The prefix of n characters is cut first and its size in bytes is then skipped, so a multi-byte
// character is never split: "📊 " is two characters but five bytes.
std::string drop_chars(const std::string& s, std::size_t n) {
  return s.substr(py::cut(s, n).size());
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, because that matches everywhere.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) {
    s.replace(p, from.size(), to);
  }
  return s;
}

// A string is returned as it is, without the quotes it has in JSON.
std::string text_of(const Value& v) { return v.is_string() ? v.get<std::string>() : py::str(v); }

std::vector<std::string> texts(const Value& list) {
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (const Value& v : list) out.push_back(text_of(v));
  return out;
}

}  // namespace floor_detail

Floor::Floor(LiveConfig& cfg, MT5Client& mt, ai::Desk* ai, Journal& journal, FloorOptions options)
    : cfg_(cfg),
      mt_(mt),
      ai_(ai),
      j_(journal),
      clock_(options.clock ? *options.clock : SystemClock::instance()),
      settings_(options.settings),
      opt_(std::move(options)) {
  const auto root = cfg_.read();
  // Refuses a configuration without the risk section before any desk is read or the guardian is
  // built.
  if (!root->is_object() || !root->contains("risk")) throw KeyError("risk");
  const Value& desks = section(*root, "desks");
  // The set of desks is fixed here. Enabling another one in the configuration later has no effect
  // on this object, although desk_cfg() reads the values afresh.
  for (auto it = desks.begin(); it != desks.end(); ++it) {
    if (it.value().is_object() && flag(it.value(), "enabled", false))
      desk_keys_.push_back(it.key());
  }
  // Positions count as the floor's own by these numbers: the main one and that of each enabled
  // desk. A missing number stops the construction.
  magics_.insert(py::to_int(need(*root, "magic")));
  for (const auto& key : desk_keys_) magics_.insert(py::to_int(need(desks[key], "magic")));
  // Notices go out on their own thread: no close or pass of the floor waits for the chat.
  if (!opt_.notify) opt_.notify = [](const std::string& t) { notify::post(t); };
  // Has to come after the magics and the notify function are filled in, as both are passed on
  // here.
  guardian_ = std::make_unique<Guardian>(cfg_, mt_, j_, clock_, magics_, settings_, opt_.notify);
  // An empty snapshot instead of a null pointer lets readers such as daily_summary() call empty()
  // on it straight away.
  last_snap_.store(std::make_shared<const TerminalSnapshot>());
}

Floor::~Floor() {
  stop();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(desks_mu_);
    // The threads are moved out under the lock and joined without it. A thread that needs
    // desks_mu_ to finish would otherwise wait for the destructor while the destructor waits for
    // it.
    threads.swap(threads_);
  }
  for (auto& t : threads) {
    if (t.joinable()) t.join();
  }
}

void Floor::stop() {
  // The flag is set before the lock is taken. A desk that start_desks() is just adding is then
  // either found in the map here or sees the flag there.
  stop_.set();
  std::lock_guard lock(desks_mu_);
  for (auto& [key, desk] : desks_) desk->stop();
}

Value Floor::desk_cfg() const {
  const auto root = cfg_.read();
  const Value& desks = section(*root, "desks");
  Value out = Value::object();
  for (const auto& key : desk_keys_) {
    // A desk that was enabled at construction but has since gone from the configuration still gets
    // an entry, an empty one.
    out[key] = desks.contains(key) ? desks[key] : Value::object();
  }
  return out;
}

void Floor::send(const std::string& text) { opt_.notify(text); }

// True means that the floor should stop, and run_forever() returns on it. The wait on the stop
// flag ends early when stop() is called.
bool Floor::wait(std::chrono::milliseconds d) {
  if (opt_.wait) return opt_.wait(d);
  return stop_.wait_for(d);
}

std::string Floor::base_name(const std::string& broker_symbol) const {
  return mt_.base_for(broker_symbol).value_or(broker_symbol);
}

// Returns false only when the checks refuse to start, which run_forever() answers with another try
// after 30 s. Other exceptions pass on to the caller.
bool Floor::startup_attempt() {
  // A symbol list that was not loaded at first contact must not block trading until a restart.
  mt_.forget_missing();
  try {
    startup_checks();
    mt_.end_log_runs();  // the retries are over: their repeated lines get their counts
    return true;
  } catch (const StartupRefused& e) {
    const std::string text = e.what();
    // The retries would repeat the same refusal every 30 s, so it is reported only when its text
    // differs from the last one.
    if (text != last_refusal_) {
      log().error("{}", text);
      send("⚠️ " + text);
      j_.add_event("system", "warn", replace_all(text, "\n", " "));
      last_refusal_ = text;
    }
    return false;
  }
}

// Takes desks_mu_ itself, which is why start_desks() closes its own locked block before calling
// it.
void Floor::start_thread(const std::string& name, std::function<void()> body) {
  std::lock_guard lock(desks_mu_);
  threads_.push_back(spawn_thread(name, std::move(body)));
}

void Floor::begin_taking_commands() {
  // The start time is noted before the pass, which needs it to tell rows that waited for a floor
  // from rows queued while this one runs.
  commands_since_ = j_._now();
  takes_commands_ = true;
  command_pass();
}

void Floor::start_threads() {
  // The waiting rows are settled in this thread before the command loop and the desks start.
  begin_taking_commands();
  start_thread("snapshot", [this] { snapshot_loop(); });
  start_thread("commands", [this] { command_loop(); });
  try {
    // A failing check is only noted at debug level and does not keep the desks from starting;
    // main_pass() repeats it hourly.
    broker_check();
  } catch (const std::exception& e) {
    log().debug("broker_check: {}", e.what());
  }
  if (settings_) {
    if (opt_.hooks.telegram) {
      start_thread("telegram", [this] { opt_.hooks.telegram(*this); });
    } else {
      log().info("Telegram komande nisu ugrađene u ovu verziju – radim bez njih.");
    }
  }
  start_desks();
}

void Floor::start_desks() {
  for (const auto& key : desk_keys_) {
    const Value dc = desk_cfg()[key];
    const std::int64_t magic = py::to_int(need(dc, "magic"));
    // Each desk gets a client of its own, made with its own magic.
    std::unique_ptr<MT5Client> client =
        opt_.desk_client ? opt_.desk_client(magic) : std::make_unique<MT5Client>(magic, clock_);
    std::unique_ptr<RuleDesk> desk;
    if (opt_.make_desk) {
      desk = opt_.make_desk(cfg_, key, *client, j_);
    } else {
      DeskOptions o;
      o.clock = &clock_;
      o.ai = ai_;
      o.notify = opt_.notify;
      desk = std::make_unique<RuleDesk>(cfg_, key, *client, j_, std::move(o));
    }
    // The plain pointer stays valid when the owner is moved into the map, since the desk itself
    // does not move. The destructor joins the threads before the map is destroyed.
    RuleDesk* d = desk.get();
    {
      std::lock_guard lock(desks_mu_);
      desk_clients_.push_back(std::move(client));
      desks_[key] = std::move(desk);
      // If stop() ran before this desk was in the map, it could not reach it, so the desk is told
      // here.
      if (stopped()) d->stop();
    }
    start_thread("desk-" + key, [d] { d->run_forever(); });
    const std::string slot = dc.contains("slot") ? text_of(dc["slot"]) : "scalper";
    const std::string name = dc.contains("name") ? text_of(dc["name"]) : key;
    // The role falls back to the strategy's name, and to an empty text if neither is given.
    const std::string role = dc.contains("role")       ? text_of(dc["role"])
                             : dc.contains("strategy") ? text_of(dc["strategy"])
                                                       : "";
    j_.add_event(slot, "start", name + " je za stolom: " + role + ".");
  }
}

void Floor::run_forever() {
  // Phase 1: the start-up checks until they pass.
  while (!startup_attempt()) {
    if (wait(30s)) return;
  }
  if (stopped()) return;
  // Phase 2: the threads.
  start_threads();
  // Phase 3: supervision.
  double check_mark = clock_.wall();
  while (!stopped()) {
    try {
      // The handler for ExitRequest stands first, so that it ends the loop instead of being
      // logged. After another failure the next pass comes 90 s later, 30 s and then the usual 60
      // s.
      main_pass(check_mark);
    } catch (const ExitRequest&) {
      throw;
    } catch (const std::exception& e) {
      log().error("Neočekivana greška u petlji: {}", e.what());
      if (wait(30s)) return;
    }
    if (wait(60s)) return;
  }
}

void Floor::main_pass(double& check_mark) {
  mt_.ensure_connected();
  // The news step is guarded on its own, so a failing refresh never holds up the summary, the
  // spread check and the reports.
  try {
    news();
  } catch (const std::exception& e) {
    log().error("Neočekivana greška u petlji: {}", e.what());
  }
  daily_summary();
  if (clock_.wall() - check_mark >= 3600.0) {
    // The mark moves before the check runs, so a check that throws is tried again after an hour
    // and not in the next pass.
    check_mark = clock_.wall();
    broker_check();
  }
  if (opt_.hooks.maybe_run) {
    opt_.hooks.maybe_run(j_, cfg_, mt_, clock_.utc_now());
  } else if (!reports_missing_logged_) {
    reports_missing_logged_ = true;
    log().info("Zakazani izveštaji nisu ugrađeni u ovu verziju – radim bez njih.");
  }
}

namespace {

// The stored refresh time, or none when it cannot be read as an ISO time with an offset.
std::optional<UtcTime> read_news_ts(const Value& ts) {
  if (!ts.is_string()) return std::nullopt;
  const std::string s = ts.get<std::string>();
  // The two forms differ only in the fraction of a second. The offset is subtracted to get UTC:
  // 12:00+02:00 becomes 10:00.
  for (const char* fmt : {"%Y-%m-%dT%H:%M:%S.%f%z", "%Y-%m-%dT%H:%M:%S%z"}) {
    try {
      const py::Parsed p = py::strptime(s, fmt);
      if (!p.utcoffset) continue;
      return UtcTime{p.time - *p.utcoffset};
    } catch (const std::exception&) {
    }
  }
  return std::nullopt;
}

}  // namespace

// Returns the stored digest while it is younger than the configured hours, unless forced, and
// otherwise asks for a new one. A stored time that cannot be read counts as too old.
Value Floor::news(bool force) {
  if (!ai_) return j_.get("news", nullptr);
  const Value cached = j_.get("news", nullptr);
  const Value ts = j_.get("news_ts", nullptr);
  const double hours = py::to_float(need(section(*cfg_.read(), "grok"), "news_refresh_hours"));
  if (py::truthy(cached) && py::truthy(ts) && !force) {
    if (const auto stamp = read_news_ts(ts)) {
      const auto age = clock_.utc_now() - *stamp;
      // The age is compared in microseconds: 2 hours make 7.2e9.
      if (static_cast<double>(age.count()) < hours * 3600e6) return cached;
    }
  }
  try {
    const auto root = cfg_.read();
    const Value symbols =
        root->is_object() && root->contains("symbols") ? (*root)["symbols"] : Value::array();
    Value ans = ai_->news(symbols, py::strftime(clock_.utc_now(), "%Y-%m-%d %H:%M"));
    j_.set("news", ans);
    // Written only after a successful answer. A failed refresh returns the old digest, which may
    // be null, and leaves the time unchanged, so the next call tries again.
    j_.set("news_ts", py::isoformat(clock_.utc_now(), std::chrono::seconds{0}));
    std::string macro;
    if (ans.is_object() && ans.contains("macro_summary")) macro = text_of(ans["macro_summary"]);
    log().info("Vesti osvežene: {}", py::cut(macro, 200));
    return ans;
  } catch (const BudgetExceeded& e) {
    log().warn("{}", e.what());
    return cached;
  } catch (const std::exception& e) {
    log().warn("Izviđač vesti nije uspeo: {}", e.what());
    return cached;
  }
}

}  // namespace brontix
