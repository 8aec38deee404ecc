// Opening the journal, its table layout and the statement functions.
#include <SQLiteCpp/Database.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/py.h"
#include "journal/journal.h"

namespace brontix {
namespace {

constexpr int kBusyTimeoutMs = 30000;
constexpr int kReadOnlyBusyTimeoutMs = 5000;

// Indexes for the reads the dashboard, the desks and the guardian repeat. They change no table;
// one whose columns a table lacks (an old file with a partly added layout) is left out.
struct IndexDef {
  const char* name;
  const char* table;
  std::vector<const char*> columns;
};

const std::vector<IndexDef>& index_defs() {
  static const std::vector<IndexDef> defs = {
      {"ix_trades_status_closed", "trades", {"status", "closed_at", "profit"}},
      {"ix_trades_desk_status", "trades", {"desk", "status", "closed_at"}},
      {"ix_trades_desk_opened", "trades", {"desk", "opened_at"}},
      {"ix_trades_status_desk", "trades", {"status", "desk", "profit"}},
      {"ix_shadow_status", "shadow_trades", {"status", "kind", "profit"}},
      {"ix_shadow_kind_status",
       "shadow_trades",
       {"kind", "status", "closed_at", "profit", "manual_pnl"}},
      {"ix_reviews_verdict", "reviews", {"verdict", "ticket"}},
      {"ix_commands_status", "commands", {"status"}},
      {"ix_exit_plans_status", "exit_plans", {"status"}},
      {"ix_alerts_status", "mentor_alerts", {"status"}},
      {"ix_alerts_rule", "mentor_alerts", {"rule", "ticket", "ts"}},
      {"ix_api_costs_day", "api_costs", {"day"}},
      {"ix_equity_balance", "equity_history", {"balance"}},
  };
  return defs;
}

std::set<std::string> column_set(SQLite::Database& db, const std::string& table) {
  std::set<std::string> names;
  SQLite::Statement q(db, "PRAGMA table_info(" + table + ")");
  while (q.executeStep()) names.insert(q.getColumn(1).getString());
  return names;
}

// Switches the file to the write-ahead log. SQLite answers "locked" at once, without its busy
// handler, while another connection is switching a new file at the same moment; that is retried
// for up to the busy time-out.
void set_wal(SQLite::Database& db) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (;;) {
    try {
      db.exec("PRAGMA journal_mode=WAL");
      return;
    } catch (const SQLite::Exception& e) {
      if (e.getErrorCode() != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) throw;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Change counts for readers that keep figures computed over whole tables: each trigger adds 1 to
// its table's count when a row is inserted or deleted, or when a column that such figures read is
// updated (an update of max_profit or breakeven_done alone leaves the count as it is).
constexpr const char* kChangeCounts = R"sql(
CREATE TABLE IF NOT EXISTS change_counts (tbl TEXT PRIMARY KEY, n INTEGER NOT NULL);
CREATE TRIGGER IF NOT EXISTS cc_trades_ins AFTER INSERT ON trades BEGIN INSERT INTO change_counts(tbl,n) VALUES('trades',1) ON CONFLICT(tbl) DO UPDATE SET n=n+1; END;
CREATE TRIGGER IF NOT EXISTS cc_trades_del AFTER DELETE ON trades BEGIN INSERT INTO change_counts(tbl,n) VALUES('trades',1) ON CONFLICT(tbl) DO UPDATE SET n=n+1; END;
CREATE TRIGGER IF NOT EXISTS cc_trades_upd AFTER UPDATE OF ticket, status, profit, closed_at, desk ON trades BEGIN INSERT INTO change_counts(tbl,n) VALUES('trades',1) ON CONFLICT(tbl) DO UPDATE SET n=n+1; END;
CREATE TRIGGER IF NOT EXISTS cc_shadow_ins AFTER INSERT ON shadow_trades BEGIN INSERT INTO change_counts(tbl,n) VALUES('shadow_trades',1) ON CONFLICT(tbl) DO UPDATE SET n=n+1; END;
CREATE TRIGGER IF NOT EXISTS cc_shadow_del AFTER DELETE ON shadow_trades BEGIN INSERT INTO change_counts(tbl,n) VALUES('shadow_trades',1) ON CONFLICT(tbl) DO UPDATE SET n=n+1; END;
CREATE TRIGGER IF NOT EXISTS cc_shadow_upd AFTER UPDATE OF symbol, status, profit, closed_at, kind, manual_pnl ON shadow_trades BEGIN INSERT INTO change_counts(tbl,n) VALUES('shadow_trades',1) ON CONFLICT(tbl) DO UPDATE SET n=n+1; END;
CREATE TRIGGER IF NOT EXISTS cc_reviews_ins AFTER INSERT ON reviews BEGIN INSERT INTO change_counts(tbl,n) VALUES('reviews',1) ON CONFLICT(tbl) DO UPDATE SET n=n+1; END;
CREATE TRIGGER IF NOT EXISTS cc_reviews_del AFTER DELETE ON reviews BEGIN INSERT INTO change_counts(tbl,n) VALUES('reviews',1) ON CONFLICT(tbl) DO UPDATE SET n=n+1; END;
CREATE TRIGGER IF NOT EXISTS cc_reviews_upd AFTER UPDATE OF verdict, ticket ON reviews BEGIN INSERT INTO change_counts(tbl,n) VALUES('reviews',1) ON CONFLICT(tbl) DO UPDATE SET n=n+1; END;
)sql";

std::string journal_stamp(UtcTime t, const char* format) {
  return py::strftime(std::chrono::floor<std::chrono::seconds>(t), format);
}

}  // namespace

const char* const Journal::SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS decisions (id INTEGER PRIMARY KEY AUTOINCREMENT, ts TEXT, symbol TEXT, triggers TEXT, analyst TEXT, bull TEXT, bear TEXT, trader TEXT, risk_verdict TEXT, final_action TEXT);
CREATE TABLE IF NOT EXISTS trades (ticket INTEGER PRIMARY KEY, symbol TEXT, side TEXT, volume REAL, entry REAL, sl REAL, tp REAL, risk_usd REAL, confidence REAL, reason TEXT, opened_at TEXT, closed_at TEXT, exit_price REAL, profit REAL, status TEXT DEFAULT 'open', breakeven_done INTEGER DEFAULT 0);
CREATE TABLE IF NOT EXISTS api_costs (id INTEGER PRIMARY KEY AUTOINCREMENT, ts TEXT, day TEXT, agent TEXT, usd REAL);
CREATE TABLE IF NOT EXISTS day_state (day TEXT PRIMARY KEY, start_equity REAL);
CREATE TABLE IF NOT EXISTS kv (k TEXT PRIMARY KEY, v TEXT);
CREATE TABLE IF NOT EXISTS agent_status (agent TEXT PRIMARY KEY, state TEXT, text TEXT, symbol TEXT, ts TEXT);
CREATE TABLE IF NOT EXISTS events (id INTEGER PRIMARY KEY AUTOINCREMENT, ts TEXT, agent TEXT, symbol TEXT, kind TEXT, text TEXT);
CREATE TABLE IF NOT EXISTS equity_history (ts TEXT PRIMARY KEY, balance REAL, equity REAL);
CREATE TABLE IF NOT EXISTS shadow_trades (id INTEGER PRIMARY KEY AUTOINCREMENT, desk TEXT, symbol TEXT, side TEXT, volume REAL, entry REAL, sl REAL, tp REAL, risk_usd REAL, max_hold_min INTEGER, reason TEXT, opened_at TEXT, closed_at TEXT, exit_price REAL, profit REAL, status TEXT DEFAULT 'open');
CREATE TABLE IF NOT EXISTS commands (id INTEGER PRIMARY KEY AUTOINCREMENT, ts TEXT, kind TEXT, ticket INTEGER, fraction REAL, status TEXT DEFAULT 'pending', result TEXT, done_at TEXT);
CREATE TABLE IF NOT EXISTS reviews (id INTEGER PRIMARY KEY AUTOINCREMENT, ts TEXT, desk TEXT, symbol TEXT, side TEXT, verdict TEXT, confidence REAL, reason TEXT, ticket INTEGER, shadow_id INTEGER);
CREATE TABLE IF NOT EXISTS exit_plans (ticket INTEGER PRIMARY KEY, target_usd REAL, min_usd REAL, step_usd REAL, locked_usd REAL, created_at TEXT, status TEXT DEFAULT 'active', note TEXT, on_usd REAL);
CREATE TABLE IF NOT EXISTS mentor_alerts (id INTEGER PRIMARY KEY AUTOINCREMENT, ts TEXT, rule TEXT, ticket INTEGER, symbol TEXT, text TEXT, actions TEXT, severity TEXT, status TEXT DEFAULT 'active', done_at TEXT);
)sql";

namespace {

// Takes the group and other access bits off an existing file.
void tighten(const std::string& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
    ::chmod(file.c_str(), st.st_mode & 07700);
  }
}

// Creates the folder, and the file for its owner only: pending commands may carry the bot token.
// SQLite gives the -wal and -shm files it creates the mode of the database file; existing ones
// are tightened too, by path. An existing file is never opened here: closing any descriptor of
// it would drop the locks SQLite holds on it for the connections of this process, and another
// program would then take the file for unused and remove its write-ahead log. Only a file that
// this call itself creates (O_EXCL, so no connection can be open on it) is opened and closed.
// A failure here is left for SQLite's open to report.
std::string prepared_path(const std::string& path) {
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (!folder.empty()) std::filesystem::create_directories(folder);
  if (path.empty() || path == ":memory:") return path;
  const std::string file = path.rfind("file:", 0) == 0 ? "./" + path : path;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  for (const char* suffix : {"", "-wal", "-shm"}) tighten(file + suffix);
  return path;
}

}  // namespace

