// The rule desk's construction, statements, sessions, pass and loop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "config/i18n_table.h"
#include "config/testing_log.h"
#include "core/json.h"
#include "desk/test_support.h"
#include "testing/shipped_i18n.h"

namespace brontix::desktest {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Drives a rule desk through the fixture's simulated terminal, journal, clock and scripted
// strategy, and reads the results back from the journal, the notices and the log. The tests go
// from construction through statements, profit and sessions to whole passes and the threaded loop,
// and end with the English forms of the texts. The script's call counter is the main witness: it
// shows whether a pass got as far as asking the strategy for a signal.
TEST_F(DeskTest, TakesNameSlotIconParamsAndCryptoAtConstruction) {
  config([&](Value& v) {
    alfa(v)["params"] = {{"n", 20}};
    v["crypto_symbols"] = {"btcusd", "ETHUSD"};
  });
  RuleDesk& a = desk();
  EXPECT_EQ(a.name(), "ALFA");
  EXPECT_EQ(a.agent(), "aggr");
  EXPECT_EQ(a.icon(), "🔥");
  EXPECT_EQ(a.entry_tf(), "M5");
  EXPECT_THAT(a.needs(), ElementsAre("M5"));
  EXPECT_EQ(a.crypto(), (std::set<std::string>{"BTCUSD", "ETHUSD"}));
  // Changed after construction: the desk must keep 20, since its parameters are a copy.
  config([&](Value& v) { alfa(v)["params"]["n"] = 99; });
  EXPECT_EQ(a.params(), Value::parse(R"({"n": 20})"));

  struct Case {
    Value entry_extra;
    std::string name, agent, icon;
  };
  // An empty name is kept, a missing one becomes the key in upper case, and a missing slot becomes
  // "scalper". The unlisted slot "tim9" stays as the agent name but gets the fallback icon.
  const Case cases[] = {
      {Value::parse(R"({"name": ""})"), "", "scalper", "📈"},
      {Value::parse(R"({"slot": "nonstop"})"), "BETA", "nonstop", "🔁"},
      {Value::parse(R"({"slot": "tim9", "name": "Beta tim"})"), "Beta tim", "tim9", "📈"},
  };
  for (const auto& c : cases) {
    config([&](Value& v) {
      // The whole entry is built anew for each case, so nothing carries over from the case before.
      Value e = {{"strategy", "session_breakout"}, {"symbols", {"XAUUSD"}}};
      e.update(c.entry_extra);
      v["desks"]["beta"] = e;
    });
    // No strategy is set in the options, so this desk takes its entry from the registry, and "M5"
    // below is the registry's value for session_breakout.
    DeskOptions o;
    o.clock = &clock;
    RuleDesk b(cfg, "beta", *mt, *j, o);
    EXPECT_EQ(b.name(), c.name);
    EXPECT_EQ(b.agent(), c.agent);
    EXPECT_EQ(b.icon(), c.icon);
    EXPECT_EQ(b.entry_tf(), "M5");
    EXPECT_TRUE(b.params().empty());
  }
  // Building four desks must leave no event and no agent status behind.
  EXPECT_TRUE(j->_all("SELECT * FROM events").empty());
  EXPECT_TRUE(j->_all("SELECT * FROM agent_status").empty());
}

TEST_F(DeskTest, ConstructionFailsNamingTheMissingKeyOrStrategy) {
  // Builds a desk from an edited configuration and answers the key named by the KeyError, or
  // "built" when nothing was thrown.
  auto key_of = [&](const std::function<void(Value&)>& edit, const std::string& key = "alfa") {
    // Starts again from the base, so an erased section does not spoil the cases after it.
    cfg.replace(base_config());
    config(edit);
    try {
      DeskOptions o;
      o.clock = &clock;
      RuleDesk(cfg, key, *mt, *j, o);
    } catch (const KeyError& e) {
      return e.key();
    }
    return std::string("built");
  };
  EXPECT_EQ(key_of([](Value& v) { v["desks"]["alfa"]["strategy"] = "nema"; }), "nema");
  EXPECT_EQ(key_of([](Value& v) { v["desks"]["alfa"].erase("strategy"); }), "strategy");
  EXPECT_EQ(key_of([](Value& v) { v.erase("risk"); }), "risk");
  EXPECT_EQ(key_of([](Value& v) { v.erase("desks"); }), "desks");
  // Here `desks` exists but the entry does not, so the error names the desk's own key, unlike the
  // case above it.
  EXPECT_EQ(key_of([](Value&) {}, "gama"), "gama");
  // The control case: the unedited base builds, so the failures above come from the edits.
  EXPECT_EQ(key_of([](Value&) {}), "built");
}

TEST_F(DeskTest, IdleStatusIsThrottledAfterAStatementAndWhenRepeated) {
  RuleDesk& a = desk();
  a.status("idle", "Prvi.");  // a fresh desk writes at once
  EXPECT_EQ(agent_text("aggr"), "Prvi.");
  // With the row deleted, its return or absence shows whether the next call wrote. Comparing texts
  // could not tell, because the text is the same.
  j->_exec("DELETE FROM agent_status");
  a.status("idle", "Prvi.");  // unchanged idle text: not written again
  EXPECT_FALSE(agent("aggr"));
  a.status("working", "Radim.");
  j->_exec("DELETE FROM agent_status");
  a.status("working", "Radim.");  // other states always write
  EXPECT_EQ(agent_text("aggr"), "Radim.");

  // Without tg the event and the status are still written; just the notice is left out.
  a.say("Izjava.", "XAUUSD", "warn", false);
  EXPECT_TRUE(notices.empty());
  auto ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["agent"], "aggr");
  EXPECT_EQ(ev[0]["kind"], "warn");
  EXPECT_EQ(ev[0]["symbol"], "XAUUSD");
  EXPECT_EQ((*agent("aggr"))["state"], "talking");

