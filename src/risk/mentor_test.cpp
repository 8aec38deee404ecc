// Mentor alerts: the five rules at their bounds, their windows, the daily pause and its lifting,
// the manual-close record and the holding time left.
#include "risk/mentor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "config/settings.h"
#include "core/errors.h"
#include "risk/guardian.h"
#include "risk/risk_test_support.h"

namespace brontix {
namespace {

using namespace std::chrono_literals;
using risktest::World;

// Fixture for the mentor rules: a World supplies the configuration, journal and clock, and a
// Guardian built on it is driven by hand. Derived fixtures pass their own risk settings, which are
// in the configuration before the Guardian is created.
class Mentor : public ::testing::Test {
 protected:
  // The world must exist before guardian() is called on it, so g is assigned in the body, after
  // the member initialiser.
  explicit Mentor(Value risk = Value::object()) : world(config(std::move(risk))) {
    g = world.guardian();
  }
  static Value config(Value risk) {
    Value c = Value::object();
    c["risk"] = std::move(risk);
    c["desks"] = {{"trend", {{"max_hold_min", 1440}}}};
    return c;
  }
  // Changes the live configuration after the Guardian is built. The tests rely on the next pass
  // seeing the new value without a rebuild.
  void set(const char* key, Value v) {
    world.cfg.update([&](Value& c) { c["risk"][key] = v; });
  }
  // A known trade with its position view.
  PositionView trade(std::int64_t ticket, double net, double risk_usd = 0.0,
                     const std::string& sym = "XAUUSD") {
    // Entry, stop and target are fixed; the tests vary profit and risk. With the default risk of 0
    // there is nothing to divide by, and the alert text shows 0.0R whatever the profit.
    TradeFields f;
    f.ticket = ticket;
    f.symbol = sym;
    f.side = "buy";
    f.volume = 0.1;
    f.entry = 2000.0;
    f.sl = 1990.0;
    f.tp = 2020.0;
    f.risk_usd = risk_usd;
    f.desk = "trend";
    world.journal.add_trade(f);
    return view(ticket, net, sym);
  }
  // Builds a position without touching the journal, so a test can give a known ticket a new profit
  // or present a ticket that has no trade row. Stop and target keep their defaults here.
  static PositionView view(std::int64_t ticket, double net, const std::string& sym = "XAUUSD") {
    PositionView p;
    p.ticket = ticket;
    p.symbol = sym;
    p.side = "buy";
    p.volume = 0.1;
    p.entry = 2000.0;
    p.raw_profit = net;
    return p;
  }
  void pass(const std::vector<PositionView>& ps, double equity = 0.0) {
    // The mentor skips a pass that comes less than five seconds after the last one, so the clock
    // moves first. A test that needs an exact moment must set the clock five seconds early.
    world.clock.advance(5s);
    AccountView a;
    a.equity = equity;
    g->mentor(ps, a);
  }
  // Ordering by id returns the alerts in the order they were written, so rows[0] and rows[1]
  // follow the order of the positions in the pass.
  std::vector<Row> alerts(const std::string& rule) {
    return world.journal._all("SELECT * FROM mentor_alerts WHERE rule=? ORDER BY id", {rule});
  }
  // Reads the pause from the live configuration. A missing runtime section counts as not paused,
  // which matters before the first pause has been written.
  bool paused() {
    const auto root = world.cfg.read();
    return root->contains("runtime") && py::truthy((*root)["runtime"].value("paused", false));
  }