Journal::Journal(std::string path, const Clock& clock)
    : path_(std::move(path)),
      clock_(clock),
      conn_(prepared_path(path_),
            SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX, kBusyTimeoutMs) {
  open_layout();
}

void Journal::open_layout() {
  std::lock_guard<std::recursive_mutex> hold(conn_.lock());
  SQLite::Database& db = conn_.db();
  set_wal(db);
  db.exec("PRAGMA synchronous=FULL");
  // One transaction, so two objects opening a new file at once cannot both add a column.
  WriteTransaction tx(db);
  db.exec(SCHEMA);
  const auto trades = column_set(db, "trades");
  if (!trades.count("desk")) db.exec("ALTER TABLE trades ADD COLUMN desk TEXT DEFAULT 'ai'");
  if (!trades.count("max_profit")) {
    db.exec("ALTER TABLE trades ADD COLUMN max_profit REAL DEFAULT 0");
  }
  if (!trades.count("closed_by")) db.exec("ALTER TABLE trades ADD COLUMN closed_by TEXT");
  if (!column_set(db, "exit_plans").count("on_usd")) {
    db.exec("ALTER TABLE exit_plans ADD COLUMN on_usd REAL");
  }
  for (const char* column : {"taken", "origin", "sent_at"}) {
    if (!column_set(db, "commands").count(column)) {
      db.exec(std::string("ALTER TABLE commands ADD COLUMN ") + column + " TEXT");
    }
  }
  if (!column_set(db, "shadow_trades").count("kind")) {
    db.exec("ALTER TABLE shadow_trades ADD COLUMN kind TEXT DEFAULT 'ai'");
    db.exec("ALTER TABLE shadow_trades ADD COLUMN src_ticket INTEGER");
    db.exec("ALTER TABLE shadow_trades ADD COLUMN manual_pnl REAL");
  }
  for (const IndexDef& ix : index_defs()) {
    const auto have = column_set(db, ix.table);
    std::string cols;
    bool complete = true;
    for (const char* c : ix.columns) {
      complete = complete && have.count(c) > 0;
      cols += (cols.empty() ? "" : ", ") + std::string(c);
    }
    if (complete) {
      db.exec(std::string("CREATE INDEX IF NOT EXISTS ") + ix.name + " ON " + ix.table + "(" +
              cols + ")");
    }
  }
  db.exec(kChangeCounts);
  tx.commit();
}

