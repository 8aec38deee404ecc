/*
 * Bulk-loads a journal database with synthetic rows whose timestamps, links between tables and mix
 * of states are derived from the loop index and a seeded generator. `fill` expects the file and
 * its tables to exist already. It writes trades together with their reviews, then shadow trades
 * with the reviews that refer to them, then events and alerts placed around the last trade's
 * close. Each prepared statement is reused through bind, exec and reset. The commit has to come
 * before the closing maintenance commands.
 */
#pragma once
// A journal as a long-running worker leaves it: 50,000 closed trades, 20,000 shadow trades with
// their reviews, 3,000 events and 3,000 mentor alerts, written straight into a fresh file. Shared
// by the benchmark programs that time the dashboard's reads.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>

#include "core/py.h"
#include "journal/journal.h"

namespace brontix::bench {

inline constexpr int kClosedTrades = 50000;
inline constexpr int kShadowTrades = 20000;
inline constexpr int kEvents = 3000;
inline constexpr int kAlerts = 3000;

// The text runs from year down to second with fixed widths, so sorting these strings also sorts
// them by time.
inline std::string stamp(std::int64_t epoch_seconds) {
  return py::strftime(py::DateTime{std::chrono::seconds{epoch_seconds}}, "%Y-%m-%d %H:%M:%S");
}

// Fills the tables through a connection of its own, in one transaction.
inline void fill(const std::string& path) {
  // Without the create flag a missing file is an error rather than a new empty database; a locked
  // one is waited for up to 30 seconds.
  SQLite::Database db(path, SQLite::OPEN_READWRITE, 30000);
  // Rolls back on destruction if the commit is not reached, so an exception leaves no half-filled
  // tables; one transaction also spares a disk sync per row.
  SQLite::Transaction tx(db);
  // The fixed seed gives repeated runs the same data.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> pnl(-60.0, 80.0);
  std::uniform_int_distribution<int> gap(600, 1800);
  const char* desks[] = {"trend", "breakout", "range", "ai"};
  const char* symbols[] = {"XAUUSD", "EURUSD", "BTCUSD", "US30"};
  std::int64_t t = 1'640'995'200;  // 2022-01-01

  SQLite::Statement trade(db,
                          "INSERT INTO trades(ticket,symbol,side,volume,entry,sl,tp,risk_usd,"
                          "confidence,reason,opened_at,closed_at,exit_price,profit,status,desk,"
                          "max_profit) VALUES(?,?,?,0.1,2000,1990,2020,10,0.7,?,?,?,2005,?,"
                          "'closed',?,5)");
  SQLite::Statement review(db,
                           "INSERT INTO reviews(ts,desk,symbol,side,verdict,confidence,reason,"
                           "ticket,shadow_id) VALUES(?,?,?,'buy',?,0.6,'razlog',?,?)");
  for (int i = 0; i < kClosedTrades; ++i) {
    // Closes are 20 minutes apart on average, so 50,000 trades span about 60 million seconds,
    // close to two years.
    t += gap(rng);
    const std::int64_t ticket = 100000 + i;
    trade.bind(1, ticket);
    trade.bind(2, symbols[i % 4]);
    trade.bind(3, i % 2 ? "buy" : "sell");
    trade.bind(4, "EMA presek na H1, RSI 58, trend potvrđen na H4 – ulaz po planu");
    trade.bind(5, stamp(t - 3600));
    trade.bind(6, stamp(t));
    trade.bind(7, pnl(rng));
    trade.bind(8, desks[i % 4]);
    trade.exec();
    // The statement must be reset before it can be bound again; bindings survive a reset, so every
    // parameter is set anew for each row.
    trade.reset();
    // Out of ten trades, seven are approved, one reduced and two vetoed.
    const int v = i % 10;
    review.bind(1, stamp(t - 3600));
    review.bind(2, desks[i % 4]);
    review.bind(3, symbols[i % 4]);
    review.bind(4, v < 7 ? "approve" : v < 8 ? "reduce" : "veto");
    review.bind(5, ticket);
    // Binding without a value stores NULL: this review belongs to a real trade and has no shadow
    // trade.
    review.bind(6);
    review.exec();
    review.reset();
  }
  SQLite::Statement shadow(db,
                           "INSERT INTO shadow_trades(desk,symbol,side,volume,entry,sl,tp,"
                           "risk_usd,max_hold_min,reason,opened_at,closed_at,exit_price,profit,"
                           "status,kind,src_ticket,manual_pnl) VALUES(?,?,'buy',0.1,2000,1990,"
                           "2020,10,1440,'veto',?,?,2001,?,?,?,?,?)");
  std::int64_t s = 1'640'995'200;
  for (int i = 0; i < kShadowTrades; ++i) {
    // The average step of 3000 seconds spreads the 20,000 shadow trades over the same 60 million
    // seconds as the real ones.
    s += 1800 + gap(rng);
    const int k = i % 20;
    // Of each twenty rows, 12 are "ai", 5 "watch" and 3 "manual".
    const char* kind = k < 12 ? "ai" : k < 17 ? "watch" : "manual";
    // The newest 200 stay open, with NULL for close time and profit.
    const bool open = i >= kShadowTrades - 200;
    shadow.bind(1, desks[i % 4]);
    shadow.bind(2, symbols[i % 4]);
    shadow.bind(3, stamp(s - 3600));
    if (open) {
      shadow.bind(4);
      shadow.bind(5);
    } else {
      shadow.bind(4, stamp(s));
      shadow.bind(5, pnl(rng));
    }
    shadow.bind(6, open ? "open" : "closed");
    shadow.bind(7, kind);
    if (k >= 17) {
      // These numbers stay below 100000, where the trade tickets start, so they match no row in
      // trades.
      shadow.bind(8, static_cast<std::int64_t>(i));
      shadow.bind(9, pnl(rng));
    } else {
      shadow.bind(8);
      shadow.bind(9);
    }
    shadow.exec();
    shadow.reset();
    if (k < 12) {
      review.bind(1, stamp(s - 3600));
      review.bind(2, desks[i % 4]);
      review.bind(3, symbols[i % 4]);
      review.bind(4, "veto");
      review.bind(5);
      // Must be read before the review is inserted, since that insert on the same connection
      // replaces the last row id.
      review.bind(6, static_cast<std::int64_t>(db.getLastInsertRowid()));
      review.exec();
      review.reset();
    }
  }
  SQLite::Statement event(db,
                          "INSERT INTO events(ts,agent,symbol,kind,text) VALUES(?,?,?,'say',?)");
  for (int i = 0; i < kEvents; ++i) {
    event.bind(1, stamp(t + i));
    event.bind(2, desks[i % 4]);
    event.bind(3, symbols[i % 4]);
    event.bind(4, "Signal odbijen: spread previše širok za ulaz, čekam sledeću sveću " +
                      std::to_string(i));
    event.exec();
    event.reset();
  }
  SQLite::Statement alert(db,
                          "INSERT INTO mentor_alerts(ts,rule,ticket,symbol,text,actions,severity,"
                          "status) VALUES(?,'take',?,'XAUUSD','Uzmi profit','[\"take\", "
                          "\"ignore\"]','good',?)");
  for (int i = 0; i < kAlerts; ++i) {
    // Alerts run one second apart up to the second before the last trade's close.
    alert.bind(1, stamp(t - kAlerts + i));
    alert.bind(2, static_cast<std::int64_t>(100000 + i));
    alert.bind(3, i >= kAlerts - 8 ? "active" : "dismissed");
    alert.exec();
    alert.reset();
  }
  tx.commit();
  // Gathers planner statistics from the full tables, so queries are planned for the real row
  // counts.
  db.exec("ANALYZE");
  // A running journal is checkpointed as it goes; start from that state, not from a log that
  // still holds every page of the bulk load.
  db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

}  // namespace brontix::bench