  // The quiet period counts from the statement above: at 1 minute the idle text is dropped.
  clock.advance(1min);
  a.status("idle", "Drugi.");  // within 2 minutes of the statement
  EXPECT_EQ(agent_text("aggr"), "Izjava.");
  clock.advance(1min);
  // Two minutes have passed, so the quiet period no longer applies, and it is the comparison with
  // the last text that stops this one. A statement's text counts as the last status.
  a.status("idle", "Izjava.");  // same text as the statement: never written
  EXPECT_EQ((*agent("aggr"))["state"], "talking");
  a.status("idle", "Drugi.");  // exactly 2 minutes later
  EXPECT_EQ(agent_text("aggr"), "Drugi.");
  EXPECT_EQ((*agent("aggr"))["state"], "idle");

  a.say("Sa obaveštenjem.");
  EXPECT_THAT(notices, ElementsAre("🔥 ALFA: Sa obaveštenjem."));
  EXPECT_EQ(events().back()["kind"], "say");
}

TEST_F(DeskTest, DeskPnlTodayCountsOwnPositionsAndTodaysCloses) {
  RuleDesk& a = desk();
  // No closes and no positions give exactly zero.
  EXPECT_EQ(a.desk_pnl_today(), 0.0);
  const std::string sym = gold();
  ASSERT_TRUE(mt->open_market(sym, "buy", 0.1, 0, 0, "x").ok);
  // Opened through another client; it must not show among the desk's own positions below.
  ASSERT_TRUE(other->open_market(sym, "sell", 0.1, 0, 0, "x").ok);
  clock.advance(10min);
  TradeFields t;
  t.ticket = 1;
  t.symbol = "XAUUSD";
  t.desk = "alfa";
  j->add_trade(t);
  j->close_trade(1, 40.0, 1.0);
  t.ticket = 2;
  j->add_trade(t);
  // Closed by hand-written SQL to date it the day before, which close_trade takes no argument for.
  j->_exec(
      "UPDATE trades SET status='closed', profit=-100, closed_at='2025-12-16 10:00:00' "
      "WHERE ticket=2");
  t.ticket = 3;
  // Today's close, but of another desk.
  t.desk = "beta";
  j->add_trade(t);
  j->close_trade(3, 7.0, 1.0);
  const auto mine = mt->positions();
  ASSERT_EQ(mine.size(), 1u);
  const double floating = mine[0].profit + mine[0].swap.value_or(0.0);
  // Just ticket 1 and the desk's own position count. Taking in the other two closes would give 40
  // - 100 + 7 = -53 plus the floating part.
  EXPECT_DOUBLE_EQ(a.desk_pnl_today(), 40.0 + floating);
}