  // Declared before g so that it is destroyed after it: the Guardian works on this world's
  // journal, configuration and clock.
  World world;
  std::unique_ptr<Guardian> g;
};

TEST_F(Mentor, TakeThresholdsIncludeTheirBounds) {
  const auto a = trade(1, 70.0);
  // One cent under the 70 limit. The percentage rule cannot step in, because pass() gives an
  // equity of 0 here.
  const auto b = trade(2, 69.99);
  const auto c = trade(3, 60.0, 30.0);  // exactly 2 R
  // 59.99 / 30 is just under 2 R, and the amount is also below 70, so neither threshold is met.
  const auto d = trade(4, 59.99, 30.0);
  pass({a, b, c, d});
  const auto rows = alerts("take");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["ticket"], 1);
  EXPECT_EQ(rows[0]["text"],
            "XAUUSD je na +70$ (0.0R). Uzmi profit, nemoj biti pohlepan – ne "
            "kockaj se.");
  EXPECT_EQ(rows[0]["actions"], R"(["take", "protect", "lock", "ignore"])");
  EXPECT_EQ(rows[0]["severity"], "good");
  EXPECT_EQ(rows[1]["ticket"], 3);
  EXPECT_EQ(rows[1]["text"],
            "XAUUSD je na +60$ (2.0R). Uzmi profit, nemoj biti pohlepan – ne "
            "kockaj se.");
  EXPECT_EQ(world.sent().front(), "🧠 MENTOR: " + rows[0]["text"].get<std::string>());
  const auto ev = world.events("mentor");
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0]["agent"], "mentor");

  // Within the 12-hour window nothing repeats; after it the rule fires again.
  pass({a, c});
  EXPECT_EQ(alerts("take").size(), 2u);
  // The first alert came ten seconds before the second pass ended its check, so twelve more hours
  // plus the five seconds inside pass() put ticket 1 beyond its window.
  world.clock.advance(12h);
  pass({a});
  EXPECT_EQ(alerts("take").size(), 3u);
}

TEST_F(Mentor, ThePercentageTriggerAlone) {
  set("mentor_take_usd", 0);
  set("mentor_take_r", 0);
  // 100 of 10000 is exactly 1 percent and fires; 99.99 is not enough. Both trades stand near 10 R,
  // so a single alert also shows that a threshold of 0 switches its trigger off instead of
  // matching everything.
  pass({trade(1, 100.0, 10.0), trade(2, 99.99, 10.0)}, 10000.0);
  ASSERT_EQ(alerts("take").size(), 1u);
  EXPECT_EQ(alerts("take")[0]["ticket"], 1);
  pass({trade(3, 500.0)}, 0.0);  // no equity: no percentage trigger
  EXPECT_EQ(alerts("take").size(), 1u);
}

TEST_F(Mentor, LeakAtItsBounds) {
  set("mentor_take_usd", 0);
  set("mentor_take_r", 0);
  set("mentor_take_pct", 0);
  std::vector<PositionView> ps;
  // Ticket, peak and current net. The first gives back 60 of 120, exactly 50 percent; the second
  // gives back slightly less. The third has lost the whole gain and is no longer in profit, so
  // there is nothing left to lock. The fourth gives back over half, but its peak of 90 is below
  // the trade's risk of 100.
  const std::vector<std::tuple<std::int64_t, double, double>> cases = {
      {1, 120.0, 60.0}, {2, 120.0, 60.01}, {3, 120.0, 0.0}, {4, 90.0, 40.0}};
  for (const auto& [t, peak, net] : cases) {
    ps.push_back(trade(t, net, 100.0));
    // The peak is stored after trade() has created the row, and before the pass, whose lower net
    // must not replace it.
    world.journal.set_max_profit(t, peak);
  }
  pass(ps);
  const auto rows = alerts("leak");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["ticket"], 1);
  EXPECT_EQ(rows[0]["text"],
            "XAUUSD: profit curi – bio je +120$, sada +60$. Zaključaj ono što je ostalo.");
  EXPECT_EQ(rows[0]["actions"], R"(["lock", "take", "ignore"])");
}

TEST_F(Mentor, APlanThatKeepsAMinimumSilencesTheLeak) {
  set("mentor_take_usd", 0);
  set("mentor_take_r", 0);
  auto a = trade(1, 50.0, 100.0);
  auto b = trade(2, 50.0, 100.0);
  world.journal.set_max_profit(1, 150.0);
  world.journal.set_max_profit(2, 150.0);
  // The 20 is the minimum this plan keeps. Both trades have given back 100 of 150, about 67
  // percent, so the plan is the difference between them.
  world.journal.set_exit_plan(1, std::nullopt, 20.0, std::nullopt, "", 100.0);
  // This plan has a figure of 500 but no minimum, so the leak alert still goes out.
  world.journal.set_exit_plan(2, 500.0, std::nullopt, std::nullopt);
  pass({a, b});
  const auto rows = alerts("leak");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["ticket"], 2);
}

