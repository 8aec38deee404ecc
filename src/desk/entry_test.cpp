// The rule desk's signal intake, entry and AI review request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/testing_log.h"
#include "desk/test_support.h"

namespace brontix::desktest {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Returns the keys in iteration order, so a comparison with ElementsAre checks their order as well
// as their presence.
std::vector<std::string> keys(const Value& m) {
  std::vector<std::string> out;
  for (const auto& [k, v] : m.items()) out.push_back(k);
  return out;
}

// Fixture for whole passes through try_enter. A test scripts the signal, the configuration and,
// where needed, the reviewer or broker faults, runs enter, and then reads the outcome from the
// positions, the journal rows, the events and the notices.
class Entry : public DeskTest {
 protected:
  // One pass of the desk's entry for XAUUSD now.
  void enter(RuleDesk& a) { a.try_enter("XAUUSD", gold(), clock.utc_now(), Value()); }
  // Closes every position of the desk and forgets the journal's trades and reviews.
  void reset() {
    // Positions must go as well as rows, because try_enter returns at once while one is open on
    // the symbol. Events, shadow trades and a desk's consumed bars are left alone, so a test that
    // reuses a desk has to advance the clock too.
    for (const auto& p : mt->positions()) mt->close_position(p);
    j->_exec("DELETE FROM trades");
    j->_exec("DELETE FROM reviews");
    j->_exec("DELETE FROM decisions");
    notices.clear();
  }
  // The row with the highest ticket, or nothing when no trade was written; tests use the empty
  // case to show that no order was journalled.
  std::optional<Row> trade() { return j->_one("SELECT * FROM trades ORDER BY ticket DESC"); }
};

TEST_F(Entry, OpensTheOrderOncePerBarWithCommentStopsJournalAndNotice) {
  testing::LogCapture logs;
  buy_signal();
  RuleDesk& a = desk(false);
  enter(a);
  const auto pos = mt->positions();
  ASSERT_EQ(pos.size(), 1u);
  EXPECT_EQ(pos[0].comment, "brx-alfa");
  // The broker side uses "XAUUSD.m", while the journal row below has the base name "XAUUSD".
  EXPECT_EQ(pos[0].symbol, "XAUUSD.m");
  const auto t = trade();
  ASSERT_TRUE(t);
  const double entry = py::to_float((*t)["entry"]);
  // Compared exactly: the journalled entry has to be the fill price, not a value near it.
  EXPECT_EQ(entry, pos[0].price_open);
  EXPECT_NEAR(py::to_float((*t)["sl"]), entry - 10.0, 1e-9);
  EXPECT_NEAR(py::to_float((*t)["tp"]), entry + 20.0, 1e-9);
  EXPECT_EQ(pos[0].sl, py::to_float((*t)["sl"]));
  EXPECT_EQ(pos[0].tp, py::to_float((*t)["tp"]));
  EXPECT_EQ((*t)["ticket"], pos[0].ticket);
  EXPECT_EQ((*t)["symbol"], "XAUUSD");
  EXPECT_EQ((*t)["side"], "buy");
  EXPECT_EQ((*t)["volume"], 0.09);
  // No reviewer is attached, so there is no confidence and the reason has no AI part.
  EXPECT_TRUE((*t)["confidence"].is_null());
  EXPECT_EQ((*t)["reason"], "donchian na M5");
  EXPECT_EQ((*t)["desk"], "alfa");

  // The expected texts are built from the journalled values, so this also proves that messages and
  // row show the same numbers.
  const std::string risk = py::str((*t)["risk_usd"]);
  const std::string opened = "Otvoren KUPI XAUUSD 0.09 lot @ " + py::str((*t)["entry"]) + ". SL " +
                             py::str((*t)["sl"]) + ", TP " + py::str((*t)["tp"]) + ". Rizik $" +
                             risk + ".";
  const auto ev = events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0]["agent"], "risk");
  EXPECT_EQ(ev[0]["kind"], "approve");
  EXPECT_EQ(ev[0]["text"], "XAUUSD: odobreno. Rizik $" + risk + ", odnos 2.0, 0.09 lot.");
  EXPECT_EQ(ev[1]["agent"], "aggr");
  EXPECT_EQ(ev[1]["kind"], "open");
  EXPECT_EQ(ev[1]["text"], opened);
  // One notice for two events: the approval stays in the journal, the opening is also sent out.
  EXPECT_THAT(notices, ElementsAre("🔥 ALFA: " + opened));
  EXPECT_THAT(logs.lines(), has_line("desk|info|ALFA " + opened));
  EXPECT_EQ(agent_text("risk"), "XAUUSD: odobreno. Rizik $" + risk + ", odnos 2.0, 0.09 lot.");

  // With the position open nothing is computed; once it is gone the consumed bar stays consumed.
  const int calls = script().calls;
  enter(a);
  EXPECT_EQ(script().calls, calls);
  mt->close_position(pos[0]);
  enter(a);
  EXPECT_EQ(script().calls, calls + 1);
  EXPECT_TRUE(mt->positions().empty());
  EXPECT_EQ(events().size(), 2u);
  // The next closed bar is decided again.
  clock.advance(5min);
  enter(a);
  EXPECT_EQ(mt->positions().size(), 1u);
}

