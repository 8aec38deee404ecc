// Start-up checks, the announcement of refusals and the start of the floor's threads.
#include <algorithm>
#include <atomic>
#include <thread>

#include "config/testing_log.h"
#include "desk/desk.h"
#include "floor/test_support.h"

namespace brontix::floortest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST_F(FloorTest, StartupSeedsMissingAgentsAndAnnouncesTheStart) {
  // This row exists before start-up, so seeding must pass over it and keep both its state and its
  // text. It is one of the seven rows counted below.
  j->set_agent("risk", "talking", "stari tekst");
  ASSERT_TRUE(floor().startup_attempt());
  const auto rows = j->_all("SELECT agent, state, text FROM agent_status ORDER BY agent");
  ASSERT_EQ(rows.size(), 7u);
  for (const auto& r : rows) {
    const std::string agent = r["agent"].get<std::string>();
    if (agent == "risk") {
      EXPECT_EQ(r["state"], "talking");
      EXPECT_EQ(r["text"], "stari tekst");
    } else {
      EXPECT_EQ(r["state"], "idle");
    }
  }
  EXPECT_EQ(j->_one("SELECT text FROM agent_status WHERE agent='exec'")->at(0),
            "Spreman za naloge na MT5.");
  EXPECT_THAT(sent(), ElementsAre("brontix pokrenut – balans 10000.00 USD, timovi: alfa, Beta, "
                                  "AI pregled: ne"));
  EXPECT_THAT(event_texts("start"), ElementsAre("brontix pokrenut, balans 10000.00 USD."));
}

TEST_F(FloorTest, NoEnabledDeskLeavesTheListEmpty) {
  config([](Value& v) { v["desks"] = Value::object(); });
  ASSERT_TRUE(floor().startup_attempt());
  EXPECT_THAT(sent(),
              ElementsAre("brontix pokrenut – balans 10000.00 USD, timovi: , AI pregled: ne"));
  // Even with no desks the floor still counts kMagic as its own magic number.
  EXPECT_EQ(floor().magics(), MagicSet{kMagic});
}

TEST_F(FloorTest, LiveAccountNeedsTheBooleanTrue) {
  SimConfig live;
  live.live = true;
  terminal(live);
  const std::string refusal =
      "STOP: ovo je PRAVI (live) nalog, a u config.yaml je allow_live: false.\n"
      "Bot radi samo na DEMO nalogu dok to sam ne promeniš.";
  // A quoted "true" is a string, so the is_boolean test fails and the account is refused just as
  // with false.
  config([](Value& v) { v["allow_live"] = "true"; });
  EXPECT_FALSE(floor().startup_attempt());
  EXPECT_THAT(sent(), ElementsAre("⚠️ " + refusal));
  // The journal event holds the refusal on one line, with a space in place of the line break and
  // without the warning sign. The sent message keeps both.
  EXPECT_THAT(
      event_texts("warn"),
      ElementsAre(
          "STOP: ovo je PRAVI (live) nalog, a u config.yaml je allow_live: false. Bot radi samo na "
          "DEMO nalogu dok to sam ne promeniš."));
  // startup_checks reads the config again at each attempt, so the corrected value takes effect on
  // the next try.
  config([](Value& v) { v["allow_live"] = true; });
  ASSERT_TRUE(floor().startup_attempt());
  EXPECT_EQ(
      sent().back(),
      "brontix pokrenut (PRAVI NOVAC) – balans 10000.00 USD, timovi: alfa, Beta, AI pregled: ne");
  EXPECT_THAT(event_texts("start"),
              ElementsAre("brontix pokrenut (PRAVI NOVAC), balans 10000.00 USD."));
}

TEST_F(FloorTest, EachDistinctRefusalIsAnnouncedOnce) {
  sim->set_faults(SimFaults{.disconnected = true});
  EXPECT_FALSE(floor().startup_attempt());
  EXPECT_FALSE(floor().startup_attempt());
  ASSERT_EQ(sent().size(), 1u);
  // Only the opening is compared, because the rest is detail that comes with the connection error.
  EXPECT_THAT(sent()[0], ::testing::StartsWith("⚠️ Ne mogu da se povežem na MT5 terminal: "));

  sim->set_faults(SimFaults{.algo_trading_off = true});
  EXPECT_FALSE(floor().startup_attempt());
  EXPECT_FALSE(floor().startup_attempt());
  EXPECT_EQ(sent().back(),
            "⚠️ STOP: u MT5 nije uključeno dugme 'Algo Trading' (mora biti zeleno).");

  sim->set_faults(SimFaults{});
  config([](Value& v) { v["symbols"] = Value::array({"NEPOSTOJI"}); });
  EXPECT_FALSE(floor().startup_attempt());
  EXPECT_EQ(sent().back(),
            "⚠️ STOP: nijedan simbol iz config.yaml ne postoji kod ovog brokera.");
  // An empty list gives the same text as the unknown symbol before it, so this refusal is not
  // announced again.
  config([](Value& v) { v["symbols"] = Value::array(); });
  EXPECT_FALSE(floor().startup_attempt());

  // Six attempts were refused, with three distinct texts between them: connection, algorithmic
  // trading and symbols.
  EXPECT_EQ(sent().size(), 3u);
  EXPECT_EQ(events("warn").size(), 3u);
  EXPECT_THAT(events("start"), IsEmpty());
  config([](Value& v) { v["symbols"] = Value::array({"NEPOSTOJI", "EURUSD"}); });
  EXPECT_TRUE(floor().startup_attempt());
}