TEST_F(Mentor, TakeAndLeakInOnePass) {
  // 90 passes the 70 threshold although 90 / 50 is just 1.8 R, and a fall from 200 to 90 gives
  // back 55 percent. Neither rule holds the other back on the same ticket.
  auto a = trade(1, 90.0, 50.0);
  world.journal.set_max_profit(1, 200.0);
  pass({a});
  EXPECT_EQ(alerts("take").size(), 1u);
  EXPECT_EQ(alerts("leak").size(), 1u);
}

TEST_F(Mentor, PeakMemoryStoresRisesOfAtLeastOne) {
  set("mentor_take_usd", 0);
  auto a = trade(1, 10.0);
  world.journal.set_max_profit(1, 10.0);
  // Reads the row again at each call, so it shows what has been written to the journal and not
  // what the Guardian remembers.
  const auto stored = [&] { return world.journal.trade(1)->at("max_profit").get<double>(); };
  pass({view(1, 10.5)});
  pass({view(1, 11.2)});
  // 11.2 is 1.2 above the stored 10, yet nothing is written: the rise counts from the remembered
  // peak of 10.5, and 0.7 is under one. The next pass rises from 11.2 to 12.3, which is 1.1, and
  // is stored.
  EXPECT_EQ(stored(), 10.0);
  pass({view(1, 12.3)});
  EXPECT_EQ(stored(), 12.3);
  // A position the journal does not know gets nothing.
  pass({view(99, 5000.0)});
  EXPECT_TRUE(alerts("take").empty());
}

TEST_F(Mentor, PassesAreThrottledToFiveSeconds) {
  auto a = trade(1, 80.0);
  AccountView acc;
  // Called directly, since pass() would add five seconds of its own. The first pass has no
  // predecessor and runs at once.
  g->mentor({a}, acc);
  EXPECT_EQ(alerts("take").size(), 1u);
  // The repeat window is judged from the stored alerts. Without this delete the 12-hour window
  // would hide the later alert and the test could not tell it from the throttle.
  world.journal._exec("DELETE FROM mentor_alerts");
  world.clock.advance(4900ms);
  g->mentor({a}, acc);
  EXPECT_TRUE(alerts("take").empty());
  // This makes exactly five seconds since the last pass that ran; the call skipped at 4.9 seconds
  // did not restart the wait.
  world.clock.advance(100ms);
  g->mentor({a}, acc);
  EXPECT_EQ(alerts("take").size(), 1u);
}

TEST_F(Mentor, SwitchedOffItDoesNothing) {
  set("mentor_enabled", false);
  set("daily_profit_target_usd", 1.0);
  auto a = trade(1, 500.0, 10.0);
  pass({a}, 10000.0);
  // A rise from 10000 to 20000 would exceed the daily target of 1, so this covers the account rule
  // as well as the position rules.
  pass({a}, 20000.0);
  EXPECT_TRUE(world.journal._all("SELECT * FROM mentor_alerts").empty());
  // The switch also stops the peak from being recorded, not just the alerts.
  EXPECT_FALSE(py::truthy(world.journal.trade(1)->at("max_profit")));
  // The manual close still records.
  g->on_manual_close(a, -5.0, world.journal.trade(1), true);
  EXPECT_EQ(alerts("loss_close").size(), 1u);
}

TEST_F(Mentor, SettingsAndTheirDefaults) {
  EXPECT_EQ(g->_rc("mentor_take_usd"), 70.0);
  set("mentor_take_usd", 55);
  EXPECT_EQ(g->_rc("mentor_take_usd"), 55);
  set("risk_per_trade_pct", 1.0);
  // The key is present in the risk section, but has no entry among the mentor defaults, and the
  // lookup refuses it.
  EXPECT_THROW(g->_rc("risk_per_trade_pct"), KeyError);
  // The value put in for {b} is itself "{a}" and is not filled again, so inserted text cannot pull
  // in other values. {c} has no value and stays.
  EXPECT_EQ(mentor_fill("{a}-{b}-{c}", {{"a", "1"}, {"b", "{a}"}}), "1-{a}-{c}");
}

// ---- news ----