TEST_F(DeskTest, SessionsAdmitStartAndRefuseEnd) {
  RuleDesk& a = desk();
  struct Case {
    const char* sessions;
    int hour, minute;
    bool allowed;
  };
  // The pairs of cases sit on both sides of a boundary. [22, 2] admits neither 23:00 nor 1:00,
  // because no hour is both at least 22 and below 2; the split form admits both sides of midnight.
  // An empty list and null both mean the whole day.
  const Case cases[] = {
      {"[[7, 11]]", 7, 0, true},
      {"[[7, 11]]", 10, 59, true},
      {"[[7, 11]]", 11, 0, false},
      {"[[7, 11]]", 6, 59, false},
      {"[[22, 2]]", 23, 0, false},
      {"[[22, 2]]", 1, 0, false},
      {"[[22, 24], [0, 2]]", 22, 0, true},
      {"[[22, 24], [0, 2]]", 1, 59, true},
      {"[[22, 24], [0, 2]]", 2, 0, false},
      {"[[13.5, 16]]", 13, 30, true},
      {"[[13.5, 16]]", 13, 29, false},
      {"[]", 23, 59, true},
      {"null", 0, 0, true},
  };
  for (const auto& c : cases) {
    config([&](Value& v) { alfa(v)["sessions"] = Value::parse(c.sessions); });
    // A Wednesday, so the weekend rule stays out of the way. The 30 seconds must not matter:
    // 13:29:30 is still before 13.5.
    const UtcTime t = simtest::utc(2025, 12, 17, c.hour, c.minute, 30);
    const auto [ok, reason] = a.in_session(t);
    EXPECT_EQ(ok, c.allowed) << c.sessions << " " << c.hour << ":" << c.minute;
    EXPECT_EQ(reason, ok ? "ok" : "Van radnog vremena tima (čekam sesiju).");
  }
  EXPECT_EQ(a.in_session(simtest::utc(2025, 12, 20, 10)),
            std::make_pair(false, std::string("Vikend – tržišta su zatvorena.")));
  EXPECT_EQ(a.in_session(simtest::utc(2025, 12, 19, 23, 59)).first, true);  // Friday 23:59
  // A non-empty string is not replaced by the default, so it reaches the type check. The time must
  // be a weekday, since the weekend answer comes before the list is read.
  config([&](Value& v) { alfa(v)["sessions"] = "9-17"; });
  EXPECT_THROW(a.in_session(simtest::utc(2025, 12, 17, 10)), TypeError);
}