// A bar without a side is used up just like a traded one, so a buy signal appearing later within
// it is ignored.
TEST_F(Entry, ASilentBarIsConsumedAndPositionsOfOtherMagicsDoNotCount) {
  RuleDesk& a = desk(false);
  // This position is on the same symbol but opened through another client; if the desk counted it,
  // the pass would end before the signal and the call count would stay 0.
  ASSERT_TRUE(other->open_market(gold(), "buy", 0.01, 0, 0, "x").ok);
  enter(a);  // side 0
  EXPECT_EQ(script().calls, 1);
  ASSERT_EQ(a.last_bar().size(), 1u);
  buy_signal();
  enter(a);  // the same bar: never taken
  EXPECT_TRUE(mt->positions().empty());
  EXPECT_TRUE(events().empty());
  // An empty frame gives no signal at all, which ends the pass before the bar record and without
  // an event.
  script().empty = true;
  clock.advance(5min);
  enter(a);
  EXPECT_EQ(a.last_bar().size(), 1u);
  EXPECT_TRUE(events().empty());
}

// Walks through three refusals in the order try_enter checks them. A refused bar is consumed, so
// the clock moves on five minutes before the next attempt.
TEST_F(Entry, GateBlackoutAndPlanRefusalsAreStatementsWithoutTelegram) {
  buy_signal();
  // A limit of 0 is already reached with no position open, hence the "0" in the expected text.
  config([&](Value& v) { alfa(v)["max_open"] = 0; });
  RuleDesk& a = desk(false);
  enter(a);
  auto ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["kind"], "warn");
  EXPECT_EQ(ev[0]["text"], "XAUUSD: signal KUPI, ali već je otvoreno 0 pozicija.");

  // With the limit gone the gate lets the entry through, so the pass reaches the news check.
  config([&](Value& v) { alfa(v).erase("max_open"); });
  clock.advance(5min);
  // Ten minutes ahead lies inside the default window of 30 minutes before an event.
  const std::string at = py::strftime(clock.utc_now() + 10min, "%Y-%m-%d %H:%M");
  const Value news = {
      {"high_impact_events", {{{"name", "FOMC"}, {"time_utc", at}, {"currency", "USD"}}}}};
  a.try_enter("XAUUSD", gold(), clock.utc_now(), news);
  ev = events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[1]["kind"], "warn");
  EXPECT_EQ(ev[1]["text"],
            "XAUUSD: signal KUPI, ali pauza – važna vest za USD: FOMC u " + at + " UTC.");

  // With an ATR of 0 the plan gets no valid stop or target, and the sizing refuses the trade. This
  // refusal also sets the risk agent's text, without the signal part of the event.
  script().atr = 0.0;
  clock.advance(5min);
  enter(a);
  ev = events();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[2]["kind"], "reject");
  EXPECT_EQ(ev[2]["text"], "XAUUSD: signal KUPI preskočen – signal bez validnog SL/TP.");
  EXPECT_EQ(agent_text("risk"), "XAUUSD: signal bez validnog SL/TP.");
  EXPECT_EQ((*agent("risk"))["state"], "talking");
  // None of the three refusals sent a notice.
  EXPECT_TRUE(notices.empty());
  EXPECT_TRUE(mt->positions().empty());
  EXPECT_FALSE(trade());
}