struct NewsCase {
  std::string name;
  std::string event_time;  // "HH:MM" on 2025-12-17
  std::chrono::seconds now_from_noon;
  std::optional<int> minutes;  // expected minutes in the text; none: no alert
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NewsCase; failures then show the case name instead of raw bytes.
void PrintTo(const NewsCase& c, std::ostream* os) { *os << c.name; }

class MentorNews : public Mentor, public ::testing::WithParamInterface<NewsCase> {
 protected:
  // Turns off the money and R triggers. The percentage trigger stays set, but has no effect while
  // passes carry no equity.
  MentorNews() : Mentor({{"mentor_take_usd", 0}, {"mentor_take_r", 0}}) {}
  // Stores the events under the journal key the mentor reads at each pass, so a test can replace
  // the digest without rebuilding the Guardian.
  void digest(Value events) {
    world.journal.set("news", {{"macro_summary", ""}, {"high_impact_events", std::move(events)}});
  }
};

TEST_P(MentorNews, WindowBounds) {
  const NewsCase& c = GetParam();
  digest(Value::array({{{"name", "FOMC odluka o kamatama i konferencija za štampu"},
                        {"time_utc", "2025-12-17 " + c.event_time},
                        {"currency", "USD"},
                        {"impact", "high"}}}));
  // pass() adds the five seconds back, so the rules run exactly at noon plus the case's offset.
  world.clock.set(simtest::wednesday_noon() + c.now_from_noon - 5s);
  pass({trade(1, 0.0)});
  const auto rows = alerts("news");
  if (!c.minutes) {
    EXPECT_TRUE(rows.empty());
    return;
  }
  ASSERT_EQ(rows.size(), 1u);
  // Minutes are rounded down: 9.5 minutes ahead reads as 9. The window itself is tested on the
  // unrounded time, which is why 10.5 minutes gives no alert. The long event name appears as its
  // first 40 characters.
  EXPECT_EQ(rows[0]["text"],
            "Za " + std::to_string(*c.minutes) +
                " min važna vest za USD (FOMC odluka o kamatama i konferencija za). "
                "Pozicija XAUUSD je izložena – zaštiti, uzmi ili ostavi.");
  EXPECT_EQ(rows[0]["actions"], R"(["protect", "take", "ignore"])");
  EXPECT_EQ(rows[0]["severity"], "warn");
}

INSTANTIATE_TEST_SUITE_P(Bounds, MentorNews,
                         ::testing::Values(NewsCase{"ten_minutes_ahead", "12:10", 0s, 10},
                                           NewsCase{"ten_and_a_half_ahead", "12:10", -30s,
                                                    std::nullopt},
                                           NewsCase{"nine_and_a_half_ahead", "12:10", 30s, 9},
                                           NewsCase{"at_the_event", "12:00", 0s, 0},
                                           NewsCase{"one_second_past", "12:00", 1s, std::nullopt}),
                         [](const auto& info) { return info.param.name; });

TEST_F(MentorNews, CurrenciesOfTheEventAndThePosition) {
  // The events cover a lower-case currency, a missing impact, a missing currency, a time with a T,
  // and an index symbol in place of a currency.
  digest(Value::array({
      {{"name", "A"}, {"time_utc", "2025-12-17 12:05"}, {"currency", "eur"}, {"impact", "medium"}},
      {{"name", "B"}, {"time_utc", "2025-12-17 12:06"}, {"currency", "USD"}},
      {{"name", "Fed"}, {"time_utc", "2025-12-17 12:06"}},
      {{"name", "C"}, {"time_utc", "2025-12-17T12:06"}, {"currency", "USD"}},
      {{"name", "D"}, {"time_utc", "2025-12-17 12:07"}, {"currency", "US30"}},
  }));
  world.clock.set(simtest::wednesday_noon() - 5s);
  pass({trade(1, 0.0, 0.0, "XAGEUR"), trade(2, 0.0, 0.0, "EURJPY"), trade(3, 0.0, 0.0, "US30"),
        trade(4, 0.0, 0.0, "GBPJPY")});
  const auto rows = alerts("news");
  // Each of the first three positions gets one row, even XAGEUR, which matches more than one
  // event. GBPJPY gets none: the event without a currency does not apply to it.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["ticket"], 1);  // XAG, EUR and USD: the lower-case eur event first
  EXPECT_EQ(rows[0]["text"].get<std::string>().rfind("Za 5 min važna vest za eur (A).", 0), 0u);
  EXPECT_EQ(rows[1]["ticket"], 2);
  EXPECT_EQ(rows[2]["ticket"], 3);
  // US30 is matched by the event that names it; the USD events before it in the list do not count
  // for this symbol.
  EXPECT_NE(rows[2]["text"].get<std::string>().find("US30 (D)"), std::string::npos);
}

TEST_F(MentorNews, OffAtZeroMinutes) {
  set("mentor_news_min", 0);
  digest(Value::array({{{"name", "B"}, {"time_utc", "2025-12-17 12:06"}, {"currency", "USD"}}}));
  world.clock.set(simtest::wednesday_noon() - 5s);
  pass({trade(1, 0.0)});
  EXPECT_TRUE(alerts("news").empty());
}

// A digest in another form holds no events: the other rules still run.
TEST_F(MentorNews, ADigestInAnotherFormHasNoEvents) {
  world.clock.set(simtest::wednesday_noon() - 5s);
  set("mentor_take_usd", 10);
  const PositionView p = trade(1, 20.0);
  // Four shapes: a bare string, an array without the events key, events that are not a list, and a
  // list whose entries are not objects.
  for (const Value& bad :
       {Value("vesti"), Value::array({1, 2}), Value{{"high_impact_events", "FOMC"}},
        Value{{"high_impact_events", Value::array({7, "x"})}}}) {
    // Both settings are tried, so the malformed digest is met with the news rule off and with it
    // on.
    for (int mins : {0, 10}) {
      SCOPED_TRACE(bad.dump() + " " + std::to_string(mins));
      set("mentor_news_min", mins);
      world.journal.set("news", bad);
      world.clock.advance(13h);  // past the take rule's window
      const auto before = alerts("take").size();
      EXPECT_NO_THROW(pass({p}));
      // One more take alert shows that the pass went on to the other rules after meeting the bad
      // digest.
      EXPECT_EQ(alerts("take").size(), before + 1);
      EXPECT_TRUE(alerts("news").empty());
    }
  }
}

// ---- account rules ----

class MentorDaily : public Mentor {
 protected:
  MentorDaily()
      : Mentor({{"daily_profit_target_usd", 100.0}, {"daily_target_action", "pause"}}),
        settings(world.dir / "data/settings.json", world.cfg) {
    // Replaces the Guardian made by the base fixture, which was given no Settings. This has to
    // wait for the body, because the settings member is constructed after the base.
    g = world.guardian(&settings);
  }
  Settings settings;
};

TEST_F(MentorDaily, TheTargetPausesUntilTheNextUtcDay) {
  pass({}, 10000.0);  // records the day's start
  // A gain of 99.99 is below the target of 100; the next pass reaches it exactly.
  pass({}, 10099.99);
  EXPECT_TRUE(alerts("daily").empty());
  pass({}, 10100.0);
  const auto rows = alerts("daily");
  ASSERT_EQ(rows.size(), 1u);
  // The alert concerns the account, so it carries ticket 0 and an empty symbol.
  EXPECT_EQ(rows[0]["ticket"], 0);
  EXPECT_EQ(rows[0]["symbol"], "");
  EXPECT_EQ(rows[0]["text"],
            "Dnevni cilj dostignut: +100$. Dosta za danas – ne kockaj se, sutra je novi dan. Bot "
            "je pauziran do sutra (dnevni cilj → pauza).");
  EXPECT_TRUE(paused());
  // The pause must reach the settings data as well as the live configuration, because the user
  // resumes through Settings.
  EXPECT_EQ(settings.data().at("paused"), true);

  // The user resumes; within 20 hours neither an alert nor a new pause.
  settings.set("paused", false);
  // The gain is now 300, still over the target, so the repeat window alone keeps the bot running
  // after the user's resume.
  pass({}, 10300.0);
  EXPECT_FALSE(paused());
  EXPECT_EQ(alerts("daily").size(), 1u);

  // Paused again by the rule a day later, then lifted at the first pass of the next UTC day.
  world.clock.advance(20h);
  pass({}, 10000.0);  // a new day's start (the clock is past midnight)
  pass({}, 10200.0);
  EXPECT_TRUE(paused());
  world.clock.set(simtest::utc(2025, 12, 19, 0, 0, 1));
  // This pass carries no equity, and the pause is lifted all the same: lifting depends on the
  // date, not on the account figures.
  pass({});
  EXPECT_FALSE(paused());
  EXPECT_EQ(settings.data().at("paused"), false);
}

TEST_F(MentorDaily, APauseTheUserChangedIsLeftAlone) {
  pass({}, 10000.0);
  pass({}, 10150.0);
  ASSERT_TRUE(paused());
  settings.set("paused", false);
  // This pass lets the Guardian see that its pause is gone, so the pause set afterwards is no
  // longer taken for its own.
  pass({});
  settings.set("paused", true);  // the user's own pause now
  world.clock.set(simtest::utc(2025, 12, 18, 9));
  pass({});
  EXPECT_TRUE(paused());
}

// A resume and a new pause of the user's between two passes: the next day keeps the pause.
TEST_F(MentorDaily, AUserPauseBetweenPassesIsNotLifted) {
  pass({}, 10000.0);
  pass({}, 10150.0);
  ASSERT_TRUE(paused());
  // No pass runs between these two calls. At the next pass the flag is true just as the rule left
  // it, so comparing the flag alone would not reveal the user's change.
  settings.set("paused", false);
  settings.set("paused", true);
  world.clock.set(simtest::utc(2025, 12, 18, 9));
  pass({});
  EXPECT_TRUE(paused());
}

// The same through the settings file, read between two passes.
TEST_F(MentorDaily, APauseWrittenInTheSettingsFileIsNotLifted) {
  pass({}, 10000.0);
  pass({}, 10150.0);
  ASSERT_TRUE(paused());
  // The stream is a temporary and closes at the end of its statement, so the text is written
  // before the time is set. Ages of 20 and 10 seconds give the two writes different, rising times.
  // A failed assertion here leaves the lambda, not the test.
  auto write = [&](const char* text, std::chrono::seconds age) {
    const auto file = settings.path();
    std::ofstream(file) << text;
    std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() - age);
    ASSERT_TRUE(settings.load());
  };
  write(R"({"paused": false})", 20s);
  EXPECT_FALSE(paused());
  write(R"({"paused": true})", 10s);
  world.clock.set(simtest::utc(2025, 12, 18, 9));
  pass({});
  EXPECT_TRUE(paused());
}