TEST_F(DeskTest, PassStopsAtPauseHolidayWeekendAndSessionsWithTheirTexts) {
  // A signal is ready throughout, so zero calls mean that the checks held the pass back, not that
  // there was nothing to trade.
  buy_signal();
  RuleDesk& a = desk();
  config([](Value& v) { v["runtime"]["paused"] = true; });
  a.tick();
  EXPECT_EQ(agent_text("aggr"),
            "PAUZA – ne otvaram nove pozicije (uključi iz panela ili /resume).");
  EXPECT_EQ(script().calls, 0);

  config([](Value& v) { v["runtime"]["paused"] = false; });
  clock.set(simtest::utc(2025, 12, 25, 12));  // Thursday, Christmas
  a.tick();
  EXPECT_EQ(agent_text("aggr"), "Praznik (Božić) – tanka likvidnost, bez novih ulaza.");
  clock.set(simtest::utc(2027, 12, 25, 12));  // a Saturday: the holiday text wins
  // Changes the last status text first. Without this the repeated holiday text would be
  // suppressed, and the check below would read the row left by the earlier pass.
  a.status("idle", "x");
  a.tick();
  EXPECT_EQ(agent_text("aggr"), "Praznik (Božić) – tanka likvidnost, bez novih ulaza.");
  // Same Saturday with the holiday check off: the next check in line now gives its text.
  config([](Value& v) { v["risk"]["holidays_enabled"] = false; });
  a.tick();
  EXPECT_EQ(agent_text("aggr"), "Vikend – tržišta su zatvorena.");

  clock.set(wednesday_noon());
  // The clock stands at noon, an hour past the end of this window.
  config([&](Value& v) { alfa(v)["sessions"] = {{7, 11}}; });
  a.tick();
  EXPECT_EQ(agent_text("aggr"), "Van radnog vremena tima (čekam sesiju).");
  EXPECT_EQ(script().calls, 0);
  // The refusals are idle statuses, which write no events.
  EXPECT_TRUE(events().empty());
}

TEST_F(DeskTest, PassSkipsBlockedUnknownAndClosedSymbols) {
  RuleDesk& a = desk();
  config([&](Value& v) {
    // Lower case on purpose: the block is stored under "XAUUSD" and must still apply. The second
    // name is unknown to the terminal, so no symbol is left and the pass reports closed markets.
    alfa(v)["symbols"] = {"xauusd", "NEPOZNAT"};
    v["runtime"]["blocked_symbols"] = {{"XAUUSD", "spread"}};
  });
  a.tick();
  EXPECT_EQ(agent_text("aggr"), "Tržišta su zatvorena.");
  EXPECT_EQ(script().calls, 0);

  config([&](Value& v) {
    alfa(v)["symbols"] = {"XAUUSD", "EURUSD"};
    alfa(v)["idle_text"] = "Strpljivo.";
    v["runtime"].erase("blocked_symbols");
  });
  a.tick();
  EXPECT_EQ(agent_text("aggr"), "Pratim XAUUSD, EURUSD (donchian, M5). Strpljivo.");
  // One call for each of the two symbols.
  EXPECT_EQ(script().calls, 2);
}

TEST_F(DeskTest, AnErrorInOneSymbolsEntryDoesNotStopTheNext) {
  testing::LogCapture logs;
  buy_signal();
  config([&](Value& v) { alfa(v)["symbols"] = {"XAUUSD", "EURUSD"}; });
  auto f = sim->faults();
  // Lets the first symbol's entry fail while the second still has its ticks.
  f.missing_ticks = {"XAUUSD"};
  sim->set_faults(f);
  script() = Script{1, 0.01, 0.02, 0.01};
  desk().tick();
  // Both symbols got as far as the strategy, so the failure came after the signal.
  EXPECT_EQ(script().calls, 2);
  EXPECT_THAT(logs.lines(), has_line("desk|error|ALFA greška kod XAUUSD: "));
  // A bar is marked as used before the entry can fail, so the same bar is not tried again on the
  // next pass.
  EXPECT_EQ(d->last_bar().size(), 2u);  // the failed symbol's bar is consumed too
  EXPECT_EQ(mt->positions().size(), 1u);
  EXPECT_THAT(agent_text("aggr"), HasSubstr("Otvoren KUPI EURUSD"));
}