// The review is switched on and a reviewer attached, so the empty call list proves that the paper
// branch returns first.
TEST_F(Entry, PaperOnlySymbolsGetAWatchShadowAndNoReview) {
  buy_signal();
  config([&](Value& v) {
    // Written in lower case to show that the match with XAUUSD ignores case.
    alfa(v)["shadow_symbols"] = {"xauusd"};
    alfa(v)["ai_review"] = true;
    // Differs from the default of 1440 minutes, so the check on the shadow row shows that the
    // setting is read.
    alfa(v)["max_hold_min"] = 90;
  });
  enter(desk());
  EXPECT_TRUE(mt->positions().empty());
  EXPECT_TRUE(reviewer.calls.empty());
  const auto sh = j->_one("SELECT * FROM shadow_trades");
  ASSERT_TRUE(sh);
  // "watch" marks a paper-only trade; a blocked veto leaves a shadow of kind "ai".
  EXPECT_EQ((*sh)["kind"], "watch");
  EXPECT_EQ((*sh)["reason"], "samo gledam");
  EXPECT_EQ((*sh)["desk"], "alfa");
  EXPECT_EQ((*sh)["symbol"], "XAUUSD");
  EXPECT_EQ((*sh)["max_hold_min"], 90);
  EXPECT_EQ((*sh)["volume"], 0.09);
  const auto ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["kind"], "shadow");
  EXPECT_EQ(ev[0]["text"], "XAUUSD: signal KUPI – SAMO GLEDAM (virtuelno, bez naloga). Rizik $" +
                               py::str((*sh)["risk_usd"]) + ".");
  EXPECT_TRUE(notices.empty());
}