TEST_F(MentorDaily, NotifyOnlyAndOff) {
  set("daily_target_action", "notify");
  pass({}, 10000.0);
  pass({}, 10150.0);
  ASSERT_EQ(alerts("daily").size(), 1u);
  EXPECT_EQ(alerts("daily")[0]["text"],
            "Dnevni cilj dostignut: +150$. Dosta za danas – ne kockaj se, sutra je novi dan.");
  // With "notify" the alert goes out without the pause sentence, and the bot keeps running.
  EXPECT_FALSE(paused());
  set("daily_profit_target_usd", 0);
  world.clock.advance(21h);
  pass({}, 20000.0);
  EXPECT_EQ(alerts("daily").size(), 1u);
}

TEST_F(MentorDaily, WithoutASettingsObjectThePauseGoesIntoTheConfiguration) {
  g = world.guardian(nullptr);
  // Removes the section so that the rule has to create it when it writes the pause.
  world.cfg.update([](Value& c) { c.erase("runtime"); });
  pass({}, 10000.0);
  pass({}, 10100.0);
  EXPECT_TRUE(paused());
}

TEST_F(Mentor, StreakOfTwoLossesWithinFifteenMinutes) {
  const auto close = [&](std::int64_t t, const Value& profit) {
    trade(t, 0.0);
    world.journal.close_trade(t, 0.0, 1.0);
    // Overwrites the profit after the close, which lets the same helper store an empty one.
    world.journal._exec("UPDATE trades SET profit=? WHERE ticket=?",
                        {profit.is_null() ? SqlParam(nullptr) : SqlParam(profit.get<double>()), t});
  };
  close(1, -5.0);
  close(2, -3.0);
  // With the five seconds of pass() the losses are exactly fifteen minutes old, and the bound is
  // included.
  world.clock.advance(15min - 5s);
  pass({});
  auto rows = alerts("streak");
  ASSERT_EQ(rows.size(), 1u);
  // The alert is tied to the newest loss, so a third loss has a ticket of its own and is not held
  // back by the window of the second.
  EXPECT_EQ(rows[0]["ticket"], 2);
  EXPECT_EQ(rows[0]["text"],
            "Dva gubitka zaredom. Ne juri gubitak – bot ima plan, stop je deo plana.");
  close(3, -1.0);  // a new ticket: a new window
  pass({});
  // Ticket 2 closed more than fifteen minutes ago by now, yet still counts as the earlier loss:
  // the age limit applies to the newest one.
  EXPECT_EQ(alerts("streak").size(), 2u);
  close(4, nullptr);  // a loss followed by an empty profit: no streak
  // Clears the earlier alerts, so an empty result means that this pass wrote none.
  world.journal._exec("DELETE FROM mentor_alerts");
  pass({});
  EXPECT_TRUE(alerts("streak").empty());
}

