// A test host for the dashboard page: serves the dashboard of an application folder over its
// journal (seeded with a realistic picture when asked) on a free port, and answers a few requests
// on standard input so that browser tests can check what the page queued.
//
//   dashboard_host <application folder> [--seed] [--many] [--lang en]
// --many adds 1,234 closed trades of two months ago. A seeded terminal picture is refreshed
// every second, like the floor does, unless it is made old.
// Prints "PORT <n>" once serving. Standard input, one request per line:
//   commands  -> one line: JSON list of every command row (id, kind, ticket, fraction, result)
//   finish <id> <status> <answer> -> answers a command row as the worker would; "ok"
//   age <seconds> -> the terminal picture stays that many seconds old; "ok"
//   drop <ticket> -> the terminal picture no longer holds that position (it closed); "ok"
//   break     -> moves the journal file away (the state document then cannot be built)
//   fix       -> puts it back
//   quit      -> ends (so does the end of standard input)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "config/i18n.h"
#include "config/settings.h"
#include "core/app_root.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/live_config.h"
#include "core/py.h"
#include "dashboard/dashboard.h"
#include "journal/journal.h"

namespace fs = std::filesystem;
using namespace brontix;

namespace {

// Floors to whole seconds before formatting. The result, such as 2026-12-16 10:00:00, sorts as
// text in time order.
std::string stamp(UtcTime t) {
  return py::strftime(std::chrono::floor<std::chrono::seconds>(t), "%Y-%m-%d %H:%M:%S");
}

// A 2x2 PNG, enough for the page to show an image.
const unsigned char kPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0xfd, 0xd4, 0x9a,
    0x73, 0x00, 0x00, 0x00, 0x16, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0x9f, 0xc9, 0xc6,
    0xc0, 0xf0, 0x3f, 0x93, 0x8d, 0x81, 0x81, 0x81, 0x01, 0x00, 0x2a, 0x5c, 0x05, 0x69, 0xfc, 0x4e,
    0x27, 0x1c, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// The seeded terminal picture, its time set on every refresh.
Value snapshot_doc() {
  // Each call parses a fresh document, so set_snapshot can filter and redate it without touching
  // the next call's picture. Ticket 501 is also booked as a trade by seed(); 502 exists only here.
  return py::loads(R"({"ts": "2026-12-17T10:00:00+00:00", "demo": true,
    "account": {"balance": 10000.0, "equity": 10184.35, "margin_free": 9650.0, "currency": "USD",
                "login": 5012345, "server": "Sim-Demo"},
    "prices": {"XAUUSD": {"sym": "XAUUSD", "bid": 2651.3, "ask": 2651.6, "digits": 2,
                          "day_open": 2640.0, "open": true, "spark": [2640, 2645, 2651]}},
    "positions": [
      {"ticket": 501, "symbol": "XAUUSD", "side": "buy", "volume": 0.2, "entry": 2640.5,
       "sl": 2628.0, "tp": 2670.0, "price": 2651.3, "close_price": 2651.3, "profit": 216.0,
       "raw_profit": 216.0, "swap": 0.0, "commission": -1.4, "commission_close_est": -1.4,
       "spread": 30, "volume_min": 0.01, "volume_step": 0.01, "digits": 2, "time": 1765960000,
       "desk": "trend"},
      {"ticket": 502, "symbol": "EURUSD", "side": "sell", "volume": 0.5, "entry": 1.0512,
       "sl": 1.0560, "tp": 1.0440, "price": 1.0527, "close_price": 1.0527, "profit": -75.0,
       "raw_profit": -75.0, "swap": -0.8, "commission": -3.5, "commission_close_est": -3.5,
       "spread": 8, "volume_min": 0.01, "volume_step": 0.01, "digits": 5, "time": 1765963600,
       "desk": "ai"}]})");
}

// Rebuilds the whole picture and stores it under one key, replacing what was there. The refresher
// thread and the request loop both call it, so both must pass the current age and dropped ticket;
// otherwise the next refresh would undo a request.
void set_snapshot(Journal& j, int age_seconds, std::int64_t dropped = 0) {
  Value snap = snapshot_doc();
  Value kept = Value::array();
  for (const Value& p : snap["positions"]) {
    // The default of 0 matches neither seeded ticket, so both positions stay.
    if (p["ticket"] != dropped) kept.push_back(p);
  }
  snap["positions"] = std::move(kept);
  // The time is counted back from the current clock on each call: with an age of 90, a call at
  // 10:02:00 writes 10:00:30.
  snap["ts"] = py::isoformat(SystemClock::instance().utc_now() - std::chrono::seconds(age_seconds),
                             std::chrono::seconds{0});
  j.set("snapshot", snap);
}