// Runs the same 0.09-lot plan through five review outcomes and checks order, trade, review and
// decision rows against each other.
TEST_F(Entry, VerdictsResizeTheOrderAndExtendTheReason) {
  struct Case {
    std::string name, action, error;
    double confidence;
    double volume;  // the plan's 0.09 lots after the verdict
    std::string reason;
  };
  // Half of 0.09 is 4.5 steps, and the tie goes to the even 4, so "reduce" gives 0.04 and not
  // 0.05. An unknown word such as "hold" is recorded but changes no volume. A non-empty error
  // makes the reviewer fail, which must end like a veto with confidence 0.
  const Case cases[] = {
      {"approve", "approve", "", 0.81, 0.09, "donchian na M5; AI approve (0.81): Jak trend"},
      {"reduce", "reduce", "", 0.6, 0.04, "donchian na M5; AI reduce (0.60): Jak trend"},
      {"veto_resized", "veto", "", 0.2, 0.06, "donchian na M5; AI veto (0.20): Jak trend"},
      {"other_word", "hold", "", 0.5, 0.09, "donchian na M5; AI hold (0.50): Jak trend"},
      {"failure", "", "servis pao", 0.0, 0.06,
       "donchian na M5; AI veto (0.00): AI greška: servis pao"},
  };
  // ai_can_block is not set, so a veto shrinks the order and does not stop it.
  config([&](Value& v) {
    alfa(v)["ai_review"] = true;
    alfa(v)["veto_size_mult"] = 0.7;  // 0.063 lots go to 0.06; "reduce" keeps 0.5
  });
  // The clock stands still between cases, so each one needs a desk that has not consumed the
  // current bar; that is why desk() is called inside the loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture logs;
    reset();
    buy_signal();
    reviewer.calls.clear();
    reviewer.error = c.error;
    reviewer.answers(c.action, c.confidence, "Jak trend");
    enter(desk());
    ASSERT_EQ(reviewer.calls.size(), 1u);
    const auto t = trade();
    ASSERT_TRUE(t);
    EXPECT_EQ((*t)["volume"], c.volume);
    EXPECT_EQ((*t)["reason"], c.reason);
    EXPECT_EQ((*t)["confidence"], c.confidence);
    EXPECT_EQ(mt->positions().at(0).volume, c.volume);
    const auto rv = j->_one("SELECT * FROM reviews");
    ASSERT_TRUE(rv);
    // The failure case scripts no action, yet the row must say "veto", the word the desk puts in
    // itself.
    EXPECT_EQ((*rv)["verdict"], c.error.empty() ? c.action : "veto");
    EXPECT_EQ((*rv)["ticket"], (*t)["ticket"]);
    EXPECT_EQ((*rv)["reason"], c.reason);
    const auto dec = j->_one("SELECT * FROM decisions");
    ASSERT_TRUE(dec);
    EXPECT_EQ((*dec)["symbol"], "XAUUSD");
    // This column holds the plan's reason, which is "ok" for a plan that passed the sizing.
    EXPECT_EQ((*dec)["risk_verdict"], "ok");
    EXPECT_EQ((*dec)["final_action"], (c.error.empty() ? c.action : "veto") + "_buy");
    EXPECT_EQ(Value::parse(py::str((*dec)["triggers"])), Value::parse(R"(["donchian_buy"])"));
    // A failed review returns no stages, so the trader entry checked here is the one the desk
    // built from the error text.
    if (!c.error.empty()) {
      EXPECT_EQ(Value::parse(py::str((*dec)["trader"])),
                Value::parse(R"({"action": "veto", "reason": "AI greška: servis pao"})"));
      EXPECT_THAT(logs.lines(),
                  has_line("desk|warning|AI pregled nije uspeo (servis pao) za KUPI XAUUSD."));
    }
  }
}

// The first pass gives the risk at the full 0.09 lots, the second is halved to 0.04. The risk must
// shrink by 0.04 / 0.09, about 0.444, since the factor 0.5 would overstate what the rounded volume
// puts at stake.
TEST_F(Entry, AResizedVolumeScalesItsRisk) {
  buy_signal();
  config([&](Value& v) { alfa(v)["ai_review"] = true; });
  reviewer.answers("approve", 0.9, "ok");
  enter(desk());
  const double full_risk = py::to_float((*trade())["risk_usd"]);
  // Clears the first trade, so that the position check does not end the second pass and trade()
  // reads the new row.
  reset();
  reviewer.answers("reduce", 0.6, "ok");
  enter(desk());
  EXPECT_EQ((*trade())["risk_usd"], py::round(full_risk * 0.04 / 0.09, 2));
}

