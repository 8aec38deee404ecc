// The state document.
#include "dashboard/state.h"

#include <SQLiteCpp/Exception.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <map>
#include <set>

#include "config/i18n.h"
#include "config/keys.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/py.h"
#include "core/value_read.h"
#include "journal/journal.h"

namespace brontix {
namespace {

// Builds the JSON document the dashboard draws, from one read-only journal connection, the
// configuration and optional hooks. build_state reads in numbered steps and assembles the result
// at the end. The figures that scan whole tables pass through StateCache: a key of file identity
// and change counts is looked up first, and on a miss read_trade_figures and read_shadow_figures
// fill the figures, which are stored only if the second one finished. Database errors are absorbed
// in the AI review, command, plan, alert and shadow reads, leaving defaults or partial results;
// elsewhere they end the call. command_rows serves selected commands in the same columns.
const Value& empty_object() {
  static const Value v = Value::object();
  return v;
}

// The default applies when the key is absent or `m` is not an object. A stored null comes back as
// null, so callers that need a certain type still have to test for it.
Value get_or(const Value& m, const char* key, Value def) {
  if (!m.is_object()) return def;
  auto it = m.find(key);
  return it == m.end() ? def : *it;
}

// `m[key] or fallback` in the truth sense.
Value or_default(const Value& m, const char* key, Value fallback) {
  // An absent key is read as null and then fails the same truth test as a stored null, so both end
  // in the fallback.
  Value v = get_or(m, key, nullptr);
  return py::truthy(v) ? v : fallback;
}

// Logs once per process that a required key is missing and the document shows null.
void warn_missing_once(const char* key) {
  static std::mutex m;
  static std::set<std::string> said;
  std::lock_guard lock(m);
  // The insert reports true just for the first arrival of a key, and the lock covers test and
  // insert together, so two documents built at the same time cannot both log it.
  if (said.insert(key).second) {
    logger("tabla").warn("{} nije podešen – stanje ga prikazuje kao null", key);
  }
}

// A missing section ends like a missing key: null plus the log line. A key that is present with a
// null value is returned without logging. `full` is used for the message alone.
Value required(const Value& cfg, const char* sec, const char* key, const char* full) {
  const Value& s = section(cfg, sec);
  auto it = s.find(key);
  if (it == s.end()) {
    warn_missing_once(full);
    return nullptr;
  }
  return *it;
}

bool is_number(const Value& v) { return v.is_number() && !v.is_boolean(); }

// a - b for journal numbers: integer when both are integers.
Value minus(const Value& a, const Value& b) {
  // Keeps whole amounts whole in the JSON, where going through double would turn 5 - 3 into 2.0.
  // Both arguments must already be numbers; build_state checks that before it calls.
  if (a.is_number_integer() && b.is_number_integer()) {
    return a.get<std::int64_t>() - b.get<std::int64_t>();
  }
  return a.get<double>() - b.get<double>();
}

// gw / gl as a float, or null when gl is 0.
Value profit_factor(const Value& gw, const Value& gl) {
  // The queries negate losses, so `gl` is a sum of zero or more: winnings of 3.5 against losses of
  // 4.0 give 0.875. A value that is not a number counts as 0. The zero test keeps an infinite or
  // undefined quotient out of the document.
  const double l = is_number(gl) ? gl.get<double>() : 0.0;
  if (l == 0.0) return nullptr;
  return (is_number(gw) ? gw.get<double>() : 0.0) / l;
}

// The sums `gw` and `gl` serve only to compute the factor and are not passed on to the document.
Value trade_stats(const Row& r) {
  Value s = Value::object();
  s["trades"] = r["n"];
  s["pnl"] = r["pnl"];
  s["wins"] = r["wins"];
  s["pf"] = profit_factor(r["gw"], r["gl"]);
  return s;
}

std::string utc_stamp(UtcTime t, const char* format) {
  // Fractions of a second are cut off first, so the result has the whole-second form that the
  // queries compare as text with stored stamps.
  return py::strftime(std::chrono::floor<std::chrono::seconds>(t), format);
}

// COALESCE turns the NULL that SUM gives over no rows into 0. A closed trade with a NULL profit is
// counted in `n` but is neither a win nor part of `gw` or `gl`, because comparing NULL takes the
// ELSE branch. Profits of 1.5, 2, -4, NULL and 0 give n 5, wins 2, pnl -0.5, gw 3.5 and gl 4.
constexpr const char* kStats =
    "SELECT COUNT(*) n, COALESCE(SUM(profit),0) pnl, COALESCE(SUM(CASE WHEN profit>0 THEN 1 ELSE "
    "0 END),0) wins, COALESCE(SUM(CASE WHEN profit>0 THEN profit ELSE 0 END),0) gw, "
    "COALESCE(SUM(CASE WHEN profit<=0 THEN -profit ELSE 0 END),0) gl FROM trades WHERE "
    "status='closed'";
// GROUP BY yields no row for a desk without closed trades, so build_state has to supply zero
// figures for such a desk itself.
constexpr const char* kDeskStats =
    "SELECT desk, COUNT(*) n, COALESCE(SUM(profit),0) pnl, COALESCE(SUM(CASE WHEN profit>0 THEN "
    "1 ELSE 0 END),0) wins, COALESCE(SUM(CASE WHEN profit>0 THEN profit ELSE 0 END),0) gw, "
    "COALESCE(SUM(CASE WHEN profit<=0 THEN -profit ELSE 0 END),0) gl FROM trades WHERE "
    "status='closed' GROUP BY desk";

// Steps 9, 10.1 and 11: statistics and the AI review record.
void read_trade_figures(ReadOnlyJournal& db, StateCache::Figures& f) {
  // An aggregate without GROUP BY returns one row even over an empty table, so the result is used
  // without a test. The row is kept whole because the profit factor is computed from it at
  // assembly.
  f.stats_row = db._one(kStats)->to_value();
  f.desk_stats = Value::object();
  for (const Row& r : db._all(kDeskStats)) {
    const Value& desk = r["desk"];
    const std::string key = py::truthy(desk) ? py::str(desk) : "ai";
    f.desk_stats[key] = trade_stats(r);
  }
  Value ai = Value::object();
  // The defaults are set before the first query, so an error further down leaves a complete
  // record: values assigned before the error stay, the rest remain 0.
  ai["approved"] = 0;
  ai["vetoed"] = 0;
  ai["shadow_closed"] = 0;
  ai["shadow_pnl"] = 0.0;
  try {
    ai["approved"] = (*db._one("SELECT COUNT(*) FROM reviews WHERE verdict='approve'"))[0];
    ai["vetoed"] = (*db._one("SELECT COUNT(*) FROM reviews WHERE verdict='veto'"))[0];
    // Shadow trades with a NULL kind are counted as those of kind 'ai'.
    auto paper = db._one(
        "SELECT COUNT(*), COALESCE(SUM(profit),0) FROM shadow_trades WHERE status='closed' AND "
        "COALESCE(kind,'ai')='ai'");
    // Adds vetoed reviews whose ticket belongs to a closed trade. A review without a ticket drops
    // out of the join, since NULL equals nothing. One closed shadow at 2.5 and one such trade at
    // -4.0 give shadow_closed 2 and shadow_pnl -1.5.
    auto traded = db._one(
        "SELECT COUNT(*), COALESCE(SUM(t.profit),0) FROM reviews r JOIN trades t ON "
        "t.ticket=r.ticket WHERE r.verdict='veto' AND t.status='closed'");
    ai["shadow_closed"] = (*paper)[0].get<std::int64_t>() + (*traded)[0].get<std::int64_t>();
    ai["shadow_pnl"] = (*paper)[1].get<double>() + (*traded)[1].get<double>();
  } catch (const SQLite::Exception&) {
  }
  f.ai_review = std::move(ai);
}

// Steps 15.3 to 15.5; `tail_ok` false when a database error stopped them.
void read_shadow_figures(ReadOnlyJournal& db, StateCache::Figures& f) {
  // The outputs are reset before anything can fail, so an early error leaves null and empty
  // containers. `tail_ok` turns true only after the last query, and build_state stores nothing
  // without it.
  f.discipline = nullptr;
  f.shadow_watch = Value::object();
  f.heatmap = Value::array();
  f.tail_ok = false;
  try {
    // `delta` is the shadow's profit less the manual result, with a missing manual result taken as
    // 0: a profit of 3.0 against 1.0 gives 2.0.
    auto sums = db._one(
        "SELECT COUNT(*), COALESCE(SUM(profit - COALESCE(manual_pnl,0)),0), "
        "COALESCE(SUM(manual_pnl),0), COALESCE(SUM(profit),0) FROM shadow_trades WHERE "
        "kind='manual' AND status='closed'");
    auto open = db._one("SELECT COUNT(*) FROM shadow_trades WHERE kind='manual' AND status='open'");
    // Filled in a local and moved over at the end, so `discipline` is either null or complete.
    Value d = Value::object();
    d["manual_closed"] = (*sums)[0].get<std::int64_t>();
    d["delta"] = (*sums)[1].get<double>();
    d["manual_pnl"] = (*sums)[2].get<double>();
    d["bot_pnl"] = (*sums)[3].get<double>();
    d["open"] = (*open)[0].get<std::int64_t>();
    f.discipline = std::move(d);
    // Open and closed shadows are both counted in `n`. One whose profit is still NULL adds nothing
    // to the sum or the wins, so a single such open row shows trades 1, pnl 0.0, open 1 and wins
    // 0.
    for (const Row& r : db._all(
             "SELECT symbol, COUNT(*) n, COALESCE(SUM(profit),0) pnl, SUM(CASE WHEN "
             "status='open' THEN 1 ELSE 0 END) open_n, SUM(CASE WHEN profit>0 THEN 1 ELSE 0 END) "
             "wins FROM shadow_trades WHERE kind='watch' GROUP BY symbol")) {
      Value w = Value::object();
      w["trades"] = r["n"];
      w["pnl"] = r["pnl"].get<double>();
      w["open"] = r["open_n"];
      w["wins"] = r["wins"];
      f.shadow_watch[r["symbol"].is_string() ? r["symbol"].get<std::string>()
                                             : py::str(r["symbol"])] = std::move(w);
    }
    for (const HeatCell& c : db.heatmap()) f.heatmap.push_back(c.to_value());
    f.tail_ok = true;
  } catch (const SQLite::Exception&) {
  }
}

StateCache::Key cache_key(const std::string& path, ReadOnlyJournal& db) {
  StateCache::Key k;
  k.path = path;
  struct stat st {};
  // Device and inode tell a journal replaced under the same path from the former one, even if the
  // counts agree. If stat fails both stay 0 and the key rests on path and counts.
  if (::stat(path.c_str(), &st) == 0) {
    k.dev = st.st_dev;
    k.ino = st.st_ino;
  }
  k.counts = db.change_counts();
  return k;
}

// The decoded analyst/bull/bear/trader answer of a decisions row.
Value decision_record(const Row& r) {
  Value d = Value::object();
  d["ts"] = r["ts"];
  d["symbol"] = r["symbol"];
  d["final"] = r["final_action"];
  d["risk"] = r["risk_verdict"];
  // An analyst text that cannot be decoded becomes an empty object, while the other three answers
  // become null, so a reader can look up analyst fields without a null test.
  d["analyst"] = _j(r["analyst"], Value::object());
  d["bull"] = _j(r["bull"]);
  d["bear"] = _j(r["bear"]);
  d["trader"] = _j(r["trader"]);
  return d;
}

// The equity samples of the window, thinned to 240 evenly spaced points plus the newest.
Value thin_equity(std::vector<Row> rows) {
  Value out = Value::array();
  const std::size_t n = rows.size();
  // Columns are taken by position, so the query must select the time first and the equity second.
  auto point = [&](std::size_t i) { return Value::array({rows[i][0], rows[i][1]}); };
  if (n <= 240) {
    for (std::size_t i = 0; i < n; ++i) out.push_back(point(i));
    return out;
  }
  // Above 240 rows the step exceeds 1, so no index is picked twice, and the last pick lies below n
  // - 1, so the newest row added afterwards is not a duplicate. For n = 480 the step is 2: indices
  // 0, 2 and so on to 478, then 479, which makes 241 points.
  const double step = static_cast<double>(n) / 240.0;
  for (int i = 0; i < 240; ++i) {
    out.push_back(point(static_cast<std::size_t>(static_cast<double>(i) * step)));
  }
  out.push_back(point(n - 1));
  return out;
}

// The command rows as the page reads them: a pending row's payload is not shown as its answer.
constexpr std::string_view kCommandColumns =
    "SELECT id, ts, kind, ticket, fraction, status, done_at, CASE WHEN status='pending' "
    "AND kind IN ('settings','exit','lock','alert') THEN '' ELSE result END AS result "
    "FROM commands";

// The ticket of a snapshot position as a journal key, when it is a whole number.
std::optional<std::int64_t> ticket_of(const Value& v) {
  // Whole numbers pass directly; a float passes only if it has no fraction, so 11.0 becomes 11 and
  // 11.5 gives no ticket.
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // The bound lies just under the largest 64-bit signed integer, about 9.22e18, because casting
    // a float beyond that range is undefined. Infinity and NaN fail the first test.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18) {
      return static_cast<std::int64_t>(d);
    }
  }
  return std::nullopt;
}

}  // namespace