// Fills a journal with linked sample data: tickets, file names and amounts recur across the
// snapshot, trades, alerts and commands, so change them together. main runs it before the
// refresher and the server exist, so nothing else in this process writes meanwhile.
void seed(Journal& j, const fs::path& root) {
  // A single moment for the rows dated relative to now, which keeps their spacing exact however
  // long the seeding takes.
  const auto now = SystemClock::instance().utc_now();
  using std::chrono::hours;
  using std::chrono::minutes;
  set_snapshot(j, 0);
  j.set("news",
        py::loads(
            R"({"macro_summary": "Dolar jača posle podataka o zaposlenosti; zlato drži podršku.",
    "high_impact_events": [{"name": "FOMC odluka o kamati", "time_utc": "2026-12-17 19:00",
                            "currency": "USD", "impact": "high"}]})"));
  j.set("news_ts", py::isoformat(now, std::chrono::seconds{0}));
  j.set("lessons",
        py::loads(R"(["Ne ulazi pre objave važnih vesti.", "Posle dva gubitka – manji ulog."])"));
  j.set("weekly_report",
        Value{{"file", "nedelja-2026-12-14.png"}, {"ts", "2026-12-14T18:00:00+00:00"}});
  j.set("autobacktest", py::loads(R"({"ts": "2026-12-01T03:00:00+00:00", "since": "2025-12-01",
    "desks": {"trend": {"name": "Trend", "trades": 212, "pf": 1.42, "pnl": 3120.5, "max_dd": 640.0,
                        "win_pct": 47.2, "verdict": "OK", "symbols": {}},
              "range": {"name": "Opseg", "trades": 98, "pf": 0.87, "pnl": -410.0, "max_dd": 900.0,
                        "win_pct": 41.0, "verdict": "GUBI", "symbols": {}}}})"));
  fs::create_directories(root / "data/reports");
  // Both names are referred to from the journal: the first by weekly_report above, the second by
  // the finished chart command below. Renaming one here means renaming it there.
  for (const char* name : {"nedelja-2026-12-14.png", "trade-501.png"}) {
    std::ofstream(root / "data/reports" / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(kPng), sizeof kPng);
  }
  j.day_start_equity(10000.0);
  j.add_api_cost("analyst", 0.42);
  j.add_api_cost("bull", 0.11);
  j.set_agent("analyst", "working", "Čitam H1 i H4 za XAUUSD", "XAUUSD");
  j.set_agent("bull", "talking", "Trend je jasan, podrška drži.", "XAUUSD");
  j.set_agent("scalper", "idle", "Čekam sesiju.");
  j.add_event("scout", "say", "Skeniram 6 instrumenata.");
  j.add_event("trend", "signal", "EMA presek na H1, ulaz KUPI.", "XAUUSD");
  j.add_event("aggr", "say", "Čekam probijanje opsega.", "EURUSD");
  // The text carries tags and a script that would set window.__xss if a page ran it, so a browser
  // test can tell whether event text is shown as plain text.
  j.add_event("system", "warn", "<b>nije markup</b> <script>window.__xss=1</script>");
  j.log_decision("XAUUSD", Value::array({"ema_cross"}),
                 py::loads(R"({"analyst": {"summary": "Trend na gore, RSI 58."},
                   "bull": {"summary": "Podrška na 2640 drži."},
                   "bear": {"summary": "Vesti u 19h nose rizik."},
                   "trader": {"summary": "Ulaz sa pola uloga."}})"),
                 "ok", "buy");
  const char* desks[] = {"trend", "ai", "range"};
  // Closing times step back by 6 hours and 7 minutes: the first trade closed 6 hours ago, the last
  // (i = 23) 144 hours and 161 minutes ago, so all lie within the past week.
  for (int i = 0; i < 24; ++i) {
    const auto closed = now - hours(6 * (i + 1)) - minutes(7 * i);
    // Side, sign of the profit and desk all follow i % 3: the eight trend rows are losing sells,
    // the sixteen ai and range rows winning buys. The amount grows with i, from -12.5 at i = 0 and
    // 15.5 at i = 1 to 81.5 at i = 23.
    j._exec(
        "INSERT INTO trades(ticket,symbol,side,volume,entry,sl,tp,risk_usd,opened_at,closed_at,"
        "exit_price,profit,status,desk) VALUES(?,?,?,0.1,2600,2590,2620,20,?,?,2605,?,'closed',?)",
        {400 + i, i % 2 ? "XAUUSD" : "EURUSD", i % 3 ? "buy" : "sell", stamp(closed - hours(2)),
         stamp(closed), (i % 3 == 0 ? -1.0 : 1.0) * (12.5 + 3 * i), desks[i % 3]});
  }
  // The journal side of snapshot position 501, with the same entry, stop and target. The amounts
  // agree at 100 units a lot: 12.5 down to the stop times 0.2 lot is the risk of 250, and 10.8 up
  // to the current price is the snapshot's profit of 216.
  j.add_trade({.ticket = 501,
               .symbol = "XAUUSD",
               .side = "buy",
               .volume = 0.2,
               .entry = 2640.5,
               .sl = 2628.0,
               .tp = 2670.0,
               .risk_usd = 250.0,
               .confidence = 0.72,
               .reason = "EMA presek na H1",
               .desk = "trend"});
  // A week has 2016 five-minute steps; taking every sixth gives 336 points, half an hour apart,
  // from seven days ago to 30 minutes ago.
  for (int i = 0; i < 7 * 24 * 12; i += 6) {
    // A slow rise with a sawtooth on top, since i % 50 falls back at each multiple of 50: 9800 at
    // i = 0, and 9800 + 402 + 30 = 10232 at the last point, i = 2010.
    j._exec("INSERT OR REPLACE INTO equity_history(ts,balance,equity) VALUES(?,10000,?)",
            {stamp(now - minutes(5 * (7 * 24 * 12 - i))), 9800.0 + i * 0.2 + (i % 50) * 3.0});
  }
  ReviewFields approve;
  approve.desk = "ai";
  approve.symbol = "XAUUSD";
  approve.side = "buy";
  approve.verdict = "approve";
  j.add_review(approve);
  // Copied from the approval, so the two reviews differ in the verdict alone.
  ReviewFields veto = approve;
  veto.verdict = "veto";
  j.add_review(veto);
  ShadowFields s;
  s.desk = "trend";
  s.symbol = "GBPUSD";
  s.side = "buy";
  s.kind = "watch";
  j.close_shadow(j.add_shadow(s), 14.0, 1.27);
  // The same record is reused: desk, symbol and side carry over, and manual_pnl is set only now,
  // so the watch row above went in without it.
  s.kind = "manual";
  s.manual_pnl = 10.0;
  j.close_shadow(j.add_shadow(s), 35.0, 1.28);
  j.set_exit_plan(501, 300.0, 100.0, 25.0, "plan");
  // The +216 in the text is the profit of position 501 in the snapshot.
  j.add_alert("take", "Trejd je +216 $ – vreme je da uzmeš deo profita.", 501, "XAUUSD",
              {"take", "lock", "ignore"}, "good");
  // A chart request that is already answered with a file written above. Because of it, the
  // commands request on a seeded journal lists a row before the page has queued anything.
  const auto chart = j.add_command("chart", 501);
  j.finish_command(chart, "done", "trade-501.png");
  // The two sol_ tables are created here if the journal does not have them yet; the inserts below
  // depend on them.
  j._exec("CREATE TABLE IF NOT EXISTS sol_cash (team TEXT, cash REAL, start REAL)");
  j._exec(
      "CREATE TABLE IF NOT EXISTS sol_trades (id INTEGER PRIMARY KEY, team TEXT, mint TEXT, "
      "symbol TEXT, size_usd REAL, last_value REAL, last_pct REAL, peak_pct REAL, opened_at TEXT, "
      "url TEXT, reason_in TEXT, realized REAL, partial_done INTEGER, score REAL, status TEXT, "
      "pnl REAL, pnl_pct REAL, closed_at TEXT, reason_out TEXT)");
  // No column list, so the values rely on the order team, cash, start. The two starts of 500 add
  // up to the virtual balance of 1000 in host_config().
  j._exec("INSERT INTO sol_cash VALUES('sol_trend',420.0,500.0),('sol_snipe',510.0,500.0)");
  // The figures fit together: 50 at +23 % is 61.5. Columns left out, such as score and url, stay
  // null.
  j._exec(
      "INSERT INTO sol_trades(team,symbol,size_usd,last_value,last_pct,opened_at,status,"
      "reason_in) VALUES('sol_trend','WIF',50,61.5,23.0,'2026-12-17 08:00:00','open',"
      "'rast volumena')");
  j._exec(
      "INSERT INTO sol_trades(team,symbol,status,pnl,pnl_pct,closed_at,reason_out) "
      "VALUES('sol_snipe','BONK','closed',12.0,24.0,?,'cilj')",
      {stamp(now)});
  j.add_event("scout", "scan_ok", "BONK prošao filter likvidnosti.", "BONK");
  j.add_event("sol_trend", "buy", "Kupljen WIF za 50 $.", "WIF");
  j.idle_all();
  // Set again after idle_all(), so that call does not have the last word on the analyst.
  j.set_agent("analyst", "working", "Čitam H1 i H4 za XAUUSD", "XAUUSD");
}