// With ai_can_block a veto sends no order. The trade lives on as a shadow, and a review row points
// to it by id.
TEST_F(Entry, ABlockingVetoKeepsTheTradeOnPaper) {
  buy_signal();
  config([&](Value& v) {
    alfa(v)["ai_review"] = true;
    alfa(v)["ai_can_block"] = true;
  });
  reviewer.answers("veto", 0.3, "Protiv trenda");
  enter(desk());
  EXPECT_TRUE(mt->positions().empty());
  EXPECT_FALSE(trade());
  const auto sh = j->_one("SELECT * FROM shadow_trades");
  ASSERT_TRUE(sh);
  EXPECT_EQ((*sh)["kind"], "ai");
  EXPECT_EQ((*sh)["reason"], "Protiv trenda");
  // No holding time is configured here, so the default of 1440 minutes, one day, applies.
  EXPECT_EQ((*sh)["max_hold_min"], 1440);
  const auto rv = j->_one("SELECT * FROM reviews");
  ASSERT_TRUE(rv);
  EXPECT_EQ((*rv)["verdict"], "veto");
  EXPECT_EQ((*rv)["confidence"], 0.3);
  EXPECT_EQ((*rv)["reason"], "Protiv trenda");
  // The link runs through the shadow id; the ticket stays null because no order exists.
  EXPECT_EQ((*rv)["shadow_id"], (*sh)["id"]);
  EXPECT_TRUE((*rv)["ticket"].is_null());
  // The decision is logged before the veto blocks, so it is there even without a trade.
  EXPECT_TRUE(j->_one("SELECT * FROM decisions"));
  const auto ev = events();
  // A single event: the pass returns before the approval step.
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["kind"], "reject");
  EXPECT_EQ(ev[0]["text"], "XAUUSD: AI tim je ODBIO KUPI – pratim ga kao senku.");
  EXPECT_TRUE(notices.empty());
}

// The first pass has no reviewer; the second has one but the shared switch is off. Both must trade
// the full plan as if ai_review were not set.
TEST_F(Entry, NoReviewWithoutAnalystsOrWithTheAiSwitchOff) {
  config([&](Value& v) { alfa(v)["ai_review"] = true; });
  for (int i = 0; i < 2; ++i) {
    reset();
    buy_signal();
    if (i == 1) config([](Value& v) { v["grok"] = {{"enabled", false}}; });
    enter(desk(i == 1));
    const auto t = trade();
    ASSERT_TRUE(t);
    EXPECT_EQ((*t)["volume"], 0.09);
    EXPECT_TRUE((*t)["confidence"].is_null());
    EXPECT_EQ((*t)["reason"], "donchian na M5");
  }
  // Checked after both passes, so it covers the one in which a reviewer was attached and could
  // have been called.
  EXPECT_TRUE(reviewer.calls.empty());
  EXPECT_FALSE(j->_one("SELECT * FROM decisions"));
  EXPECT_FALSE(j->_one("SELECT * FROM reviews"));
}

// The approval is told before the order is sent, so both events appear, and the refusal is the one
// that also produces a notice.
TEST_F(Entry, ABrokerRefusalIsToldWithTelegramAndWritesNoTrade) {
  buy_signal();
  // The current fault set is read, changed and written back, which leaves its other settings as
  // they were.
  auto f = sim->faults();
  f.refuse_orders = true;
  sim->set_faults(f);
  enter(desk(false));
  EXPECT_FALSE(trade());
  const auto ev = events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0]["kind"], "approve");
  EXPECT_EQ(ev[1]["kind"], "reject");
  EXPECT_THAT(py::str(ev[1]["text"]), StartsWith("XAUUSD: broker je odbio nalog (retcode 10006"));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_THAT(notices[0], StartsWith("🔥 ALFA: XAUUSD: broker je odbio nalog ("));
}

// Both errors must reach the caller as exceptions and not turn into a quiet refusal.
TEST_F(Entry, MissingAccountOrTickFailsTheEntryAndConsumesTheBar) {
  buy_signal();
  RuleDesk& a = desk(false);
  auto f = sim->faults();
  f.missing_ticks = {"XAUUSD.m"};
  sim->set_faults(f);
  EXPECT_THROW(enter(a), std::runtime_error);
  // The tick is fetched after the bar was recorded, so the failed pass has used the bar up.
  EXPECT_EQ(a.last_bar().size(), 1u);
  f.missing_ticks.clear();
  sim->set_faults(f);
  enter(a);  // the bar stays consumed
  EXPECT_TRUE(mt->positions().empty());
  // A new bar is needed to get as far as the gate, which is the first step to ask for the account.
  clock.advance(5min);
  f.no_account = true;
  sim->set_faults(f);
  EXPECT_THROW(enter(a), std::runtime_error);
}

