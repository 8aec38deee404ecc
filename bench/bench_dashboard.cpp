// Speed of the state document on a journal of 50,000 closed trades, 20,000 shadow trades and
// 3,000 events. Goal: BM_BuildState (what every GET /api/state pays while the trade tables are
// unchanged) under 20 ms; BM_BuildStateUncached shows the cost when every figure is read afresh.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>

#include "core/clock.h"
#include "core/json.h"
#include "core/py.h"
#include "dashboard/state.h"
#include "journal/journal.h"
#include "testing/temp_dir.h"

namespace brontix {
namespace {

constexpr int kClosedTrades = 50000;
constexpr int kShadowTrades = 20000;
constexpr int kEvents = 3000;
constexpr int kAlerts = 3000;

std::string stamp(std::int64_t epoch_seconds) {
  return py::strftime(py::DateTime{std::chrono::seconds{epoch_seconds}}, "%Y-%m-%d %H:%M:%S");
}

// Fills the tables through a connection of its own, in one transaction.
void fill(const std::string& path) {
  SQLite::Database db(path, SQLite::OPEN_READWRITE, 30000);
  SQLite::Transaction tx(db);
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
    trade.reset();
    const int v = i % 10;
    review.bind(1, stamp(t - 3600));
    review.bind(2, desks[i % 4]);
    review.bind(3, symbols[i % 4]);
    review.bind(4, v < 7 ? "approve" : v < 8 ? "reduce" : "veto");
    review.bind(5, ticket);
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
    s += 1800 + gap(rng);
    const int k = i % 20;
    const char* kind = k < 12 ? "ai" : k < 17 ? "watch" : "manual";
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
    alert.bind(1, stamp(t - kAlerts + i));
    alert.bind(2, static_cast<std::int64_t>(100000 + i));
    alert.bind(3, i >= kAlerts - 8 ? "active" : "dismissed");
    alert.exec();
    alert.reset();
  }
  tx.commit();
  db.exec("ANALYZE");
  // A running journal is checkpointed as it goes; start from that state, not from a log that
  // still holds every page of the bulk load.
  db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

// Recent account picture, agents, commands and a week of equity samples, as a running worker has.
void fill_live(Journal& j) {
  Value positions = Value::array();
  for (int i = 0; i < 5; ++i) {
    positions.push_back({{"ticket", 100000 + i},
                         {"symbol", "XAUUSD"},
                         {"side", "buy"},
                         {"volume", 0.1},
                         {"profit", 3.5}});
  }
  j.set("snapshot", {{"ts", "2026-12-17T10:00:00+00:00"},
                     {"demo", true},
                     {"account", {{"balance", 1000.0}, {"equity", 1010.0}}},
                     {"prices", Value::object()},
                     {"positions", positions}});
  const auto now = SystemClock::instance().utc_now();
  for (int i = 0; i < 2016; ++i) {
    j._exec(
        "INSERT OR REPLACE INTO equity_history(ts,balance,equity) VALUES(?,1000,?)",
        {py::strftime(std::chrono::floor<std::chrono::seconds>(now - std::chrono::minutes(5 * i)),
                      "%Y-%m-%d %H:%M:%S"),
         1000.0 + i % 17});
  }
  for (int i = 0; i < 40; ++i) j.add_command("close", 100000 + i, 1.0);
  j.set_agent("analyst", "working", "čitam vesti");
}

struct Fixture {
  testing::TempDir dir;
  std::string path = (dir / "data/journal.db").string();
  Value cfg = py::loads(R"({"grok": {"max_daily_api_usd": 2.5}, "risk": {"max_open_positions": 3},
      "desks": {"trend": {"slot": "scalper", "enabled": true}, "breakout": {"slot": "aggr"},
                "range": {"slot": "nonstop"}}})");
  StateCache cache;
  Fixture() {
    { Journal create(path); }
    fill(path);
    Journal j(path);
    fill_live(j);
    benchmark::DoNotOptimize(build_state(path, cfg, {}, &cache));
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_BuildState(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(build_state(f.path, f.cfg, {}, &f.cache));
}
BENCHMARK(BM_BuildState)->Unit(benchmark::kMillisecond);

void BM_BuildStateAndJson(benchmark::State& state) {
  Fixture& f = fixture();
  py::DumpOptions opt;
  opt.ensure_ascii = false;
  for (auto _ : state) {
    benchmark::DoNotOptimize(py::dumps(build_state(f.path, f.cfg, {}, &f.cache), opt));
  }
}
BENCHMARK(BM_BuildStateAndJson)->Unit(benchmark::kMillisecond);

void BM_BuildStateUncached(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(build_state(f.path, f.cfg, {}, nullptr));
}
BENCHMARK(BM_BuildStateUncached)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brontix

BENCHMARK_MAIN();
