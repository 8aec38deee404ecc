// Agent status, the event feed, decisions, AI costs and key-value entries.
#include <mutex>

#include "core/errors.h"
#include "core/json.h"
#include "core/py.h"
#include "journal/detail.h"
#include "journal/journal.h"

namespace brontix {
namespace {

// Counted in code points by clip(), not in bytes: 600 two-byte letters are kept whole and take
// 1200 bytes.
constexpr std::size_t kAgentTextMax = 600;
constexpr std::size_t kEventTextMax = 800;
// A distance in ids below the newest one, not a row count; gaps in the ids leave fewer rows.
constexpr int kEventIdsKept = 3000;

std::string json_keep_unicode(const Value& v) {
  py::DumpOptions opt;
  opt.ensure_ascii = false;
  return py::dumps(v, opt);
}

}  // namespace

// Relies on `agent` being unique, so a repeat call overwrites that agent's row. Each other column
// is replaced too, which means an empty `symbol` clears the one stored before.
void Journal::set_agent(const std::string& agent, const std::string& state, std::string_view text,
                        const std::string& symbol) {
  _exec(
      "INSERT INTO agent_status(agent,state,text,symbol,ts) VALUES(?,?,?,?,?) "
      "ON CONFLICT(agent) DO UPDATE SET state=excluded.state, text=excluded.text, "
      "symbol=excluded.symbol, ts=excluded.ts",
      {agent, state, journal_detail::clip(text, kAgentTextMax), symbol, _now()});
}

// Leaves `ts` alone, so it keeps telling when set_agent last wrote the row, not when the agent
// went idle.
void Journal::idle_all() { _exec("UPDATE agent_status SET state='idle'"); }

void Journal::add_event(const std::string& agent, const std::string& kind, std::string_view text,
                        const std::string& symbol) {
  // Held until the sync mode is restored, so no other thread can commit through this connection
  // while it is relaxed.
  std::lock_guard<std::recursive_mutex> hold(conn_.lock());
  SQLite::Database& db = conn_.db();
  // The feed is the one high-rate write: its commits skip the disk flush (write-ahead log with
  // synchronous NORMAL, safe from corruption; a power cut may lose the newest events), and the
  // next fully synced commit of any other write flushes them too.
  struct RelaxedSync {
    SQLite::Database& db;
    explicit RelaxedSync(SQLite::Database& d) : db(d) { db.exec("PRAGMA synchronous=NORMAL"); }
    // Destructors are noexcept by default, so an exception escaping here would end the program.
    ~RelaxedSync() {
      try {
        db.exec("PRAGMA synchronous=FULL");
      } catch (...) {
      }
    }
  } relaxed(db);
  WriteTransaction tx(db);
  insert_event(agent, kind, text, symbol);
  tx.commit();
}

std::int64_t Journal::add_command_with_event(const std::string& kind, std::int64_t ticket,
                                             double fraction,
                                             const std::optional<std::string>& payload,
                                             const std::string& agent,
                                             const std::string& event_kind, std::string_view text,
                                             const std::string& symbol) {
  std::lock_guard<std::recursive_mutex> hold(conn_.lock());
  // Command and event are stored together or not at all: if insert_event throws, the destructor
  // rolls the command back. Nothing called in between may start its own transaction, because
  // SQLite does not nest BEGIN.
  WriteTransaction tx(conn_.db());
  // Taken before the event is written; afterwards the connection's last insert rowid belongs to
  // the event.
  const std::int64_t id = add_command(kind, ticket, fraction, payload);
  insert_event(agent, event_kind, text, symbol);
  tx.commit();
  return id;
}

void Journal::adopt_trade_with_event(const TradeFields& t, const std::string& opened_at,
                                     const std::string& agent, const std::string& kind,
                                     std::string_view text, const std::string& symbol) {
  std::lock_guard<std::recursive_mutex> hold(conn_.lock());
  WriteTransaction tx(conn_.db());
  adopt_trade(t, opened_at);
  insert_event(agent, kind, text, symbol);
  tx.commit();
}

// Takes no lock and opens no transaction; callers hold both, so the insert and the trim commit as
// one.
void Journal::insert_event(const std::string& agent, const std::string& kind, std::string_view text,
                           const std::string& symbol) {
  SQLite::Database& db = conn_.db();
  SQLite::Statement insert(db, "INSERT INTO events(ts,agent,symbol,kind,text) VALUES(?,?,?,?,?)");
  // Values follow the column list, where symbol comes before kind, unlike the parameter order.
  // Both are strings, so a swap would compile unnoticed.
  SqlArgs{_now(), agent, symbol, kind, journal_detail::clip(text, kEventTextMax)}.bind(insert);
  insert.exec();
  // Runs after the insert, so MAX(id) is the new event. With ids 1 to 3002 the bound is 2: id 1
  // goes and 2 to 3002 stay, 3001 rows.
  SQLite::Statement trim(db, "DELETE FROM events WHERE id < (SELECT MAX(id) FROM events) - ?");
  trim.bind(1, kEventIdsKept);
  trim.exec();
}

void Journal::log_decision(const std::string& symbol, const Value& triggers, const Value& stages,
                           const std::string& risk_verdict, const std::string& final) {
  if (!stages.is_object() && !stages.is_null()) throw TypeError("stages must be a mapping");
  // A missing role and a null one both become SQL NULL. Keys other than the four roles asked for
  // below are ignored.
  auto stage = [&](const char* role) -> std::optional<std::string> {
    if (!stages.is_object()) return std::nullopt;
    auto it = stages.find(role);
    if (it == stages.end() || it->is_null()) return std::nullopt;
    return json_keep_unicode(*it);
  };
  // Encode everything before the insert, so a value without a JSON form writes nothing.
  std::optional<std::string> trig;
  if (!triggers.is_null()) trig = json_keep_unicode(triggers);
  auto analyst = stage("analyst");
  auto bull = stage("bull");
  auto bear = stage("bear");
  auto trader = stage("trader");
  _exec(
      "INSERT INTO "
      "decisions(ts,symbol,triggers,analyst,bull,bear,trader,risk_verdict,final_action) "
      "VALUES(?,?,?,?,?,?,?,?,?)",
      {_now(), symbol, trig, analyst, bull, bear, trader, risk_verdict, final});
}

void Journal::add_api_cost(const std::string& agent, double usd) {
  std::string ts = _now();
  std::string day = _today();
  _exec("INSERT INTO api_costs(ts,day,agent,usd) VALUES(?,?,?,?)", {ts, day, agent, usd});
}

double Journal::api_spent_today() {
  // An aggregate without GROUP BY yields one row even over an empty table, so `row` is
  // dereferenced unchecked. COALESCE turns the NULL sum of a day without costs into the integer 0,
  // hence the conversion to float.
  auto row = _one("SELECT COALESCE(SUM(usd),0) FROM api_costs WHERE day=?", {_today()});
  return py::to_float((*row)[0]);
}

Value Journal::get(const std::string& k, const Value& default_value) {
  auto row = _one("SELECT v FROM kv WHERE k=?", {k});
  // The default stands in for an absent key only; a stored JSON null is returned as null.
  if (!row) return default_value;
  const Value& text = (*row)[0];
  // Checked before get_ref below, which needs a string; a NULL or numeric `v` ends here as a
  // TypeError.
  if (!text.is_string()) {
    throw TypeError("the JSON object must be str, not " + std::string(text.type_name()));
  }
  return py::loads(text.get_ref<const std::string&>());
}

void Journal::set(const std::string& k, const Value& v) {
  _exec("INSERT INTO kv(k,v) VALUES(?,?) ON CONFLICT(k) DO UPDATE SET v=excluded.v",
        {k, json_keep_unicode(v)});
}

}  // namespace brontix