// The prefix "brx-" takes 4 characters and 27 of the key follow, 31 in all.
TEST_F(Entry, AnOrderCommentCarriesTheFirst27CharactersOfALongKey) {
  const std::string key = "abcdefghijklmnopqrstuvwxyz0123";  // 30 characters
  // The long key gets a copy of alfa's settings, so the desk trades like alfa and differs in its
  // key.
  config([&](Value& v) { v["desks"][key] = alfa(v); });
  buy_signal();
  RuleDesk& a = desk(false, key);
  enter(a);
  ASSERT_EQ(mt->positions().size(), 1u);
  EXPECT_EQ(mt->positions()[0].comment, "brx-" + key.substr(0, 27));
}

// Compares doubles exactly, which works because resized_volume rounds to the step's decimals after
// multiplying.
TEST(ResizedVolume, GoesToTheNearestStepWithTheStepsDecimals) {
  struct Case {
    double volume, factor, step, min, expected;
  };
  // Most rows are ties: 1.5 steps go up to 2, while 2.5 and 4.5 go down to 2 and 4. In the fourth
  // row 0.5 steps round to 0, and the minimum lifts the result back to 0.01. With step 1.0 no
  // decimals are kept, and 3.0 halved becomes 2.0.
  const Case cases[] = {
      {0.10, 0.5, 0.01, 0.01, 0.05},     {0.03, 0.5, 0.01, 0.01, 0.02},
      {0.05, 0.5, 0.01, 0.01, 0.02},     {0.01, 0.5, 0.01, 0.01, 0.01},
      {0.003, 0.5, 0.001, 0.001, 0.002}, {0.009, 0.5, 0.001, 0.001, 0.004},
      {3.0, 0.5, 1.0, 1.0, 2.0},         {0.8, 0.5, 0.1, 0.1, 0.4},
  };
  for (const auto& c : cases) {
    SymbolSpec s;
    s.volume_step = c.step;
    s.volume_min = c.min;
    EXPECT_EQ(resized_volume(c.volume, c.factor, s), c.expected) << c.volume << " x " << c.factor;
  }
}

// Calls signal() directly, first without and then with the base symbol; the second form also
// writes the watch reading to the configuration.
TEST_F(Entry, SignalReadsTheLastClosedBarAndStoresTheWatchReading) {
  watch = &scripted_watch;
  RuleDesk& a = desk(false);
  const auto s = a.signal(gold());
  ASSERT_TRUE(s);
  EXPECT_FALSE(cfg.read()->contains("runtime"));  // no base symbol: no reading
  // Of the 320 rows asked for 319 come back, and the time of the last one is what the signal
  // reports as its bar.
  const auto m5 = *mt->rates(gold(), "M5", 320);
  EXPECT_EQ(m5.size(), 319u);
  EXPECT_EQ(s->bar, py::strftime(UtcTime{std::chrono::seconds{epoch_seconds(m5.time.back())}},
                                 "%Y-%m-%d %H:%M:%S"));
  EXPECT_EQ(s->side, 0);
  EXPECT_EQ(s->frames.size(), 1u);

  a.signal(gold(), "XAUUSD");
  // Readings are stored by desk key and then by base symbol.
  const Value reading = (*cfg.read())["runtime"]["watch"]["alfa"]["XAUUSD"];
  EXPECT_THAT(keys(reading),
              ElementsAre("pct", "dir", "upper", "lower", "ema", "allowed", "dist", "ts", "desk"));
  EXPECT_EQ(reading["desk"], "alfa");
  EXPECT_EQ(reading["ts"], clock.wall());
  EXPECT_EQ(reading["ema"], 319.0);

  // Without a tick there is no new reading; the old one stays. A frame without rows: no signal.
  auto f = sim->faults();
  f.missing_ticks = {"XAUUSD.m"};
  sim->set_faults(f);
  // The clock moves so that a fresh reading would have another timestamp; equality then shows that
  // the old one was not rewritten.
  clock.advance(1min);
  script().empty = true;
  EXPECT_FALSE(a.signal(gold(), "XAUUSD"));
  EXPECT_EQ((*cfg.read())["runtime"]["watch"]["alfa"]["XAUUSD"], reading);
}