TEST_F(FloorTest, EveryAttemptAsksTheBrokerAgainForMissingSymbols) {
  mt->connect();
  EXPECT_FALSE(mt->resolve_symbol("NEPOSTOJI"));
  EXPECT_TRUE(mt->missing().count("NEPOSTOJI"));
  // With algorithmic trading off the attempt ends before the symbol loop, so NEPOSTOJI cannot be
  // marked as missing again. Its absence afterwards shows that the attempt cleared the earlier
  // mark.
  sim->set_faults(SimFaults{.algo_trading_off = true});
  EXPECT_FALSE(floor().startup_attempt());
  EXPECT_FALSE(mt->missing().count("NEPOSTOJI"));
}

TEST_F(FloorTest, RetriesLogTheirRepeatedLinesOnceAndCountThemWhenStartUpPasses) {
  config([](Value& v) { v["symbols"] = Value::array({"NEPOSTOJI"}); });
  testing::LogCapture log;
  // Each of these attempts connects, misses the symbol and is refused, yet each of the three lines
  // is logged just once.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(floor().startup_attempt());
  const std::string connected =
      "mt5|info|Povezan na MT5: nalog 5012345, server Brontix-Demo, valuta USD, balans 10000.00";
  const std::string missing =
      "mt5|warning|Simbol NEPOSTOJI ne postoji kod ovog brokera – "
      "preskačem ga.";
  EXPECT_THAT(log.lines(),
              ElementsAre(connected, missing,
                          "bot|error|STOP: nijedan simbol iz config.yaml ne postoji kod ovog "
                          "brokera."));

  config([](Value& v) { v["symbols"] = Value::array({"NEPOSTOJI", "EURUSD"}); });
  // This attempt also connects and also misses NEPOSTOJI, but EURUSD lets it pass. The repeats are
  // therefore 3, from attempts two, three and four.
  EXPECT_TRUE(floor().startup_attempt());
  const auto lines = log.lines();
  // std::count compares whole lines, so the closing line with its repeat suffix is not counted
  // here.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), connected), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), missing), 1);
  EXPECT_THAT(lines, ::testing::Contains(connected + " (ponovljeno još 3×)"));
  EXPECT_THAT(lines, ::testing::Contains(missing + " (ponovljeno još 3×)"));
}

TEST_F(FloorTest, ConstructorNeedsRiskAndMagic) {
  config([](Value& v) { v.erase("risk"); });
  EXPECT_THROW(floor(), KeyError);
  // The risk section is put back, as an empty object, so that the missing magic is what makes the
  // constructor throw this time.
  config([](Value& v) {
    v["risk"] = Value::object();
    v["desks"]["alfa"].erase("magic");
  });
  EXPECT_THROW(floor(), KeyError);
}

TEST_F(FloorTest, RunForeverRetriesThenStartsTheThreadsInOrder) {
  sim->set_faults(SimFaults{.disconnected = true});
  std::atomic<int> waits{0};
  std::vector<long> pauses;
  std::mutex pm;
  // This hook stands in for the pauses, so the test does not really wait. Several threads may call
  // it, hence the mutex around the list and the atomic counter.
  wait = [&](std::chrono::milliseconds d) {
    {
      std::lock_guard l(pm);
      pauses.push_back(d.count());
    }
    // The first wait is the 30 s pause after the refused connection. Clearing the fault here lets
    // the next attempt succeed.
    if (++waits == 1) sim->set_faults(SimFaults{});  // the terminal comes back
    // The 60 s pause comes once the floor is running, so it serves as the signal to stop.
    if (d == 60s) {
      f->stop();
      return true;
    }
    return false;
  };
  int telegram_runs = 0;
  hooks.telegram = [&](Floor& fl) {
    ++telegram_runs;
    while (!fl.stopped()) std::this_thread::yield();
  };
  floor(true).run_forever();
  EXPECT_EQ(pauses.front(), 30000);
  EXPECT_EQ(pauses.back(), 60000);
  EXPECT_EQ(sent().size(), 2u);  // the refusal and the start
  EXPECT_THAT(event_texts("start"),
              ElementsAre("brontix pokrenut, balans 10000.00 USD.", "alfa je za stolom: donchian.",
                          "Beta je za stolom: Kanal."));
  // Element 0 is the system's own start event; the desks follow in order, each under its agent's
  // name and not its desk key.
  const auto starts = events("start");
  EXPECT_EQ(starts[1]["agent"], "aggr");
  EXPECT_EQ(starts[2]["agent"], "scalper");
  ASSERT_EQ(floor().desks().size(), 2u);
  EXPECT_TRUE(floor().desks().count("alfa"));
  EXPECT_FALSE(floor().desks().count("off"));
  // The plain int telegram_runs is read only after this join, so no other thread can still be
  // writing it.
  f.reset();  // joins every thread
  EXPECT_EQ(telegram_runs, 1);
}

}  // namespace
}  // namespace brontix::floortest