ExecResult Journal::_exec(std::string_view sql, const SqlArgs& args) {
  return conn_.exec(sql, args);
}

std::optional<Row> Journal::_one(std::string_view sql, const SqlArgs& args) {
  return conn_.one(sql, args);
}

std::vector<Row> Journal::_all(std::string_view sql, const SqlArgs& args) {
  return conn_.all(sql, args);
}

std::string Journal::_now() const { return journal_stamp(clock_.utc_now(), "%Y-%m-%d %H:%M:%S"); }

std::string Journal::_today() const { return journal_stamp(clock_.utc_now(), "%Y-%m-%d"); }

ReadOnlyJournal::ReadOnlyJournal(const std::string& path)
    : conn_(path, SQLite::OPEN_READONLY | SQLite::OPEN_NOMUTEX, kReadOnlyBusyTimeoutMs) {}

std::optional<Row> ReadOnlyJournal::_one(std::string_view sql, const SqlArgs& args) {
  return conn_.one(sql, args);
}

std::vector<Row> ReadOnlyJournal::_all(std::string_view sql, const SqlArgs& args) {
  return conn_.all(sql, args);
}

std::vector<HeatCell> ReadOnlyJournal::heatmap() { return heatmap_of(conn_); }

std::vector<std::pair<std::string, std::int64_t>> ReadOnlyJournal::change_counts() {
  std::vector<std::pair<std::string, std::int64_t>> out;
  if (!conn_.one("SELECT 1 FROM sqlite_master WHERE type='table' AND name='change_counts'")) {
    return out;
  }
  for (const Row& r : conn_.all("SELECT tbl, n FROM change_counts ORDER BY tbl")) {
    out.emplace_back(r[0].get<std::string>(), r[1].get<std::int64_t>());
  }
  return out;
}

Value Discipline::to_value() const {
  Value v = Value::object();
  v["manual_closed"] = manual_closed;
  v["delta"] = delta;
  v["manual_pnl"] = manual_pnl;
  v["bot_pnl"] = bot_pnl;
  v["open"] = open;
  return v;
}

Value HeatCell::to_value() const {
  Value v = Value::object();
  v["wd"] = wd;
  v["h"] = h;
  v["n"] = n;
  v["pnl"] = pnl;
  v["wins"] = wins;
  return v;
}

Value ReviewStats::to_value() const {
  Value v = Value::object();
  v["approved"] = approved;
  v["vetoed"] = vetoed;
  v["shadow_closed"] = shadow_closed;
  v["shadow_pnl"] = shadow_pnl;
  return v;
}

}  // namespace brontix