// Adds access to what the reviewer was given: the first part of a recorded call is the context,
// the second tells whether a debate was requested.
class Review : public Entry {
 protected:
  Value context() {
    buy_signal();
    config([&](Value& v) { alfa(v)["ai_review"] = true; });
    reviewer.answers("approve", 0.9, "ok");
    enter(desk());
    EXPECT_EQ(reviewer.calls.size(), 1u);
    // EXPECT_EQ reports a failure without stopping, so the empty case is handled here before the
    // first call is read.
    return reviewer.calls.empty() ? Value() : reviewer.calls[0].first;
  }
};

// Checks the context of an approved trade down to the key order, with expected values derived from
// the current tick.
TEST_F(Review, ContextHoldsThirteenKeysInOrderWithLabelsAndRounding) {
  TradeFields t;
  t.symbol = "EURUSD";
  t.side = "sell";
  t.reason = "r";
  // Nine closed trades on another symbol and under two other desks: the context lists eight of
  // them, so the list is capped and not limited to the desk or the symbol under review.
  for (int i = 1; i <= 9; ++i) {
    t.ticket = i;
    t.desk = i % 2 ? "beta" : "gama";
    j->add_trade(t);
    j->close_trade(i, i, 1.0);
  }
  const auto tick = *mt->tick(gold());
  const Value ctx = context();
  EXPECT_THAT(keys(ctx), ElementsAre("symbol", "time_utc", "desk", "signal", "bid", "ask", "spread",
                                     "spread_pct_of_atr", "timeframes", "news_macro", "news_symbol",
                                     "events_next_6h", "recent_closed_trades"));
  EXPECT_EQ(ctx["symbol"], "XAUUSD");
  EXPECT_EQ(ctx["time_utc"], "2025-12-17 12:00");
  EXPECT_EQ(ctx["desk"], "ALFA");
  EXPECT_THAT(keys(ctx["signal"]), ElementsAre("strategy", "side", "entry", "sl", "tp",
                                               "reward_risk", "risk_usd", "sl_atr"));
  EXPECT_EQ(ctx["signal"]["strategy"], "donchian");
  EXPECT_EQ(ctx["signal"]["side"], "buy");
  EXPECT_EQ(ctx["signal"]["entry"], tick.ask);
  EXPECT_EQ(ctx["signal"]["reward_risk"], 2.0);
  // The stop distance of 10 divided by the ATR of 10.
  EXPECT_EQ(ctx["signal"]["sl_atr"], 1.0);
  EXPECT_EQ(ctx["bid"], tick.bid);
  EXPECT_EQ(ctx["ask"], tick.ask);
  EXPECT_EQ(ctx["spread"], py::round(tick.ask - tick.bid, 2));
  // The spread as a percentage of the ATR, rounded to one decimal.
  EXPECT_EQ(ctx["spread_pct_of_atr"], py::round((tick.ask - tick.bid) / 10.0 * 100.0, 1));
  EXPECT_THAT(keys(ctx["timeframes"]), ElementsAre("M5 (entry)", "H4 (trend)", "D1 (bias)"));
  // The entry frame ends at the very bar the desk has just consumed.
  EXPECT_EQ(ctx["timeframes"]["M5 (entry)"]["bar_time"], Value(d->last_bar().begin()->second));
  // The pass had no news: the two summaries are null, but the event list is an empty array.
  EXPECT_TRUE(ctx["news_macro"].is_null());
  EXPECT_TRUE(ctx["news_symbol"].is_null());
  EXPECT_EQ(ctx["events_next_6h"], Value::array());
  ASSERT_EQ(ctx["recent_closed_trades"].size(), 8u);
  EXPECT_THAT(keys(ctx["recent_closed_trades"][0]),
              ElementsAre("symbol", "side", "profit", "risk_usd", "reason", "desk"));
  EXPECT_FALSE(reviewer.calls[0].second);  // no debate
}

