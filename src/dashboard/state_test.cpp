// The state document on fresh and seeded journals.
#include "dashboard/state.h"

#include <gmock/gmock.h>

#include <chrono>

#include "config/testing_log.h"
#include "core/clock.h"
#include "dashboard/test_support.h"

namespace brontix {
namespace {

using ::testing::ElementsAre;

// Runs build_state on temporary journals and compares the document with expected JSON, from an
// empty journal up to one with rows in nearly every table it reads. The fixture's journal stays
// open for writing while build() opens its own read-only connection on the same file, so each call
// sees what was written before it. Rows are made through the journal's methods where these suffice
// and through plain SQL where a test needs chosen stamps, NULLs or damaged text. One test passes a
// StateCache and changes the tables between builds to show that kept figures follow them.
Value J(const char* text) { return py::loads(text); }

// The ticket ties a review to a trade; left out, the review counts by its verdict alone and cannot
// match a closed trade.
ReviewFields review(const char* verdict, std::optional<std::int64_t> ticket = std::nullopt) {
  ReviewFields r;
  r.desk = "ai";
  r.symbol = "X";
  r.side = "buy";
  r.verdict = verdict;
  r.ticket = ticket;
  return r;
}

ShadowFields shadow(const char* desk, const char* symbol, const char* kind) {
  ShadowFields s;
  s.desk = desk;
  s.symbol = symbol;
  s.side = "buy";
  s.kind = kind;
  return s;
}

// The default format is the one in which journal stamps are stored, so the results can be compared
// with them as text.
std::string stamp(UtcTime t, const char* f = "%Y-%m-%d %H:%M:%S") {
  return py::strftime(std::chrono::floor<std::chrono::seconds>(t), f);
}

class State : public ::testing::Test {
 protected:
  State() : journal(path()) {}
  std::string path() const { return (dir / "data/journal.db").string(); }
  // Without a cache the figures are read afresh on each call, so a test that passes none cannot
  // see leftovers from an earlier build.
  Value build(const Value& cfg, DashboardHooks hooks = {}, StateCache* cache = nullptr) {
    return build_state(path(), cfg, hooks, cache);
  }
  // Inserts the finished row directly, which lets a test choose the closing stamp, even an invalid
  // one. The profit is a Value so that null can be stored too.
  void closed_trade(std::int64_t ticket, const char* desk, Value profit, const char* closed_at) {
    journal._exec(
        "INSERT INTO trades(ticket,symbol,side,volume,entry,sl,tp,risk_usd,opened_at,closed_at,"
        "exit_price,profit,status,desk) VALUES(?,'XAUUSD','buy',0.1,2000,1990,2020,10,"
        "'2024-01-01 00:00:00',?,2005,?,'closed',?)",
        {ticket, closed_at, SqlParam::from_value(profit), desk});
  }
  // Must stay above the journal: members are constructed in declaration order and the journal's
  // path is derived from this directory.
  testing::TempDir dir;
  Journal journal;
};

TEST_F(State, FreshJournalGivesEveryDefault) {
  Value doc = build(testing::base_config());
  // The keys are collected in iteration order, so the comparison fixes their order as well as
  // their names.
  std::vector<std::string> keys;
  for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
  EXPECT_THAT(
      keys, ElementsAre("brand", "ui_version", "server_time", "snapshot_ts", "demo", "account",
                        "day", "ai", "stats", "desks", "rule_desks", "ai_review", "ai_enabled",
                        "ai_off_reason", "lessons", "prices", "positions", "max_positions",
                        "next_cycle_ts", "cycle_running", "agents", "events", "decision", "debate",
                        "trades", "equity", "news", "exit_plans", "alerts", "discipline",
                        "shadow_watch", "heatmap", "watch", "onboarded", "sol", "mt5_enabled",
                        "commands", "paused", "lang", "runtime", "settings"));
  EXPECT_EQ(doc["ui_version"], 5);
  EXPECT_TRUE(doc["server_time"].get<std::string>().ends_with("+00:00"));
  EXPECT_EQ(doc["snapshot_ts"], nullptr);
  EXPECT_EQ(doc["demo"], true);
  EXPECT_EQ(doc["account"], Value::object());
  // No row for today and no account leave the start unknown, and the result then stays 0.
  EXPECT_EQ(doc["day"], J(R"({"start_equity": null, "pnl": 0})"));
  EXPECT_EQ(doc["ai"], J(R"({"today": 0, "total": 0, "budget": 2.5})"));
  EXPECT_EQ(doc["stats"], J(R"({"trades": 0, "pnl": 0, "wins": 0, "pf": null})"));
  // The configured desk and "ai" are listed although no trade exists, since the entries come from
  // the configuration and not from the statistics query.
  EXPECT_EQ(doc["desks"],
            J(R"({"trend": {"trades": 0, "pnl": 0, "wins": 0, "pf": null, "ai_cost": 0.0},
                                "ai": {"trades": 0, "pnl": 0, "wins": 0, "pf": null, "ai_cost": 0}})"));
  EXPECT_EQ(doc["rule_desks"],
            J(R"({"scalper": {"key": "trend", "name": "TREND", "role": "ema_cross",
      "enabled": true, "strategy": "ema_cross", "symbols": ["XAUUSD"]}})"));
  EXPECT_EQ(doc["ai_review"],
            J(R"({"approved": 0, "vetoed": 0, "shadow_closed": 0, "shadow_pnl": 0.0})"));
  EXPECT_EQ(doc["agents"].size(), 13u);
  // The listed agents come first even though the status table has no rows yet.
  EXPECT_EQ(doc["agents"].begin().key(), "scout");
  EXPECT_EQ(doc["agents"]["sol_migr"],
            J(R"({"state": "idle", "text": "", "symbol": "", "ts": null})"));
  for (const char* k :
       {"lessons", "positions", "events", "trades", "equity", "alerts", "heatmap", "commands"}) {
    EXPECT_EQ(doc[k], Value::array()) << k;
  }
  for (const char* k : {"prices", "exit_plans", "shadow_watch", "watch"}) {
    EXPECT_EQ(doc[k], Value::object()) << k;
  }
  EXPECT_EQ(doc["decision"], nullptr);
  EXPECT_EQ(doc["debate"], nullptr);
  EXPECT_EQ(doc["news"], J(R"({"summary": null, "ts": null, "events": []})"));
  // Zeros and not null: the query ran over an empty table. Null would mean that it failed or was
  // not reached.
  EXPECT_EQ(
      doc["discipline"],
      J(R"({"manual_closed": 0, "delta": 0.0, "manual_pnl": 0.0, "bot_pnl": 0.0, "open": 0})"));
  EXPECT_EQ(doc["onboarded"], false);
  EXPECT_EQ(doc["paused"], false);
  EXPECT_EQ(doc["sol"], nullptr);
  EXPECT_EQ(doc["mt5_enabled"], true);
  EXPECT_EQ(doc["lang"], "sr");
  EXPECT_EQ(doc["runtime"], J(R"({"blocked_symbols": {}, "broker_report": [], "holiday": null,
      "autobacktest": null, "weekly_report": null})"));
  EXPECT_EQ(doc["settings"], nullptr);
  EXPECT_EQ(doc["max_positions"], 3);
}

// Walks through the combinations of the configured switch and the worker's report. A reason is
// expected only while the team is configured on and reported as not running.
TEST_F(State, AiShowsOffWhenTheWorkerRunsWithoutIt) {
  Value cfg = testing::base_config();
  EXPECT_EQ(build(cfg)["ai_off_reason"], nullptr);
  cfg["runtime"]["ai_running"] = false;
  cfg["runtime"]["ai_off_reason"] = "XAI_API_KEY nije postavljen u .env fajlu.";
  Value doc = build(cfg);
  EXPECT_EQ(doc["ai_enabled"], false);
  EXPECT_EQ(doc["ai_off_reason"], "XAI_API_KEY nije postavljen u .env fajlu.");
  cfg["runtime"]["ai_running"] = true;
  doc = build(cfg);
  EXPECT_EQ(doc["ai_enabled"], true);
  EXPECT_EQ(doc["ai_off_reason"], nullptr);  // a stale reason is not shown while it runs
  cfg["runtime"]["ai_running"] = false;
  cfg["grok"]["enabled"] = false;
  doc = build(cfg);
  EXPECT_EQ(doc["ai_enabled"], false);
  EXPECT_EQ(doc["ai_off_reason"], nullptr);  // turned off by the user: nothing to explain
}

// Opening read-only must fail on a missing file, and it must leave neither the file nor its
// directory behind.
TEST_F(State, NoJournalFileRaisesAndCreatesNothing) {
  EXPECT_ANY_THROW(build_state((dir / "none/journal.db").string(), testing::base_config(), {}));
  EXPECT_FALSE(std::filesystem::exists(dir / "none"));
}

TEST_F(State, MissingRequiredKeysShowNullWithOneLogLine) {
  testing::LogCapture log;
  Value cfg = testing::base_config();
  // One key loses its whole section and the other only itself, so both ways of being missing are
  // covered.
  cfg.erase("grok");
  cfg["risk"].erase("max_open_positions");
  Value doc = build(cfg);
  // The second build meets the same missing keys and must not add further lines.
  build(cfg);
  EXPECT_EQ(doc["ai"]["budget"], nullptr);
  EXPECT_EQ(doc["max_positions"], nullptr);
  EXPECT_EQ(doc["ai_enabled"], true);
  int lines = 0;
  // Each matching line adds 1. The bound is an upper one because the set of reported keys lives as
  // long as the process, so an earlier build may already have used up a line.
  for (const auto& l : log.lines()) lines += l.find("nije podešen") != std::string::npos;
  EXPECT_LE(lines, 2);  // once per key for the life of the process
}

TEST_F(State, SeededJournalFillsEveryRecordAsStored) {
  const auto now = SystemClock::instance().utc_now();
  const std::string today = stamp(now, "%Y-%m-%d");
  // Ticket 11 gets an open trade in the journal below and ticket 12 does not, which gives one
  // position with journal fields and one with nulls.
  journal.set("snapshot", J(R"({"ts": "2026-12-17T10:00:00+00:00", "demo": false,
      "account": {"balance": 1000.0, "equity": 1012.5, "currency": "USD"},
      "prices": {"XAUUSD": {"sym": "XAUUSD.m", "bid": 2000.1}},
      "positions": [{"ticket": 11, "symbol": "XAUUSD", "profit": 3.5},
                    {"ticket": 12, "symbol": "EURUSD", "profit": -1.0}]})"));
  journal.set("news", J(R"({"macro_summary": "Mirno.", "high_impact_events": [{"name": "NFP"}]})"));
  journal.set("news_ts", "2026-12-17T09:00:00+00:00");
  journal.set("lessons", J(R"(["Ne juri."])"));
  journal.set("weekly_report", J(R"({"file": "nedelja-2026-12-14.png", "ts": "x"})"));
  // Stored as damaged JSON on purpose; the document must show null for it and still be built.
  journal._exec("INSERT INTO kv(k,v) VALUES('autobacktest','{bad')");
  journal._exec("INSERT INTO day_state(day,start_equity) VALUES(?,1000.0)", {today});
  journal.add_api_cost("analyst", 0.25);
  // Belongs to another day, so it raises the total to 1.25 while today stays at 0.25.
  journal._exec("INSERT INTO api_costs(ts,day,agent,usd) VALUES('x','2020-01-01','bull',1.0)");
  journal.set_agent("analyst", "working", "čitam", "XAUUSD");
  // This agent is not among the listed ones, so it must be appended at the end.
  journal.set_agent("zeta", "talking");
  journal.add_event("trend", "say", "prvi");
  // This event is left out for its agent and the next one for its kind, so two of the four remain
  // in the feed.
  journal.add_event("sol_trend", "buy", "solana");
  journal.add_event("scout", "scan_ok", "skener");
  journal.add_event("system", "cmd", "drugi");
  journal._exec(
      "INSERT INTO decisions(ts,symbol,analyst,bull,bear,trader,risk_verdict,final_action) "
      "VALUES('t1','XAUUSD','{\"a\": 1}','{\"b\": 1}','{\"c\": 1}',NULL,'ok','buy')");
  // The newer decision has an analyst text that cannot be decoded and no bull or bear. It becomes
  // the decision, with an empty analyst object, while the debate stays with the older row.
  journal._exec(
      "INSERT INTO decisions(ts,symbol,analyst,bull,bear,risk_verdict,final_action) "
      "VALUES('t2','EURUSD','not json',NULL,NULL,'veto','skip')");
  // Monday 2024-03-04 09:30 twice, one null profit on Tuesday.
  closed_trade(1, "trend", 1.5, "2024-03-04 09:30:00");
  // The empty desk name is reported under "ai", which is why that entry shows one trade with a pnl
  // of 2.0.
  closed_trade(2, "", 2, "2024-03-04 09:45:10");
  closed_trade(3, "trend", -4.0, "2024-03-05 23:00:00");
  closed_trade(4, "trend", nullptr, "2024-03-05 23:10:00");
  // The stamp is no date, so the trade counts in the statistics but appears in no heat map cell.
  // Its desk is not configured either, so it has no entry under the desks.
  closed_trade(5, "other", 0.0, "bad stamp");
  TradeFields open;
  // The ticket equals that of the first snapshot position, which is how the two are joined.
  open.ticket = 11;
  open.symbol = "XAUUSD";
  open.side = "buy";
  open.sl = 1990.0;
  open.risk_usd = 10.0;
  open.confidence = 0.7;
  open.reason = "ema";
  journal.add_trade(open);
  journal.add_review(review("approve"));
  // Refers to trade 3, closed at -4.0. Together with the shadow closed at 2.5 below this makes two
  // closed cases with a sum of -1.5.
  journal.add_review(review("veto", 3));
  auto sid = journal.add_shadow(shadow("ai", "X", "ai"));
  journal.close_shadow(sid, 2.5, 1.0);
  ShadowFields manual = shadow("trend", "X", "manual");
  manual.src_ticket = 9;
  // The shadow closes at 3.0, so the expected delta is 3.0 - 1.0 = 2.0.
  manual.manual_pnl = 1.0;
  auto m = journal.add_shadow(manual);
  journal.close_shadow(m, 3.0, 1.0);
  // Left open, so it counts as a trade and as open but brings no profit and no win.
  journal.add_shadow(shadow("trend", "GBPUSD", "watch"));
  journal.add_command("close", 11, 0.5);
  // Still pending, so its payload must appear as an empty result and not as an answer.
  journal.add_command("settings", 0, 1.0, std::string("{\"fields\": {}}"));
  auto done = journal.add_command("chart", 11);
  journal.finish_command(done, "done", "trade-11.png");
  journal.set_exit_plan(11, 50.0, 10.0, 5.0, "plan");
  journal.add_alert("take", "Uzmi profit", 11, "XAUUSD", {"take", "ignore"}, "good");
  // The snapshot holds no position with this ticket, so the alert stays in the list but loses its
  // actions.
  journal.add_alert("take", "Uzmi profit", 13, "XAUUSD", {"take", "ignore"}, "good");  // closed
  // Damaged actions and no ticket: the actions become an empty list because they cannot be
  // decoded, not because a position is gone.
  journal._exec(
      "INSERT INTO mentor_alerts(ts,rule,actions,status) VALUES('t','r','[bad','active')");

  Value cfg = testing::base_config();
  // Desks a and b compete for one slot, c and d for the default one. The enabled desk must win in
  // both orders, first in one pair and second in the other.
  cfg["desks"] = J(R"({"a": {"slot": "aggr", "enabled": true, "name": "Prvi"},
      "b": {"slot": "aggr", "enabled": false, "role": null},
      "c": {"enabled": false, "strategy": "range"}, "d": {"enabled": true}})");
  // `paused` is the number 1 here, and the document must turn it into true.
  cfg["runtime"] = J(R"({"paused": 1, "watch": {"a": {"XAUUSD": {"ts": "t", "desk": "a"}}},
      "blocked_symbols": {"BTCUSD": "spread"}, "broker_report": ["ok"]})");
  cfg["risk"]["holidays_enabled"] = true;
  DashboardHooks hooks;
  // Checks from inside the call that the hook receives the current UTC day as text.
  hooks.holiday_name = [&](const std::string& d) -> std::optional<std::string> {
    EXPECT_EQ(d, today);
    return "Božić";
  };
  hooks.settings_snapshot = [] { return J(R"({"fields": {}})"); };
  Value doc = build(cfg, hooks);

  EXPECT_EQ(doc["snapshot_ts"], "2026-12-17T10:00:00+00:00");
  EXPECT_EQ(doc["demo"], false);
  EXPECT_EQ(doc["day"], J(R"({"start_equity": 1000.0, "pnl": 12.5})"));
  EXPECT_EQ(doc["ai"], J(R"({"today": 0.25, "total": 1.25, "budget": 2.5})"));
  // All five closed trades are counted, including the one with a null profit and the one with the
  // bad stamp.
  EXPECT_EQ(doc["stats"]["trades"], 5);
  EXPECT_EQ(doc["stats"]["wins"], 2);
  EXPECT_DOUBLE_EQ(doc["stats"]["pnl"].get<double>(), -0.5);
  // Winnings are 1.5 + 2 and the only loss is 4.0.
  EXPECT_DOUBLE_EQ(doc["stats"]["pf"].get<double>(), 3.5 / 4.0);
  EXPECT_EQ(doc["desks"], J(R"({
      "a": {"trades": 0, "pnl": 0, "wins": 0, "pf": null, "ai_cost": 0.0},
      "b": {"trades": 0, "pnl": 0, "wins": 0, "pf": null, "ai_cost": 0.0},
      "c": {"trades": 0, "pnl": 0, "wins": 0, "pf": null, "ai_cost": 0.0},
      "d": {"trades": 0, "pnl": 0, "wins": 0, "pf": null, "ai_cost": 0.0},
      "ai": {"trades": 1, "pnl": 2.0, "wins": 1, "pf": null, "ai_cost": 1.25}})"));
  EXPECT_EQ(doc["rule_desks"], J(R"({
      "aggr": {"key": "a", "name": "Prvi", "role": "", "enabled": true, "strategy": "", "symbols": []},
      "scalper": {"key": "d", "name": "D", "role": "", "enabled": true, "strategy": "", "symbols": []}})"));
  EXPECT_EQ(doc["ai_review"],
            J(R"({"approved": 1, "vetoed": 1, "shadow_closed": 2, "shadow_pnl": -1.5})"));
  EXPECT_EQ(doc["lessons"], J(R"(["Ne juri."])"));
  EXPECT_EQ(doc["positions"][0]["risk_usd"], 10.0);
  EXPECT_EQ(doc["positions"][0]["initial_sl"], 1990.0);
  EXPECT_EQ(doc["positions"][0]["confidence"], 0.7);
  EXPECT_EQ(doc["positions"][0]["breakeven_done"], 0);
  EXPECT_EQ(doc["positions"][1], J(R"({"ticket": 12, "symbol": "EURUSD", "profit": -1.0,
      "risk_usd": null, "confidence": null, "reason": null, "opened_at": null, "initial_sl": null,
      "breakeven_done": null})"));
  EXPECT_EQ(doc["agents"]["analyst"]["state"], "working");
  EXPECT_EQ(doc["agents"]["analyst"]["text"], "čitam");
  EXPECT_EQ(std::prev(doc["agents"].end()).key(), "zeta");
  ASSERT_EQ(doc["events"].size(), 2u);
  EXPECT_EQ(doc["events"][0]["text"], "drugi");
  EXPECT_EQ(doc["decision"]["symbol"], "EURUSD");
  EXPECT_EQ(doc["decision"]["analyst"], Value::object());
  EXPECT_EQ(doc["decision"]["bull"], nullptr);
  EXPECT_EQ(doc["debate"],
            J(R"({"ts": "t1", "symbol": "XAUUSD", "bull": {"b": 1}, "bear": {"c": 1}})"));
  EXPECT_EQ(doc["trades"].size(), 5u);
  EXPECT_EQ(doc["trades"][0]["ticket"], 5);  // "bad stamp" sorts last as text, first descending
  EXPECT_EQ(doc["news"], J(R"({"summary": "Mirno.", "ts": "2026-12-17T09:00:00+00:00",
      "events": [{"name": "NFP"}]})"));
  EXPECT_EQ(doc["exit_plans"]["11"]["target_usd"], 50.0);
  ASSERT_EQ(doc["alerts"].size(), 3u);
  EXPECT_EQ(doc["alerts"][0]["actions"], Value::array());
  // An alert of a position the terminal no longer holds offers no action on it.
  EXPECT_EQ(doc["alerts"][1]["ticket"], 13);
  EXPECT_EQ(doc["alerts"][1]["actions"], Value::array());
  EXPECT_EQ(doc["alerts"][2]["actions"], J(R"(["take", "ignore"])"));
  EXPECT_EQ(
      doc["discipline"],
      J(R"({"manual_closed": 1, "delta": 2.0, "manual_pnl": 1.0, "bot_pnl": 3.0, "open": 0})"));
  EXPECT_EQ(doc["shadow_watch"],
            J(R"({"GBPUSD": {"trades": 1, "pnl": 0.0, "open": 1, "wins": 0}})"));
  // The null profit counts among the two trades at 23 hours on Tuesday but adds neither profit nor
  // a win.
  EXPECT_EQ(doc["heatmap"], J(R"([{"wd": 0, "h": 9, "n": 2, "pnl": 3.5, "wins": 2},
                                  {"wd": 1, "h": 23, "n": 2, "pnl": -4.0, "wins": 0}])"));
  EXPECT_EQ(doc["watch"], cfg["runtime"]["watch"]);
  EXPECT_EQ(doc["onboarded"], true);
  EXPECT_EQ(doc["paused"], true);
  ASSERT_EQ(doc["commands"].size(), 3u);
  // The newest command comes first: the finished chart with its answer, then the pending settings
  // with a blank result, then the pending close with null.
  EXPECT_EQ(doc["commands"][0]["result"], "trade-11.png");
  EXPECT_EQ(doc["commands"][1]["result"], "");
  EXPECT_EQ(doc["commands"][2]["result"], nullptr);
  EXPECT_THAT(doc["commands"][0].size(), 8u);
  EXPECT_EQ(doc["runtime"], J(R"({"blocked_symbols": {"BTCUSD": "spread"}, "broker_report": ["ok"],
      "holiday": "Božić", "autobacktest": null,
      "weekly_report": {"file": "nedelja-2026-12-14.png", "ts": "x"}})"));
  EXPECT_EQ(doc["settings"], J(R"({"fields": {}})"));

  // The hook is still set, so a null holiday here comes from the switch alone.
  cfg["risk"]["holidays_enabled"] = false;
  EXPECT_EQ(build(cfg, hooks)["runtime"]["holiday"], nullptr);
}

