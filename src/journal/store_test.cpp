/*
 * Checks the journal database from the outside: its schema and settings, the upgrade of older
 * files, path and file mode handling, statement binding, time and text rules, and use by several
 * threads or connections. The tests run on the JournalTest fixture, whose constructor has already
 * opened j on a new file, with the clock at 2024-03-04 10:00:00, before a test body starts.
 * Results are read back through a separate raw connection, through a read-only journal, or through
 * scalar(), which asks j's own connection. The new-file test and the upgrade tests share one table
 * of expected columns, so a schema change has to be made there as well.
 */
#include <SQLiteCpp/Database.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "core/errors.h"
#include "journal/test_support.h"

namespace brontix {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// "name TYPE default pk" for every column of `table`, in order.
std::vector<std::string> layout(SQLite::Database& db, const std::string& table) {
  std::vector<std::string> cols;
  SQLite::Statement q(db, "PRAGMA table_info(" + table + ")");
  while (q.executeStep()) {
    std::string c = q.getColumn(1).getString() + " " + q.getColumn(2).getString();
    // A column without a default gives NULL here, which is different from a default of 0 or an
    // empty text.
    if (!q.getColumn(4).isNull()) c += " =" + q.getColumn(4).getString();
    if (q.getColumn(5).getInt()) c += " pk";
    cols.push_back(c);
  }
  return cols;
}

// Order matters inside each list: ALTER TABLE ADD COLUMN can only append, so columns added by an
// upgrade have to stand last for new and upgraded files to agree. change_counts has no entry, so
// only its presence is tested, not its columns.
const std::map<std::string, std::vector<std::string>>& expected_layout() {
  static const std::map<std::string, std::vector<std::string>> tables = {
      {"decisions",
       {"id INTEGER pk", "ts TEXT", "symbol TEXT", "triggers TEXT", "analyst TEXT", "bull TEXT",
        "bear TEXT", "trader TEXT", "risk_verdict TEXT", "final_action TEXT"}},
      {"trades",
       {"ticket INTEGER pk", "symbol TEXT", "side TEXT", "volume REAL", "entry REAL", "sl REAL",
        "tp REAL", "risk_usd REAL", "confidence REAL", "reason TEXT", "opened_at TEXT",
        "closed_at TEXT", "exit_price REAL", "profit REAL", "status TEXT ='open'",
        "breakeven_done INTEGER =0", "desk TEXT ='ai'", "max_profit REAL =0", "closed_by TEXT"}},
      {"api_costs", {"id INTEGER pk", "ts TEXT", "day TEXT", "agent TEXT", "usd REAL"}},
      {"day_state", {"day TEXT pk", "start_equity REAL"}},
      {"kv", {"k TEXT pk", "v TEXT"}},
      {"agent_status", {"agent TEXT pk", "state TEXT", "text TEXT", "symbol TEXT", "ts TEXT"}},
      {"events",
       {"id INTEGER pk", "ts TEXT", "agent TEXT", "symbol TEXT", "kind TEXT", "text TEXT"}},
      {"equity_history", {"ts TEXT pk", "balance REAL", "equity REAL"}},
      {"shadow_trades",
       {"id INTEGER pk", "desk TEXT", "symbol TEXT", "side TEXT", "volume REAL", "entry REAL",
        "sl REAL", "tp REAL", "risk_usd REAL", "max_hold_min INTEGER", "reason TEXT",
        "opened_at TEXT", "closed_at TEXT", "exit_price REAL", "profit REAL", "status TEXT ='open'",
        "kind TEXT ='ai'", "src_ticket INTEGER", "manual_pnl REAL"}},
      {"commands",
       {"id INTEGER pk", "ts TEXT", "kind TEXT", "ticket INTEGER", "fraction REAL",
        "status TEXT ='pending'", "result TEXT", "done_at TEXT", "taken TEXT", "origin TEXT",
        "sent_at TEXT"}},
      {"reviews",
       {"id INTEGER pk", "ts TEXT", "desk TEXT", "symbol TEXT", "side TEXT", "verdict TEXT",
        "confidence REAL", "reason TEXT", "ticket INTEGER", "shadow_id INTEGER"}},
      {"exit_plans",
       {"ticket INTEGER pk", "target_usd REAL", "min_usd REAL", "step_usd REAL", "locked_usd REAL",
        "created_at TEXT", "status TEXT ='active'", "note TEXT", "on_usd REAL"}},
      {"mentor_alerts",
       {"id INTEGER pk", "ts TEXT", "rule TEXT", "ticket INTEGER", "symbol TEXT", "text TEXT",
        "actions TEXT", "severity TEXT", "status TEXT ='active'", "done_at TEXT"}},
  };
  return tables;
}

// Rowid order in sqlite_master is the order of creation. The filter drops SQLite's own tables,
// such as sqlite_sequence, which appears as soon as a table uses AUTOINCREMENT.
std::vector<std::string> table_names(SQLite::Database& db) {
  std::vector<std::string> names;
  SQLite::Statement q(db,
                      "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE "
                      "'sqlite_%' ORDER BY rowid");
  while (q.executeStep()) names.push_back(q.getColumn(0).getString());
  return names;
}

// Joins the whole schema into one text, so that two states can be compared with a single string
// test. Sorting by name keeps the text independent of the order of creation.
std::string master_sql(SQLite::Database& db) {
  std::string all;
  SQLite::Statement q(db, "SELECT type, name, sql FROM sqlite_master ORDER BY name");
  while (q.executeStep()) all += q.getColumn(0).getString() + q.getColumn(2).getString() + "\n";
  return all;
}

TEST_F(JournalTest, NewFileGetsItsTablesInOrderWithTheirExactColumns) {
  SQLite::Database db(file(), SQLite::OPEN_READONLY);
  EXPECT_THAT(table_names(db),
              ElementsAre("decisions", "trades", "api_costs", "day_state", "kv", "agent_status",
                          "events", "equity_history", "shadow_trades", "commands", "reviews",
                          "exit_plans", "mentor_alerts", "change_counts"));
  // Naming the table in the failure message matters here, since all tables are compared in one
  // loop.
  for (const auto& [table, columns] : expected_layout()) {
    EXPECT_THAT(layout(db, table), ElementsAreArray(columns)) << table;
  }
  // busy_timeout, secure_delete and synchronous belong to a connection, not to the file. They have
  // to be asked through j's connection, as scalar() does; the raw db above would only report its
  // own values.
  EXPECT_EQ(scalar("PRAGMA journal_mode").get<std::string>(), "wal");
  EXPECT_EQ(scalar("PRAGMA busy_timeout").get<std::int64_t>(), 30000);
  EXPECT_EQ(scalar("PRAGMA secure_delete").get<std::int64_t>(), 1);
  // Writes are fully synced; the event feed relaxes that for its own commit only.
  EXPECT_EQ(scalar("PRAGMA synchronous").get<std::int64_t>(), 2);
  j->add_event("system", "start", "x");
  // Asked again after the event, to show that the relaxed setting does not leak into the writes
  // that follow.
  EXPECT_EQ(scalar("PRAGMA synchronous").get<std::int64_t>(), 2);
  EXPECT_EQ(j->path(), file());
}

// Builds a file with four tables in an older shape, each holding one row, and lets Journal upgrade
// it. Missing at the start are desk, max_profit and closed_by in trades, on_usd in exit_plans,
// three columns in shadow_trades and three in commands.
TEST_F(JournalTest, OldFileGetsExactlyTheMissingColumnsAndOldRowsReadTheirDefaults) {
  const std::string old = (dir / "old.db").string();
  {
    // The inner block closes this connection before Journal opens the file, so the upgrade does
    // not meet a second user of it.
    SQLite::Database db(old, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(
        "CREATE TABLE trades (ticket INTEGER PRIMARY KEY, symbol TEXT, side TEXT, volume REAL, "
        "entry REAL, sl REAL, tp REAL, risk_usd REAL, confidence REAL, reason TEXT, opened_at "
        "TEXT, closed_at TEXT, exit_price REAL, profit REAL, status TEXT DEFAULT 'open', "
        "breakeven_done INTEGER DEFAULT 0);"
        "CREATE TABLE exit_plans (ticket INTEGER PRIMARY KEY, target_usd REAL, min_usd REAL, "
        "step_usd REAL, locked_usd REAL, created_at TEXT, status TEXT DEFAULT 'active', note "
        "TEXT);"
        "CREATE TABLE shadow_trades (id INTEGER PRIMARY KEY AUTOINCREMENT, desk TEXT, symbol "
        "TEXT, side TEXT, volume REAL, entry REAL, sl REAL, tp REAL, risk_usd REAL, max_hold_min "
        "INTEGER, reason TEXT, opened_at TEXT, closed_at TEXT, exit_price REAL, profit REAL, "
        "status TEXT DEFAULT 'open');"
        "CREATE TABLE commands (id INTEGER PRIMARY KEY AUTOINCREMENT, ts TEXT, kind TEXT, "
        "ticket INTEGER, fraction REAL, status TEXT DEFAULT 'pending', result TEXT, done_at "
        "TEXT);"
        "INSERT INTO commands(ts, kind) VALUES ('2024-03-04 09:59:59', 'closeall');"
        "INSERT INTO trades(ticket, symbol) VALUES (7, 'XAUUSD');"
        "INSERT INTO exit_plans(ticket, locked_usd) VALUES (7, 40.0);"
        "INSERT INTO shadow_trades(desk) VALUES ('d1');");
  }
  Journal journal(old, clock);
  SQLite::Database db(old, SQLite::OPEN_READONLY);
  for (const char* table : {"trades", "exit_plans", "shadow_trades", "commands"}) {
    EXPECT_THAT(layout(db, table), ElementsAreArray(expected_layout().at(table))) << table;
  }
  // Row 7 was inserted before these columns existed. SQLite lets old rows read the default of an
  // added column, so desk gives "ai" and max_profit 0, while closed_by has no default and reads as
  // NULL.
  auto t = journal.trade(7);
  ASSERT_TRUE(t);
  EXPECT_EQ((*t)["desk"], "ai");
  EXPECT_EQ((*t)["max_profit"], 0.0);
  EXPECT_TRUE((*t)["closed_by"].is_null());
  auto s = journal._one("SELECT kind, src_ticket, manual_pnl FROM shadow_trades");
  EXPECT_EQ((*s)["kind"], "ai");
  EXPECT_TRUE((*s)["src_ticket"].is_null());
  EXPECT_TRUE(journal._one("SELECT on_usd FROM exit_plans WHERE ticket=7")->at(0).is_null());
  const auto pending = journal.pending_commands();  // a row queued before: not taken
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_TRUE(pending[0]["taken"].is_null());
}

// Here trades already has desk but lacks max_profit and closed_by, and these two must still be
// added. One column being present must therefore not stop the check for the others in that table.
TEST_F(JournalTest, PartlyMigratedFileGetsOnlyWhatItsTestsAskFor) {
  const std::string old = (dir / "partly.db").string();
  {
    SQLite::Database db(old, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(
        "CREATE TABLE trades (ticket INTEGER PRIMARY KEY, symbol TEXT, side TEXT, volume REAL, "
        "entry REAL, sl REAL, tp REAL, risk_usd REAL, confidence REAL, reason TEXT, opened_at "
        "TEXT, closed_at TEXT, exit_price REAL, profit REAL, status TEXT DEFAULT 'open', "
        "breakeven_done INTEGER DEFAULT 0, desk TEXT DEFAULT 'ai');"
        "CREATE TABLE shadow_trades (id INTEGER PRIMARY KEY AUTOINCREMENT, desk TEXT, symbol "
        "TEXT, side TEXT, volume REAL, entry REAL, sl REAL, tp REAL, risk_usd REAL, max_hold_min "
        "INTEGER, reason TEXT, opened_at TEXT, closed_at TEXT, exit_price REAL, profit REAL, "
        "status TEXT DEFAULT 'open', kind TEXT DEFAULT 'ai');");
  }
  Journal journal(old, clock);
  SQLite::Database db(old, SQLite::OPEN_READONLY);
  EXPECT_THAT(layout(db, "trades"), ElementsAreArray(expected_layout().at("trades")));
  // kind is present, so neither src_ticket nor manual_pnl is added.
  auto shadow = layout(db, "shadow_trades");
  // The 16 older columns plus kind make 17, whereas a full table has 19.
  EXPECT_EQ(shadow.size(), 17u);
  EXPECT_EQ(shadow.back(), "kind TEXT ='ai'");
}

// The schema text is taken while j is open, then a second Journal opens the same file. Both
// objects write afterwards, so the final count of 3 also shows that opening the second one left
// the first one usable.
TEST_F(JournalTest, ReopeningAnUpToDateFileChangesNothingAlsoWhileTheFirstIsInUse) {
  j->add_event("system", "start", "x");
  std::string before;
  {
    SQLite::Database db(file(), SQLite::OPEN_READONLY);
    before = master_sql(db);
  }
  Journal second(file(), clock);
  second.add_event("system", "start", "y");
  j->add_event("system", "start", "z");
  SQLite::Database db(file(), SQLite::OPEN_READONLY);
  EXPECT_EQ(master_sql(db), before);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM events"), 3);
}

// Each path is opened for writing and then read-only, because both ways have to treat the name
// literally. The first path also needs two folders, "a" and "b c", that do not exist yet.
TEST_F(JournalTest, FolderIsCreatedAndOddCharactersInThePathAreNotReadAsAUri) {
  // Run from inside the temporary folder so a relative "file:" name stays there.
  struct Cwd {
    std::filesystem::path saved = std::filesystem::current_path();
    // Restoring in a destructor also covers an exception in the test body, and it happens before
    // the fixture's folder object is destroyed.
    ~Cwd() { std::filesystem::current_path(saved); }
  } cwd;
  std::filesystem::current_path(dir.path());
  for (std::string path : {(dir / "a/b c/j?mode=ro#x%20.db").string(), std::string("file:j.db")}) {
    Journal w(path, clock);
    w.set("k", 1);
    // Tests for the literal name: taken as a URI, "file:j.db" would create a file called j.db and
    // this check would fail.
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
    ReadOnlyJournal r(path);
    EXPECT_EQ(r._one("SELECT v FROM kv WHERE k='k'")->at(0), "1") << path;
  }
}

// Pending commands can carry the bot token: no other account may read the journal.
TEST_F(JournalTest, FileAndItsCompanionsAreForTheOwnerOnly) {
  // Returns the permission bits alone, since st_mode also holds the file type.
  auto mode = [](const std::string& file) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
    return st.st_mode & 0777;
  };
  j->add_command("settings", 0, 1.0, R"({"fields": {"telegram_token": "123456789:AAHsecret"}})");
  // The -wal and -shm files exist only while a connection has the database open, so they are
  // checked after a write and before j is released.
  for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_EQ(mode(file() + suffix), 0600u) << suffix;

  // j has to be closed before the mode is loosened, so that the next open meets an existing file
  // with mode 0644 and has to tighten it. SQLite gives new companion files the mode of the
  // database file.
  j.reset();
  ::chmod(file().c_str(), 0644);
  j = std::make_unique<Journal>(file(), clock);
  j->set("k", 1);
  for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_EQ(mode(file() + suffix), 0600u) << suffix;
}

// Covers both ways of passing arguments, by position and by name, and the results for no row: _one
// gives an empty optional and _all an empty list.
TEST_F(JournalTest, StatementFunctionsBindAndReturnRows) {
  EXPECT_FALSE(j->_one("SELECT * FROM kv WHERE k=?", {"none"}).has_value());
  EXPECT_TRUE(j->_all("SELECT * FROM kv").empty());

  auto first = j->_exec("INSERT INTO events(ts, text) VALUES(?, ?)", {"t", "a"});
  auto second = j->_exec("INSERT INTO events(ts, text) VALUES(?, ?)", {"t", "b"});
  EXPECT_EQ(second.lastrowid, first.lastrowid + 1);
  j->_exec("DELETE FROM events");
  // AUTOINCREMENT: an id is never given twice, also after its row was deleted.
  EXPECT_EQ(j->_exec("INSERT INTO events(text) VALUES('c')").lastrowid, second.lastrowid + 1);

  // Named arguments work with or without the leading colon, and a name the statement does not use
  // is ignored.
  j->_exec("INSERT INTO kv(k, v) VALUES(:key, :val)",
           SqlArgs::named({{"key", "n"}, {":val", "[1]"}, {"unused", 3}}));
  EXPECT_EQ(scalar("SELECT v FROM kv WHERE k=:k", SqlArgs::from_value({{"k", "n"}})), "[1]");
  // Too few values raise ValueError instead of leaving the remaining parameters NULL, which is
  // what SQLite does with unbound ones.
  EXPECT_THROW(j->_one("SELECT ?, ?", {1}), ValueError);
  EXPECT_THROW(j->_one("SELECT :a, :b", SqlArgs::named({{"a", 1}})), ValueError);
  // Outside text cannot change a statement.
  j->_one("SELECT * FROM kv WHERE k=?", {"x'; DROP TABLE kv; --"});
  // The one row is the one inserted under "n"; the table is still there and the odd text was only
  // compared as a key.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM kv"), 1);
}

TEST_F(JournalTest, JournalTimeComesFromTheInjectedClock) {
  // Fractions are cut off, not rounded: 23:59:59.999999 still reads 23:59:59 and belongs to the
  // old day. One more microsecond moves second, day and year together.
  clock.set(utc("2024-12-31 23:59:59") + std::chrono::microseconds(999999));
  EXPECT_EQ(j->_now(), "2024-12-31 23:59:59");
  EXPECT_EQ(j->_today(), "2024-12-31");
  clock.advance(std::chrono::microseconds(1));
  EXPECT_EQ(j->_now(), "2025-01-01 00:00:00");
  EXPECT_EQ(j->_now().substr(0, 10), j->_today());
}

TEST_F(JournalTest, InvalidUtf8IsReplacedNotStored) {
  // "c" is a separate literal because a hex escape takes every hex digit that follows, so "\xFFc"
  // would be read as one oversized escape.
  const std::string broken = std::string("ab\xC3") + "\xFF" + "c";
  // 0xC3 opens a two-byte character, but 0xFF cannot continue it, so each becomes its own U+FFFD.
  // The symbol ends inside a three-byte character, and its two leftover bytes together become one
  // U+FFFD.
  j->set_agent("scout", "idle", broken, "X\xE2\x82");
  auto row = j->_one("SELECT text, symbol FROM agent_status");
  EXPECT_EQ((*row)["text"],
            "ab\xEF\xBF\xBD\xEF\xBF\xBD"
            "c");
  EXPECT_EQ((*row)["symbol"], "X\xEF\xBF\xBD");
  // Text nested inside a value has to be repaired as well, before it is written as JSON.
  j->set("k", Value({{"a", broken}}));
  EXPECT_EQ(scalar("SELECT v FROM kv WHERE k='k'"),
            "{\"a\": \"ab\xEF\xBF\xBD\xEF\xBF\xBD"
            "c\"}");
}

// Both threads share j and mix inserts into two tables. An id read apart from its own insert could
// belong to the other thread or to an event, so each returned id is looked up and its payload
// compared.
TEST_F(JournalTest, TwoThreadsWritingAtOnceEachGetTheirOwnIds) {
  constexpr int kEach = 300;
  std::vector<std::pair<std::int64_t, std::string>> got[2];
  std::atomic<bool> go{false};
  // Each thread appends only to its own list, and the lists are read after both joins, so they
  // need no lock. The go flag keeps the first thread from finishing before the second has started.
  auto producer = [&](int who) {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < kEach; ++i) {
      std::string payload = std::to_string(who) + ":" + std::to_string(i);
      got[who].emplace_back(j->add_command("close", i, 1.0, payload), payload);
      if (i % 10 == 0) j->add_event("t" + std::to_string(who), "say", payload);
    }
  };
  std::thread a(producer, 0), b(producer, 1);
  go = true;
  a.join();
  b.join();
  std::set<std::int64_t> ids;
  for (const auto& list : got) {
    for (const auto& [id, payload] : list) {
      ids.insert(id);
      EXPECT_EQ(scalar("SELECT result FROM commands WHERE id=?", {id}), payload);
    }
  }
  // A set drops duplicates, so 600 entries prove that no id was given twice. Each thread adds an
  // event for i = 0, 10, ... 290, which is 30 each and 60 together.
  EXPECT_EQ(ids.size(), 2u * kEach);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM events"), 2 * (kEach / 10));
}

// The race exists only while the file is being created, so each of the five rounds uses a new
// name. An exception leaving a thread function ends the whole program, so a failed open cannot go
// unnoticed.
TEST_F(JournalTest, TwoObjectsOpeningANewFileAtOnceBothSucceed) {
  for (int round = 0; round < 5; ++round) {
    const std::string path = (dir / ("new" + std::to_string(round) + ".db")).string();
    std::atomic<int> opened{0};
    auto open = [&] {
      Journal journal(path, clock);
      journal.set("k", round);
      ++opened;
    };
    std::thread a(open), b(open);
    a.join();
    b.join();
    EXPECT_EQ(opened, 2);
  }
}

TEST_F(JournalTest, ReadOnlyConnectionReadsWhileTheWriterWrites) {
  // The seed rows make sure the first read finds something, even if the writer has not committed
  // anything yet.
  for (int i = 0; i < 50; ++i) j->add_event("a", "say", "seed");
  ReadOnlyJournal reader(file());
  EXPECT_EQ(reader._one("PRAGMA busy_timeout")->at(0), 5000);
  EXPECT_EQ(reader._one("PRAGMA secure_delete")->at(0), 1);
  EXPECT_THROW(reader._all("INSERT INTO kv(k, v) VALUES('x', '1')"), SQLite::Exception);

  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 400; ++i) j->add_event("a", "say", "w" + std::to_string(i));
    done = true;
  });
  std::int64_t last = 0;
  int reads = 0;
  // Goes on until the writer is finished, and for at least five reads in case the writer is done
  // first.
  while (!done || reads < 5) {
    auto rows = reader._all("SELECT id FROM events ORDER BY id DESC LIMIT 80");
    ASSERT_FALSE(rows.empty());
    std::int64_t newest = rows.front()[0].get<std::int64_t>();
    EXPECT_GE(newest, last);  // each read sees a consistent, never older state
    last = newest;
    ++reads;
  }
  writer.join();
  // 50 seed rows and 400 written ones give a highest id of 450 in a new table.
  EXPECT_EQ(reader._one("SELECT MAX(id) FROM events")->at(0), 450);
}