// Overrides the review frames, switches the debate on and supplies news with edge cases in symbol
// names and event times.
TEST_F(Review, ReviewFramesNewsAndDebateFollowTheConfiguration) {
  config([&](Value& v) {
    alfa(v)["review_frames"] = {{"trend", "H1"}};
    // Replaces the whole section; "enabled" is absent and counts as on, so the review still runs.
    v["grok"] = {{"debate", true}};
  });
  buy_signal();
  config([&](Value& v) { alfa(v)["ai_review"] = true; });
  reviewer.answers("approve", 0.9, "ok");
  RuleDesk& a = desk();
  const UtcTime now = clock.utc_now();
  auto at = [&](std::chrono::minutes m) { return py::strftime(now + m, "%Y-%m-%d %H:%M"); };
  // The six-hour window includes both ends: 0 and 360 minutes are in, -1 and 361 are out. Seconds
  // after the minutes are accepted, but a "T" separator, a leading space or an empty time drops
  // the event. No event names a currency, and the pass reaches the review although one falls on
  // the current minute.
  const Value news = {{"macro_summary", "Mirno."},
                      {"symbols", {{"XAUUSD", Value::object()}, {"XAUUSD.m", {{"bias", "up"}}}}},
                      {"high_impact_events",
                       {{{"name", "a"}, {"time_utc", at(0min)}},
                        {{"name", "b"}, {"time_utc", at(360min)}},
                        {{"name", "c"}, {"time_utc", at(-1min)}},
                        {{"name", "d"}, {"time_utc", at(361min)}},
                        {{"name", "e"}, {"time_utc", at(60min) + ":00"}},
                        {{"name", "f"}, {"time_utc", py::strftime(now + 60min, "%Y-%m-%dT%H:%M")}},
                        {{"name", "g"}, {"time_utc", " " + at(60min)}},
                        {{"name", "h"}, {"time_utc", ""}}}}};
  a.try_enter("XAUUSD", gold(), now, news);
  ASSERT_EQ(reviewer.calls.size(), 1u);
  const Value& ctx = reviewer.calls[0].first;
  EXPECT_TRUE(reviewer.calls[0].second);
  // The configured mapping replaces the default frames instead of adding to them, so H4 and D1 are
  // gone.
  EXPECT_THAT(keys(ctx["timeframes"]), ElementsAre("M5 (entry)", "H1 (trend)"));
  EXPECT_EQ(ctx["news_macro"], "Mirno.");
  // The entry under the base name is empty, so the one under the broker's name is used.
  EXPECT_EQ(ctx["news_symbol"], Value::parse(R"({"bias": "up"})"));
  std::vector<std::string> names;
  for (const auto& ev : ctx["events_next_6h"]) names.push_back(ev["name"]);
  EXPECT_THAT(names, ElementsAre("a", "b", "e"));

  // An empty mapping of review frames falls back to the default ones.
  reset();
  config([&](Value& v) { alfa(v)["review_frames"] = Value::object(); });
  reviewer.calls.clear();
  // The desk is the same one and has consumed its bar, which reset() does not undo.
  clock.advance(5min);
  enter(a);
  ASSERT_EQ(reviewer.calls.size(), 1u);
  EXPECT_THAT(keys(reviewer.calls[0].first["timeframes"]),
              ElementsAre("M5 (entry)", "H4 (trend)", "D1 (bias)"));
}

}  // namespace
}  // namespace brontix::desktest