// On a hit the figures are copied out under the lock, so the caller's copy is unaffected by a
// later store. On a miss `out` is left untouched.
bool StateCache::find(const Key& k, Figures& out) const {
  std::lock_guard lock(m_);
  if (!have_ || !(key_ == k)) return false;
  out = figures_;
  return true;
}

// There is a single entry, and storing replaces it whatever its key was. Key and figures change
// under one lock, so a concurrent find cannot pair the new key with the old figures.
void StateCache::store(const Key& k, const Figures& f) {
  std::lock_guard lock(m_);
  key_ = k;
  figures_ = f;
  have_ = true;
}

Value build_state(const std::string& db_path, const Value& cfg, const DashboardHooks& hooks,
                  StateCache* cache) {
  ReadOnlyJournal db(db_path);  // step 1; closed when this call ends, on every path

  // Change counts first: figures read after them are at least as new as the counts.
  StateCache::Key key;
  StateCache::Figures figs;
  bool cached = false;
  if (cache) {
    key = cache_key(db_path, db);
    // With empty counts two keys would compare equal whatever had happened in the tables, so the
    // cache is then neither asked here nor filled below.
    cached = !key.counts.empty() && cache->find(key, figs);
  }

  // 2. key-value entries
  std::map<std::string, Value> kv;
  for (const Row& r : db._all("SELECT k, v FROM kv WHERE k IN ('snapshot','news','news_ts',"
                              "'lessons','autobacktest','weekly_report')")) {
    // Text that cannot be decoded becomes null here, so later steps treat a damaged entry like an
    // absent one.
    kv[r["k"].get<std::string>()] = _j(r["v"]);
  }
  auto kv_get = [&](const char* k) -> Value {
    auto it = kv.find(k);
    return it == kv.end() ? Value(nullptr) : it->second;
  };
  Value snap = kv_get("snapshot");
  // Later steps call contains() and index into the snapshot, so a missing or wrongly typed one
  // becomes an empty object.
  if (!snap.is_object()) snap = Value::object();

  // 3. today's start-of-day row
  const std::string today = utc_stamp(SystemClock::instance().utc_now(), "%Y-%m-%d");
  // Days are UTC dates held as text. The row may be missing, in which case the start equity is
  // taken from the account further down.
  auto day_row = db._one("SELECT start_equity FROM day_state WHERE day=?", {today});

  // 4. AI spending
  Value ai_today = (*db._one("SELECT COALESCE(SUM(usd),0) FROM api_costs WHERE day=?", {today}))[0];
  Value ai_total = (*db._one("SELECT COALESCE(SUM(usd),0) FROM api_costs"))[0];

  // 5. agents
  Value agents = Value::object();
  // The known agents go in first, which fixes their order and gives each an idle entry. Status
  // rows then overwrite those entries in place, and an agent not in the list is appended after
  // them.
  for (const char* name : AGENTS) {
    agents[name] = {{"state", "idle"}, {"text", ""}, {"symbol", ""}, {"ts", nullptr}};
  }
  for (const Row& r : db._all("SELECT * FROM agent_status")) {
    const Value& name = r["agent"];
    agents[name.is_string() ? name.get<std::string>() : py::str(name)] = {
        {"state", r["state"]}, {"text", r["text"]}, {"symbol", r["symbol"]}, {"ts", r["ts"]}};
  }

  // 6. event feed and the paper-trading panel
  Value events = Value::array();
  // The three question marks are bound to the three SOL_AGENTS entries by index, so a longer agent
  // list would need both extended. Those agents and the scan kinds are left to the panel below.
  for (const Row& r : db._all("SELECT * FROM events WHERE kind NOT IN ('scan_ok','scan_no') AND "
                              "agent NOT IN (?,?,?) ORDER BY id DESC LIMIT 80",
                              {SOL_AGENTS[0], SOL_AGENTS[1], SOL_AGENTS[2]})) {
    events.push_back(r.to_value());
  }
  Value sol = build_sol(db, cfg);

  // 7. decision and debate
  Value decision = nullptr, debate = nullptr;
  // Decision and debate are looked up separately and may come from different rows: a newer
  // decision without bull and bear texts leaves the debate on an older one.
  if (auto r = db._one("SELECT * FROM decisions WHERE analyst IS NOT NULL ORDER BY id DESC "
                       "LIMIT 1")) {
    decision = decision_record(*r);
  }
  if (auto r = db._one("SELECT ts, symbol, bull, bear FROM decisions WHERE bull IS NOT NULL AND "
                       "bear IS NOT NULL ORDER BY id DESC LIMIT 1")) {
    debate = {{"ts", (*r)["ts"]},
              {"symbol", (*r)["symbol"]},
              {"bull", _j((*r)["bull"])},
              {"bear", _j((*r)["bear"])}};
  }

  // 8. closed trades
  Value trades = Value::array();
  // The stamps are compared as text, which matches time order for year-first stamps; other text is
  // placed by its characters alone.
  for (const Row& r : db._all("SELECT ticket, symbol, side, volume, entry, exit_price, profit, "
                              "risk_usd, opened_at, closed_at, desk FROM trades WHERE "
                              "status='closed' ORDER BY closed_at DESC LIMIT 30")) {
    trades.push_back(r.to_value());
  }

  // 9, 10.1, 11 (kept while the tables are unchanged)
  if (!cached) read_trade_figures(db, figs);

  // 10.2 desk cards, 10.3 AI cost per desk
  const Value& desks_cfg = section(cfg, "desks");
  Value rule_desks = Value::object();
  Value ai_cost = Value::object();
  for (auto it = desks_cfg.begin(); it != desks_cfg.end(); ++it) {
    const std::string& dkey = it.key();
    // A desk entry that is not an object is treated as one without keys, so it still gets a card
    // built from defaults.
    const Value& d = it->is_object() ? *it : empty_object();
    const Value slot_v = get_or(d, "slot", "scalper");
    // A slot that is present but null is filed under the text "null"; only an absent slot becomes
    // "scalper".
    const std::string slot = slot_v.is_string() ? slot_v.get<std::string>()
                             : slot_v.is_null() ? "null"
                                                : py::str(slot_v);
    const bool enabled = py::truthy(get_or(d, "enabled", false));
    // Set before the `continue`, so a desk that loses its slot to another still gets its entry in
    // `desks`.
    ai_cost[dkey] = 0.0;
    auto have = rule_desks.find(slot);
    // Several desks may name one slot. A disabled desk does not displace an enabled card; in the
    // other cases the later desk replaces the earlier. With a enabled and b disabled the card
    // stays with a, and with c disabled and d enabled it goes to d.
    if (have != rule_desks.end() && py::truthy((*have)["enabled"]) && !enabled) continue;
    Value card = Value::object();
    card["key"] = dkey;
    // Presence decides here, not truth: a name or role stored as null is shown as null and does
    // not fall back.
    card["name"] = d.contains("name") ? d["name"] : Value(py::upper(dkey));
    card["role"] = d.contains("role")       ? d["role"]
                   : d.contains("strategy") ? d["strategy"]
                                            : Value("");
    card["enabled"] = enabled;
    card["strategy"] = get_or(d, "strategy", "");
    card["symbols"] = get_or(d, "symbols", Value::array());
    rule_desks[slot] = std::move(card);
  }
  // The whole AI spending is booked on the "ai" entry; the other configured desks keep 0.0.
  ai_cost["ai"] = ai_total;
  Value desks = Value::object();
  // The loop follows the configured desks plus "ai", so closed trades of a desk no longer
  // configured count in the overall statistics but have no entry here.
  for (auto it = ai_cost.begin(); it != ai_cost.end(); ++it) {
    auto st = figs.desk_stats.find(it.key());
    // `s` is a copy, so adding the cost does not alter the figures that may be stored in the cache
    // later.
    Value s = st != figs.desk_stats.end()
                  ? *st
                  : Value{{"trades", 0}, {"pnl", 0}, {"wins", 0}, {"pf", nullptr}};
    s["ai_cost"] = *it;
    desks[it.key()] = std::move(s);
  }

  // 12. equity curve of the last 7 days
  const std::string since = utc_stamp(
      SystemClock::instance().utc_now() - std::chrono::hours(24 * 7), "%Y-%m-%d %H:%M:%S");
  Value equity = thin_equity(
      db._all("SELECT ts, equity FROM equity_history WHERE ts>=? ORDER BY ts", {since}));

  // 13. positions with their journal fields. Open trades are few among many closed ones: the
  // likelihood hint keeps the planner on the status index even where table statistics say that
  // one status holds every row.
  std::map<std::int64_t, Row> open_rows;
  // Tickets are normalized through ticket_of on both sides, so a ticket of 11 in the journal
  // matches 11.0 in the snapshot. Rows without a whole-number ticket are skipped, since no
  // position could be matched to them.
  for (Row& r : db._all("SELECT ticket, risk_usd, confidence, reason, opened_at, sl initial_sl, "
                        "breakeven_done FROM trades WHERE likelihood(status='open', 0.0001)")) {
    if (auto t = ticket_of(r["ticket"])) open_rows.emplace(*t, std::move(r));
  }
  Value positions = Value::array();
  const Value snap_positions = or_default(snap, "positions", Value::array());
  std::set<std::int64_t> open_tickets;  // the tickets of the terminal picture's positions
  // The fallback array looks just like an account without positions, so the presence of the key is
  // tested as well. Without that test a journal with no snapshot would strip the actions from
  // alerts that name a ticket.
  const bool knows_positions =
      snap.is_object() && snap.contains("positions") && snap_positions.is_array();
  if (snap_positions.is_array()) {
    static const char* kJournalFields[] = {"risk_usd",  "confidence", "reason",
                                           "opened_at", "initial_sl", "breakeven_done"};
    for (const Value& p : snap_positions) {
      // An entry that is not an object still yields a position, holding only the journal fields as
      // null, so the list keeps its length.
      Value e = p.is_object() ? p : Value::object();
      // Points into `open_rows`, which is not changed after it is filled, so the pointer stays
      // valid through the loop body.
      const Row* row = nullptr;
      if (auto t = ticket_of(get_or(e, "ticket", nullptr))) {
        open_tickets.insert(*t);
        auto it = open_rows.find(*t);
        if (it != open_rows.end()) row = &it->second;
      }
      // The journal's value replaces a snapshot field of the same name, and without a matching
      // open trade it is replaced by null.
      for (const char* f : kJournalFields) e[f] = row ? (*row)[f] : Value(nullptr);
      positions.push_back(std::move(e));
    }
  }

  // 14. command queue
  Value commands = Value::array();
  try {
    for (const Row& r : db._all(std::string(kCommandColumns) + " ORDER BY id DESC LIMIT 12")) {
      commands.push_back(r.to_value());
    }
  } catch (const SQLite::Exception&) {
    // An error halfway through the rows discards those already added, so the list is never cut
    // short unnoticed.
    commands = Value::array();
  }

  // 15. plans, alerts and shadow statistics
  Value exit_plans = Value::object();
  Value alerts = Value::array();
  Value discipline = nullptr;
  Value shadow_watch = Value::object();
  Value heatmap = Value::array();
  // One error ends everything after it in this block, so the order matters: if the alerts table is
  // missing, the exit plans already read are kept, while alerts and shadow figures stay at the
  // defaults above.
  try {
    for (const Row& r : db._all("SELECT * FROM exit_plans WHERE status='active'")) {
      // JSON keys are text, so ticket 11 is filed under "11".
      exit_plans[py::str(r["ticket"])] = r.to_value();
    }
    for (const Row& r : db._all("SELECT id, ts, rule, ticket, symbol, text, actions, severity FROM "
                                "mentor_alerts WHERE status='active' ORDER BY id DESC LIMIT 6")) {
      Value a = r.to_value();
      a["actions"] = _j(a["actions"], Value::array());
      // An alert about a position that is no longer open offers nothing to do on it.
      const auto t = ticket_of(a["ticket"]);
      // Ticket 0 or no ticket means the alert is not tied to a position, so its actions stay.
      if (t && *t != 0 && knows_positions && !open_tickets.count(*t)) {
        a["actions"] = Value::array();
      }
      alerts.push_back(std::move(a));
    }
    if (!cached) read_shadow_figures(db, figs);
    // Copied and not moved, because the same figures may still go into the cache after this block.
    discipline = figs.discipline;
    shadow_watch = figs.shadow_watch;
    heatmap = figs.heatmap;
  } catch (const SQLite::Exception&) {
  }
  // Incomplete figures are not stored; otherwise they would be served until the counts move, even
  // after the error had passed.
  if (cache && !cached && !key.counts.empty() && figs.tail_ok) cache->store(key, figs);
  // 16. the connection closes when `db` goes out of scope.

  // 17. assemble
  const Value& runtime = section(cfg, "runtime");
  const Value& risk = section(cfg, "risk");
  const Value& mt5 = section(cfg, "mt5");
  Value account = or_default(snap, "account", Value::object());
  // Without a row for today the current equity serves as the start, which makes the day's result
  // 0. If the account has none either, the start is null.
  Value start_equity = day_row ? (*day_row)[0] : get_or(account, "equity", nullptr);
  Value equity_now = get_or(account, "equity", 0);
  if (!is_number(equity_now)) equity_now = 0;
  Value day_pnl = 0;
  // A start of null or 0 leaves the result at 0. An equity of 1012.5 against a start of 1000.0
  // gives 12.5.
  if (py::truthy(start_equity) && is_number(start_equity))
    day_pnl = minus(equity_now, start_equity);
  const std::int64_t closed_n = figs.stats_row["n"].get<std::int64_t>();

  Value news_digest = kv_get("news");
  if (!news_digest.is_object()) news_digest = Value::object();
  Value news_events = Value::array();
  Value hi = or_default(news_digest, "high_impact_events", Value::array());
  if (hi.is_array()) {
    for (std::size_t i = 0; i < hi.size() && i < 20; ++i) news_events.push_back(hi[i]);
  }

  Value holiday = nullptr;
  // The hook is optional, and calling an empty std::function throws, so it is tested first.
  // Holidays count as enabled unless the configuration says otherwise.
  if (py::truthy(get_or(risk, "holidays_enabled", true)) && hooks.holiday_name) {
    if (auto h = hooks.holiday_name(today)) holiday = *h;
  }
  Value ab = kv_get("autobacktest");
  Value wr = kv_get("weekly_report");

  // Keys keep the order of assignment, and a test compares that order, so a new key has to be
  // placed there as well.
  Value doc = Value::object();
  doc["brand"] = "brontix";
  doc["ui_version"] = 5;
  doc["server_time"] = py::isoformat(SystemClock::instance().utc_now(), std::chrono::seconds{0});
  doc["snapshot_ts"] = get_or(snap, "ts", nullptr);
  // Without a snapshot that says otherwise the account is shown as a demo.
  doc["demo"] = snap.contains("demo") ? py::truthy(snap["demo"]) : true;
  doc["account"] = account;
  doc["day"] = {{"start_equity", start_equity}, {"pnl", day_pnl}};
  doc["ai"] = {{"today", ai_today},
               {"total", ai_total},
               {"budget", required(cfg, "grok", "max_daily_api_usd", "grok.max_daily_api_usd")}};
  Value stats = Value::object();
  stats["trades"] = figs.stats_row["n"];
  stats["pnl"] = figs.stats_row["pnl"];
  stats["wins"] = figs.stats_row["wins"];
  stats["pf"] = profit_factor(figs.stats_row["gw"], figs.stats_row["gl"]);
  doc["stats"] = std::move(stats);
  doc["desks"] = std::move(desks);
  doc["rule_desks"] = std::move(rule_desks);
  doc["ai_review"] = figs.ai_review;
  // The AI team as the worker runs it: configured on, and not started without it (no key).
  doc["ai_enabled"] = ai_team_runs(cfg);
  // Why the AI team does not run although it is configured on (the service's refusal), else null.
  const auto why = ai_off_reason(cfg);
  doc["ai_off_reason"] = why ? Value(*why) : Value();
  Value lessons = kv_get("lessons");
  doc["lessons"] = py::truthy(lessons) ? lessons : Value::array();
  doc["prices"] = or_default(snap, "prices", Value::object());
  doc["positions"] = std::move(positions);
  doc["max_positions"] = required(cfg, "risk", "max_open_positions", "risk.max_open_positions");
  doc["next_cycle_ts"] = nullptr;
  doc["cycle_running"] = false;
  doc["agents"] = std::move(agents);
  doc["events"] = std::move(events);
  doc["decision"] = std::move(decision);
  doc["debate"] = std::move(debate);
  doc["trades"] = std::move(trades);
  doc["equity"] = std::move(equity);
  doc["news"] = {{"summary", get_or(news_digest, "macro_summary", nullptr)},
                 {"ts", kv_get("news_ts")},
                 {"events", std::move(news_events)}};
  doc["exit_plans"] = std::move(exit_plans);
  doc["alerts"] = std::move(alerts);
  doc["discipline"] = std::move(discipline);
  doc["shadow_watch"] = std::move(shadow_watch);
  doc["heatmap"] = std::move(heatmap);
  doc["watch"] = or_default(runtime, "watch", Value::object());
  // A closed trade counts as onboarding even when the flag was never set.
  doc["onboarded"] = py::truthy(get_or(runtime, "onboarded", false)) || closed_n > 0;
  doc["sol"] = std::move(sol);
  doc["mt5_enabled"] = py::truthy(get_or(mt5, "enabled", true));
  doc["commands"] = std::move(commands);
  doc["paused"] = py::truthy(get_or(runtime, "paused", false));
  doc["lang"] = lang();
  doc["runtime"] = {{"blocked_symbols", or_default(runtime, "blocked_symbols", Value::object())},
                    {"broker_report", or_default(runtime, "broker_report", Value::array())},
                    {"holiday", holiday},
                    {"autobacktest", ab},
                    {"weekly_report", wr}};
  doc["settings"] = hooks.settings_snapshot ? hooks.settings_snapshot() : Value(nullptr);
  return doc;
}

Value command_rows(const std::string& db_path, const std::vector<std::int64_t>& ids) {
  Value rows = Value::array();
  // Returns before the file is opened, so an empty request works without a journal and no empty IN
  // list is built.
  if (ids.empty()) return rows;
  ReadOnlyJournal db(db_path);
  std::string sql = std::string(kCommandColumns) + " WHERE id IN (";
  std::vector<SqlParam> args;
  // Adds one question mark per id and binds the values, so three ids give `(?,?,?` and the closing
  // bracket follows in the query.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    sql += i ? ",?" : "?";
    args.emplace_back(ids[i]);
  }
  // Rows come back by id and not in the order asked for, and an id given twice yields one row.
  for (const Row& r : db._all(sql + ") ORDER BY id", SqlArgs(std::move(args)))) {
    rows.push_back(r.to_value());
  }
  return rows;
}

}  // namespace brontix