TEST_F(DeskTest, WatchingTextOnlyWithoutAnOpenPosition) {
  RuleDesk& a = desk();
  const auto r = mt->open_market(gold(), "buy", 0.01, 0, 0, "x");
  ASSERT_TRUE(r.ok);
  // The journal row matters: without it the pass would take the position over and replace the
  // status with its own statement.
  j->add_trade(TradeFields{*r.ticket, "XAUUSD", "buy", 0.01, *r.price, 0, 0, 0, {}, "r", "alfa"});
  a.status("idle", "Ranije.");
  a.tick();
  // The earlier text stays because the watching text is skipped while a position is open.
  EXPECT_EQ(agent_text("aggr"), "Ranije.");
  EXPECT_EQ(script().calls, 0);  // the open position's symbol is not evaluated
}

TEST_F(DeskTest, AManagementFailureEndsThePassBeforeAnyEntry) {
  buy_signal();
  RuleDesk& a = desk();
  // Makes the settling of paper trades fail inside manage, which runs first in the pass.
  j->_exec("DROP TABLE shadow_trades");
  EXPECT_THROW(a.tick(), std::exception);
  EXPECT_EQ(script().calls, 0);
  // No status either: the exception leaves tick before any of its texts is written.
  EXPECT_FALSE(agent("aggr"));
}

TEST_F(DeskTest, AFailedPassIsLoggedOnceAndTheLoopWaitsForTheNext) {
  testing::LogCapture logs;
  RuleDesk& a = desk();
  auto f = sim->faults();
  f.no_account = true;  // the reconnection fails
  sim->set_faults(f);
  // An hour's wait keeps a second pass, and with it a second error, out of the test.
  config([&](Value& v) { alfa(v)["poll_seconds"] = 3600; });
  auto errors = [&] {
    int n = 0;
    for (const auto& l : logs.lines()) n += l.rfind("desk|error|ALFA petlja: ", 0) == 0;
    return n;
  };
  // run_forever blocks this thread, so another one has to stop it. It may do so before the wait
  // has begun; the stop flag is tested first, so the loop still ends.
  std::thread stopper([&] {
    wait_until([&] { return errors() >= 1; });
    a.stop();
  });
  a.run_forever();
  stopper.join();
  EXPECT_EQ(errors(), 1);
  EXPECT_THAT(logs.lines(), has_line("desk|info|ALFA pokrenut: XAUUSD (donchian na M5)"));
  // The connection is checked before the pass, so a failed reconnection means tick is not called.
  EXPECT_EQ(script().calls, 0);
}

TEST_F(DeskTest, StopEndsTheLoopDuringTheWaitWithoutAnotherPass) {
  RuleDesk& a = desk();
  config([&](Value& v) { alfa(v)["poll_seconds"] = 3600; });
  std::thread t([&] { a.run_forever(); });
  // The first pass writes the watching status; then the loop waits an hour.
  wait_until([&] { return !agent_text("aggr").empty(); });
  a.stop();
  t.join();  // returns at once, not after an hour
  // Still one: being woken by stop leads out of the loop, not into another pass.
  EXPECT_EQ(script().calls, 1);

  RuleDesk& b = desk();
  // The flag is set before the loop starts and is tested ahead of the first pass, so run_forever
  // returns on this same thread and the call count does not move.
  b.stop();
  b.run_forever();  // stopped before the first pass
  EXPECT_EQ(script().calls, 1);
}

TEST_F(DeskTest, ALoopWithoutSymbolsLogsAndEndsQuietly) {
  testing::LogCapture logs;
  config([&](Value& v) { alfa(v).erase("symbols"); });
  // Called without a thread or a stop: the start line needs `symbols`, and the missing key ends
  // the call before the loop. If it entered the loop, this test would hang.
  desk().run_forever();
  EXPECT_THAT(logs.lines(), has_line("desk|error|ALFA petlja: symbols"));
}

}  // namespace
}  // namespace brontix::desktest