TEST_F(JournalTest, ReadOnlyConnectionDoesNotCreateAMissingFile) {
  // The query stands inside the checked block too, so the error may come from opening or from the
  // first read. Either way no empty file may be left behind.
  const std::string missing = (dir / "missing.db").string();
  EXPECT_THROW(
      {
        ReadOnlyJournal r(missing);
        r._all("SELECT 1 FROM kv");
      },
      SQLite::Exception);
  EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
}  // namespace brontix

namespace brontix {
namespace {

// Writes go through j and the counts are read through a second connection, so a count must be
// committed to be seen. The tests compare growth rather than exact numbers for trades and
// shadow_trades, since one call may raise a count more than once.
TEST_F(JournalTest, ChangeCountsGrowOnlyWithWritesThatClosedFiguresRead) {
  ReadOnlyJournal reader(file());
  // A table without a counter entry reads as 0, so a missing entry and no change look the same.
  auto count = [&](const std::string& table) -> std::int64_t {
    for (const auto& [name, n] : reader.change_counts()) {
      if (name == table) return n;
    }
    return 0;
  };
  TradeFields t;
  t.ticket = 7;
  t.symbol = "XAUUSD";
  t.side = "buy";
  j->add_trade(t);
  const auto opened = count("trades");
  EXPECT_GT(opened, 0);
  // Neither the best profit so far nor the breakeven mark is read by the figures for closed
  // trades, so the counter has to stand still.
  j->set_max_profit(7, 12.5);
  j->mark_breakeven(7);
  EXPECT_EQ(count("trades"), opened);
  j->close_trade(7, 3.0, 2001.0);
  EXPECT_GT(count("trades"), opened);
  const auto shadows = count("shadow_trades");
  ShadowFields s;
  s.desk = "trend";
  s.symbol = "EURUSD";
  j->close_shadow(j->add_shadow(s), 1.0, 1.1);
  // Adding and closing a shadow trade are two writes, hence a growth of at least 2.
  EXPECT_GE(count("shadow_trades"), shadows + 2);
  ReviewFields r;
  r.desk = "ai";
  r.symbol = "EURUSD";
  r.verdict = "veto";
  j->add_review(r);
  EXPECT_EQ(count("reviews"), 1);
  // One closed trade fills one cell; the shadow trade and the review add none.
  EXPECT_EQ(reader.heatmap().size(), 1u);
}

}  // namespace
}  // namespace brontix