TEST_F(State, EquityCurveIsThinnedTo241Points) {
  const auto now = SystemClock::instance().utc_now();
  // Replaces the curve with `n` samples five minutes apart whose equity is their own index, so the
  // output shows which samples were picked. Even 480 of them reach back only 40 hours, well inside
  // the seven-day window.
  auto fill = [&](int n) {
    journal._exec("DELETE FROM equity_history");
    for (int i = 0; i < n; ++i) {
      journal._exec("INSERT INTO equity_history(ts,balance,equity) VALUES(?,1,?)",
                    {stamp(now - std::chrono::minutes(5 * (n - i))), i});
    }
    return build(testing::base_config())["equity"];
  };
  EXPECT_EQ(fill(240).size(), 240u);
  // One sample above the limit: thinning picks indices 0 to 239 and then adds 240, so nothing is
  // lost.
  EXPECT_EQ(fill(241).size(), 241u);
  Value e = fill(480);
  ASSERT_EQ(e.size(), 241u);
  // The step is 480 / 240 = 2, so point 1 is sample 2 and point 239 is sample 478; the last point
  // is the newest sample, 479.
  EXPECT_EQ(e[0][1], 0);
  EXPECT_EQ(e[1][1], 2);
  EXPECT_EQ(e[239][1], 478);
  EXPECT_EQ(e[240][1], 479);
}