TEST_F(Mentor, StreakEndsOneSecondPastFifteenMinutes) {
  for (std::int64_t t : {1, 2}) {
    trade(t, 0.0);
    world.journal.close_trade(t, -1.0, 1.0);
  }
  world.clock.advance(15min + 1s - 5s);
  pass({});
  EXPECT_TRUE(alerts("streak").empty());
}

// ---- manual close ----

TEST_F(Mentor, ManualCloses) {
  auto a = trade(1, 0.0);
  // The view has no stop but a target that differs from the row's 2020, to show for each which
  // source is used.
  a.sl = 0.0;
  a.tp = 2030.0;
  g->on_manual_close(a, 25.0, world.journal.trade(1), true);
  EXPECT_EQ(world.journal.trade(1)->at("closed_by"), "manual");
  const auto sh = world.journal._all("SELECT * FROM shadow_trades");
  ASSERT_EQ(sh.size(), 1u);
  EXPECT_EQ(sh[0]["kind"], "manual");
  EXPECT_EQ(sh[0]["desk"], "trend");
  EXPECT_EQ(sh[0]["sl"], 1990.0);  // from the trade row
  // The position's own target wins over the row's; the row is used where the position has none.
  EXPECT_EQ(sh[0]["tp"], 2030.0);
  EXPECT_EQ(sh[0]["reason"], "ručno zatvoreno");
  EXPECT_EQ(sh[0]["max_hold_min"], 1440);
  EXPECT_EQ(sh[0]["manual_pnl"], 25.0);
  EXPECT_TRUE(alerts("loss_close").empty());

  auto b = trade(2, 0.0);
  // With false as the last argument neither the closer nor a shadow trade is recorded, but a loss
  // still brings the alert.
  g->on_manual_close(b, -12.5, world.journal.trade(2), false);
  EXPECT_TRUE(world.journal.trade(2)->at("closed_by").is_null());
  EXPECT_EQ(world.journal._all("SELECT * FROM shadow_trades").size(), 1u);
  const auto rows = alerts("loss_close");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["text"],
            "XAUUSD: ručno si zatvorio u minusu (-12.50$) pre stopa. Stop je tu "
            "s razlogom – bot će pratiti šta bi bilo da si ga pustio.");
  EXPECT_EQ(rows[0]["actions"], "[]");

  // Without a trade row a losing close adds no alert, so the count stays at one.
  g->on_manual_close(view(77, 0.0), -3.0, std::nullopt, true);
  EXPECT_EQ(alerts("loss_close").size(), 1u);
}

TEST_F(Mentor, HoldingTimeLeft) {
  trade(1, 0.0);
  const auto at = [&](const std::string& opened, const std::string& desk) {
    world.journal._exec("UPDATE trades SET opened_at=?, desk=? WHERE ticket=1", {opened, desk});
    return g->_hold_left(*world.journal.trade(1));
  };
  // The clock stands at 2025-12-17 12:00:00.
  EXPECT_EQ(at("2025-12-16 12:40:00", "trend"), 40);  // 1400 minutes ago
  // The time is overdue by 560 minutes, and the result is held at a floor of 30 instead of going
  // negative.
  EXPECT_EQ(at("2025-12-16 02:40:00", "trend"), 30);  // 2000 minutes ago
  // A desk that is not configured gives the same 40, so the fallback limit is also 1440.
  EXPECT_EQ(at("2025-12-16 12:40:00", "nobody"), 40);
  // An opening time that cannot be read counts as no time elapsed, which leaves the full limit.
  EXPECT_EQ(at("yesterday", "trend"), 1440);
}

}  // namespace
}  // namespace brontix