// Builds the configuration in memory; no file is read. The parts under seeded match the sample
// data, so a host started without --seed has no solana section, blocked symbols, broker report or
// watch values.
Value host_config(const std::string& lang, bool seeded) {
  Value cfg = py::loads(R"({"grok": {"enabled": true, "max_daily_api_usd": 2.0},
    "risk": {"max_open_positions": 3, "risk_per_trade_pct": 1.0, "holidays_enabled": true},
    "mt5": {"enabled": false},
    "desks": {"trend": {"slot": "scalper", "name": "Trend", "enabled": true, "strategy": "ema_cross",
                        "symbols": ["XAUUSD", "EURUSD"]},
              "range": {"slot": "aggr", "name": "Opseg", "enabled": false, "strategy": "range",
                        "symbols": ["EURUSD"]}},
    "runtime": {"paused": false}})");
  cfg["lang"] = lang;
  if (seeded) {
    cfg["solana"] = {{"enabled", true}, {"mode", "paper"}, {"virtual_balance_usd", 1000}};
    // Added key by key, so the paused flag already in runtime stays.
    cfg["runtime"]["blocked_symbols"] = {{"BTCUSD", "spread 3x veći od normalnog"}};
    cfg["runtime"]["broker_report"] =
        Value::array({"XAUUSD: spread 30 (ok)", "BTCUSD: spread 2400 (blokiran)"});
    cfg["runtime"]["watch"] = py::loads(
        R"({"trend": {"XAUUSD": {"ts": "2026-12-17 10:00:00", "desk": "trend", "trend": "gore", "rsi": 58.2}},
            "range": {"EURUSD": {"pct": 68.3, "dir": "sell", "upper": 1.0932, "lower": 1.08715,
                                 "ema": 1.0908582942157155, "allowed": "sell", "dist": 0.00123,
                                 "ts": "2026-12-17 10:00:00", "desk": "range"}}})");
  }
  return cfg;
}

}  // namespace