namespace brontix::desktest {
namespace {

// The desk's statements and idle texts come out in English through the shipped web/i18n.json.
TEST(DeskTranslations, StatementsAndIdleTextsHaveEnglishForms) {
  i18n::Table table;
  testing::load_shipped_i18n(table);
  // Pairs of a Serbian text and the English form expected for it. The texts carry sample symbols,
  // prices, tickets and results, so the table has to bring these values over unchanged while it
  // translates the words around them. Changing the wording of a desk statement needs a matching
  // change in the table and here.
  const std::pair<const char*, const char*> cases[] = {
      {"🔥 ALFA: Otvoren KUPI XAUUSD 0.09 lot @ 2350.25. SL 2340.25, TP 2370.25. Rizik $96.75.",
       "🔥 ALFA: Opened BUY XAUUSD 0.09 lot @ 2350.25. SL 2340.25, TP 2370.25. Risk $96.75."},
      {"📈 ALFA: ❌ Zatvoren PRODAJ EURUSD 0.1 lot: -3.50$ (-0.07R)",
       "📈 ALFA: ❌ Closed SELL EURUSD 0.1 lot: -3.50$ (-0.07R)"},
      {"XAUUSD: broker je odbio nalog (retcode 10006: Request rejected).",
       "XAUUSD: the broker refused the order (retcode 10006: Request rejected)."},
      {"XAUUSD: signal KUPI – SAMO GLEDAM (virtuelno, bez naloga). Rizik $12.5.",
       "XAUUSD: BUY signal – WATCH ONLY (virtual, no order). Risk $12.5."},
      {"XAUUSD: AI tim je ODBIO PRODAJ – pratim ga kao senku.",
       "XAUUSD: the AI team REFUSED the SELL – following it as a shadow."},
      {"XAUUSD: odobreno. Rizik $96.75, odnos 2.0, 0.09 lot.",
       "XAUUSD: approved. Risk $96.75, ratio 2.0, 0.09 lot."},
      {"Ulazim: KUPI XAUUSD...", "Entering: BUY XAUUSD..."},
      {"XAUUSD: pred vikend – zatvaram poziciju.",
       "XAUUSD: before the weekend – closing the position."},
      {"Samo gledam XAUUSD (PRODAJ): +4.20$ (tp).", "Watching only XAUUSD (SELL): +4.20$ (tp)."},
      {"Senka XAUUSD (KUPI, AI odbio): -1.00$ (sl).",
       "Shadow XAUUSD (BUY, refused by the AI): -1.00$ (sl)."},
      {"Disciplina XAUUSD: ručno si uzeo +12.50$, bot bi završio -3.00$ (sl) – razlika +15.50$.",
       "Discipline XAUUSD: you took +12.50$ by hand, the bot would have ended with -3.00$ (sl) – "
       "difference +15.50$."},
      {"Pratim XAUUSD, EURUSD (donchian, H1). Čekam signal.",
       "Watching XAUUSD, EURUSD (donchian, H1). Waiting for a signal."},
      {"Vikend – tržišta su zatvorena.", "Weekend – the markets are closed."},
      {"Tržišta su zatvorena.", "The markets are closed."},
      {"🔥 ALFA: Pozicija #12 (PRODAJ XAUUSD 0.05 lot @ 2350.25, otvorena 2025-12-17 11:58:00 "
       "UTC) nije bila u dnevniku – preuzimam je i vodim od sada.",
       "🔥 ALFA: Position #12 (SELL XAUUSD 0.05 lot @ 2350.25, opened 2025-12-17 11:58:00 UTC) "
       "was not in the journal – taking it over and managing it from now on."},
      {"Preuzeta iz terminala posle prekida rada.",
       "Taken over from the terminal after the work stopped."},
  };
  // The source text is printed on failure, to show which pair did not match.
  for (const auto& [sr, en] : cases) EXPECT_EQ(table.translate(sr, "en"), en) << sr;
}

}  // namespace
}  // namespace brontix::desktest