TEST_F(State, AnOldJournalWithoutAlertsStillBuilds) {
  journal.set_exit_plan(11, 50.0, 10.0, 5.0);
  // Makes the alerts query fail in the middle of its step. Exit plans are read before it and
  // survive, while the shadow figures come after it and stay at their defaults.
  journal._exec("DROP TABLE mentor_alerts");
  Value doc = build(testing::base_config());
  EXPECT_EQ(doc["exit_plans"].size(), 1u);
  EXPECT_EQ(doc["alerts"], Value::array());
  EXPECT_EQ(doc["discipline"], nullptr);
  EXPECT_EQ(doc["shadow_watch"], Value::object());
  EXPECT_EQ(doc["heatmap"], Value::array());
}

TEST_F(State, CachedFiguresFollowEveryChangeOfTheirTables) {
  StateCache cache;
  const Value cfg = testing::base_config();
  closed_trade(1, "trend", 5.0, "2024-03-04 09:30:00");
  EXPECT_EQ(build(cfg, {}, &cache)["stats"]["trades"], 1);
  // Nothing was written since the previous build, so the kept figures apply and must give the same
  // answer.
  EXPECT_EQ(build(cfg, {}, &cache)["stats"]["trades"], 1);
  closed_trade(2, "trend", -1.0, "2024-03-04 10:30:00");
  Value doc = build(cfg, {}, &cache);
  EXPECT_EQ(doc["stats"]["trades"], 2);
  // The two trades closed at 9 and 10 hours, so they fall into separate cells.
  EXPECT_EQ(doc["heatmap"].size(), 2u);
  // An update leaves the number of rows as it was, so a cache that watched row counts alone would
  // miss it. The new sum is 5 + 7 = 12.
  journal._exec("UPDATE trades SET profit=7 WHERE ticket=2");
  EXPECT_EQ(build(cfg, {}, &cache)["desks"]["ai"]["trades"], 0);
  EXPECT_DOUBLE_EQ(build(cfg, {}, &cache)["stats"]["pnl"].get<double>(), 12.0);
  // Changes only the reviews table. The veto points at closed trade 2, which makes one closed
  // case.
  journal.add_review(review("veto", 2));
  EXPECT_EQ(build(cfg, {}, &cache)["ai_review"]["shadow_closed"], 1);
  // Changes only the shadow trades, opening one and closing it at once through the id that
  // add_shadow returns.
  journal.close_shadow(journal.add_shadow(shadow("", "X", "manual")), 1.0, 1.0);
  EXPECT_EQ(build(cfg, {}, &cache)["discipline"]["manual_closed"], 1);
}

}  // namespace
}  // namespace brontix