// Declaration order matters here: the server is given a pointer to cfg and a hook that refers to
// settings, and being declared after them it is destroyed first.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: dashboard_host <folder> [--seed] [--lang en]\n";
    return 2;
  }
  const fs::path root = fs::absolute(argv[1]);
  bool seeded = false;
  bool many = false;
  std::string lang = "sr";
  // Unknown arguments are passed over. A --lang at the very end has no value to take and leaves
  // the default sr.
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seed") seeded = true;
    if (a == "--many") many = true;
    if (a == "--lang" && i + 1 < argc) lang = argv[++i];
  }
  // The root and language are set before the configuration, journal and server are built.
  set_root(root);
  set_lang(lang);
  LiveConfig cfg(host_config(lang, seeded));
  Settings settings(root / "data/settings.json", cfg);
  const std::string db = (root / "data/journal.db").string();
  auto journal = std::make_unique<Journal>(db);
  // Seeding ends before PORT is printed, so a test that waits for that line finds the full data.
  if (seeded) seed(*journal, root);
  if (many) {
    const auto old = SystemClock::instance().utc_now() - std::chrono::days(60);
    // Tickets 10000 to 11233 stay clear of the seeded 400 to 423 and 501. Wins of 5 and losses of
    // 4 alternate, 617 of each, so the total profit is 617. This works without --seed too.
    for (int i = 0; i < 1234; ++i) {
      journal->_exec(
          "INSERT INTO trades(ticket,symbol,side,volume,entry,sl,tp,risk_usd,opened_at,closed_at,"
          "exit_price,profit,status,desk) VALUES(?,'EURUSD','buy',0.1,1.1,1.09,1.12,20,?,?,1.11,"
          "?,'closed','trend')",
          {10000 + i, stamp(old - std::chrono::hours(1)), stamp(old), i % 2 ? 5.0 : -4.0});
    }
  }
  // These four are shared between the request loop, which sets them, and the refresher thread,
  // which reads them; hence atomics.
  std::atomic<int> age{0};
  std::atomic<std::int64_t> dropped{0};
  std::atomic<bool> done{false};
  std::atomic<bool> away{false};
  std::thread refresher;
  if (seeded) {
    refresher = std::thread([&] {
      while (!done) {
        try {
          // The flag stops new writes while the file is away. A round that passed this check just
          // before the move can still fail, and an exception leaving the thread would end the
          // whole process, so it is caught.
          if (!away) set_snapshot(*journal, age, dropped);
        } catch (const std::exception&) {
          // the journal moved away ("break"): the next round tries again
        }
        // The picture is rewritten about twice a second; the same pause bounds how long the join
        // at the end has to wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      }
    });
  }

  DashboardServer::Options opt;
  opt.db_path = db;
  opt.cfg = &cfg;
  opt.key = "test-key-0123456789";
  // Port 0 asks the system for a free port; the one it chose is read back from the server below.
  opt.port = 0;
  opt.web_dir = root / "web";
  opt.reports_dir = root / "data/reports";
  opt.hooks.settings_snapshot = [&settings] { return settings.snapshot(); };
  DashboardServer server(std::move(opt));
  // std::endl flushes, here and after each answer: the reader is usually a pipe, where an
  // unflushed line would leave the test waiting.
  std::cout << "PORT " << server.port() << std::endl;

  std::string line;
  // Requests are handled one at a time, in order, and the answer follows the work, so after
  // reading it a test can rely on the effect. A line that matches no request gets no answer.
  while (std::getline(std::cin, line)) {
    if (line == "commands") {
      Value rows = Value::array();
      for (const Row& r :
           journal->_all("SELECT id, kind, ticket, fraction, result FROM commands ORDER BY id")) {
        rows.push_back(r.to_value());
      }
      std::cout << py::dumps(rows) << std::endl;
    } else if (line.rfind("finish ", 0) == 0) {
      // Split into id, one word of status and the rest of the line: finish 3 done trade 501 ready
      // gives id 3, status done and the answer "trade 501 ready". Without a third part the answer
      // is empty.
      std::istringstream in(line.substr(7));
      std::int64_t id = 0;
      std::string status, answer;
      in >> id >> status;
      std::getline(in >> std::ws, answer);
      journal->finish_command(id, status, answer);
      std::cout << "ok" << std::endl;
    } else if (line.rfind("age ", 0) == 0) {
      // Stored for the refresher and written at once, so the change is in the journal before ok is
      // printed. Without --seed no thread redates the picture, and it goes on ageing from this one
      // write.
      age = std::stoi(line.substr(4));
      set_snapshot(*journal, age, dropped);
      std::cout << "ok" << std::endl;
    } else if (line.rfind("drop ", 0) == 0) {
      // Holds one ticket only: drop 501 followed by drop 502 brings 501 back, and drop 0 restores
      // both.
      dropped = std::stoll(line.substr(5));
      set_snapshot(*journal, age, dropped);
      std::cout << "ok" << std::endl;
    } else if (line == "break") {
      // Raised before the move so the refresher starts no new write during it; fix works in the
      // reverse order, putting the file back before writes resume.
      away = true;
      fs::rename(db, db + ".off");
      std::cout << "ok" << std::endl;
    } else if (line == "fix") {
      fs::rename(db + ".off", db);
      away = false;
      std::cout << "ok" << std::endl;
    } else if (line == "quit") {
      break;
    }
  }
  // Must come before the join, since the refresher loops until it sees this flag. The join in turn
  // must come before main returns: the thread uses the journal and the flags by reference, and
  // destroying a thread that is still joinable ends the program.
  done = true;
  if (refresher.joinable()) refresher.join();
  return 0;
}
