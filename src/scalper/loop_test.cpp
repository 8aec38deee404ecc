// The scalper's pass and loop against the simulated terminal, on a manual clock.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "scalper/scalper_test_support.h"

namespace brontix {
namespace {

using namespace std::chrono_literals;
using scalpertest::World;
using simtest::LogCapture;
using simtest::utc;

// The row reads state, symbol and text. The symbol is empty because idle text belongs to the whole
// desk.
constexpr const char* kWatchDay = "idle||Pratim XAUUSD, EURUSD na M5. Čekam povlačenje u trendu.";

// A world whose desk never opens a position on the terminal's own bars: every signal with a
// side is refused by the spread ceiling.
World quiet(Value c = scalpertest::default_config(), SimConfig s = {}) {
  // Any positive spread is above a ceiling of zero times the ATR. The configuration is passed by
  // value, so the caller's copy stays unchanged.
  c["scalper"]["max_spread_atr"] = 0;
  return World(std::move(c), std::move(s));
}

TEST(ScalperTick, WatchesTheOpenMarketsOfTheDaySession) {
  World w = quiet();
  w.desk->tick();
  EXPECT_EQ(w.agent_row(), kWatchDay);
  EXPECT_TRUE(w.mt->positions().empty());
}

// A base that the terminal cannot resolve is skipped, and the pass goes on with the others instead
// of failing.
TEST(ScalperTick, UnknownBaseIsLeftOut) {
  Value c = scalpertest::default_config();
  c["scalper"]["symbols"] = py::loads(R"(["NOPE", "XAUUSD"])");
  World w = quiet(c);
  w.desk->tick();
  EXPECT_EQ(w.agent_row(), "idle||Pratim XAUUSD na M5. Čekam povlačenje u trendu.");
}

TEST(ScalperTick, NightSessionWithMomentum) {
  Value c = scalpertest::default_config();
  c["scalper"]["strategy"] = "momentum";
  c["scalper"]["night"] = py::loads(R"({"enabled": true, "start_utc": 0, "end_utc": 6,
                                       "symbols": ["USDJPY"]})");
  World w = quiet(c);
  // 03:00 UTC lies between the night hours 0 and 6, so the pass takes the night list in place of
  // the day's symbols and puts the shift name before the text. The M1 wording follows from the
  // strategy.
  w.clock.set(utc(2025, 12, 18, 3));
  w.desk->tick();
  EXPECT_EQ(w.agent_row(),
            "idle||Noćna smena (Tokio): Pratim USDJPY na M1. Ulazim čim se pojavi zamah.");
}

// With no symbols to watch, the pass writes the second value of symbols_for as the idle text. Here
// that is the bare session name.
TEST(ScalperTick, EmptySymbolListEndsThePassWithTheSession) {
  Value c = scalpertest::default_config();
  c["scalper"]["symbols"] = Value::array();
  World w(c);
  w.desk->tick();
  EXPECT_EQ(w.agent_row(), "idle||day");
}

TEST(ScalperTick, ClosedMarkets) {
  SimConfig s;
  // The symbols still resolve, but none counts as an open market, so the pass ends before any
  // entry.
  for (auto& i : s.instruments) i.trade_mode = mt5::SYMBOL_TRADE_MODE_DISABLED;
  World w = quiet(scalpertest::default_config(), s);
  w.desk->tick();
  EXPECT_EQ(w.agent_row(), "idle||Tržišta su zatvorena.");
}

// Closed trades are booked at the start of the pass, before the session is looked at, so a weekend
// does not delay them.
TEST(ScalperTick, WeekendManagesButResolvesNothing) {
  World w;
  TradeFields f;
  f.ticket = 77;
  f.symbol = "XAUUSD";
  f.side = "buy";
  f.volume = 0.01;
  f.desk = "brzi";
  w.journal.add_trade(f);
  TerminalDeal d;
  d.position_id = 77;
  d.entry = mt5::DEAL_ENTRY_OUT;
  d.profit = 1.0;
  // Ticket 77 has a trades row and an exit deal but no open position, which is what makes the pass
  // book it.
  w.term->set_deals(77, {d});
  w.clock.set(utc(2025, 12, 20, 10));
  w.desk->tick();
  EXPECT_EQ(w.events(),
            std::vector<std::string>{"close_win|XAUUSD|Zatvoren KUPI XAUUSD 0.01 lot: +1.00"});
  // The statement holds the idle text for 2 minutes.
  EXPECT_EQ(w.agent_row(), "talking|XAUUSD|Zatvoren KUPI XAUUSD 0.01 lot: +1.00");
  w.clock.advance(2min);
  w.desk->tick();
  EXPECT_EQ(w.agent_row(), "idle||Vikend – tržišta su zatvorena.");
  EXPECT_TRUE(w.mt->resolved().empty());
}

TEST(ScalperTick, GateRefusalPausesBeforeAnySymbol) {
  World w;
  // Six trades with zero profit reach the daily count without touching the loss limit.
  for (int i = 1; i <= 6; ++i) {
    TradeFields f;
    f.ticket = i;
    f.symbol = "XAUUSD";
    f.side = "buy";
    f.desk = "brzi";
    w.journal.add_trade(f);
    w.journal.close_trade(i, 0.0, 1.0);
  }
  w.desk->tick();
  EXPECT_EQ(w.agent_row(), "idle||Pauza: dostignut max 6 trejdova danas.");
  // The gate is asked before the loop that resolves symbols, so a pause costs no symbol lookups.
  EXPECT_TRUE(w.mt->resolved().empty());
}

TEST(ScalperTick, OneSymbolsErrorDoesNotStopTheNext) {
  World w;
  w.set("strategy", "momentum");
  w.momentum("XAUUSD", true);
  w.momentum("EURUSD", false, 0.001);
  auto f = w.term->sim->faults();
  // The missing tick makes the entry for XAUUSD throw. Each symbol has its own catch, so EURUSD,
  // next in the list, still gets its turn.
  f.missing_ticks = {w.broker("XAUUSD")};
  w.term->sim->set_faults(f);
  LogCapture log;
  w.desk->tick();
  EXPECT_NE(log.text().find("error Brzi greška kod XAUUSD: "), std::string::npos) << log.text();
  const auto pos = w.mt->positions();
  ASSERT_EQ(pos.size(), 1u);
  EXPECT_EQ(pos[0].symbol, w.broker("EURUSD"));
  // Holding a position, the pass writes no idle text.
  EXPECT_EQ(w.agent_row().rfind("talking|EURUSD|Otvoren PRODAJ EURUSD 0.01 lot @ ", 0), 0u);
}

TEST(ScalperTick, StoredNewsReachesTheEntry) {
  World w;
  w.set("strategy", "momentum");
  // A single symbol keeps the event list to one warning.
  w.set("symbols", py::loads(R"(["XAUUSD"])"));
  w.momentum("XAUUSD", true);
  // The pass reads the news from the journal once and hands it to each entry. This event has no
  // impact field and still blocks.
  w.journal.set("news", py::loads(R"({"high_impact_events": [
      {"name": "CPI", "time_utc": "2025-12-17 11:50", "currency": "USD"}]})"));
  w.desk->tick();
  EXPECT_EQ(w.events(), std::vector<std::string>{"warn|XAUUSD|XAUUSD: signal, ali pauza – važna "
                                                 "vest za USD: CPI u 2025-12-17 11:50 UTC."});
  EXPECT_TRUE(w.mt->positions().empty());
}

// The world's clock, calling `hook` whenever the desk asks for the time.
class HookClock final : public Clock {
 public:
  // Only a reference is kept, so the base clock must outlive this one.
  explicit HookClock(const Clock& base) : base_(base) {}
  UtcTime utc_now() const override {
    // The hook runs on the thread that asks for the time, before the time is read. That gives a
    // test a fixed point inside a pass.
    if (hook) hook();
    return base_.utc_now();
  }
  double wall() const override { return base_.wall(); }
  double monotonic() const override { return base_.monotonic(); }
  LocalTime local_now() const override { return base_.local_now(); }
  std::function<void()> hook;

 private:
  const Clock& base_;
};

// Builds a second desk on the world's configuration, terminal and journal, but with the hooked
// clock. The members are in the order they need: the clock refers to the world and the desk to
// both, so the desk is destroyed first. Notices go to an empty function.
class ScalperLoop : public ::testing::Test {
 protected:
  ScalperLoop() : w(quiet()), clock(w.clock) {
    desk = std::make_unique<Scalper>(w.cfg, *w.mt, w.journal, &clock, "scalper",
                                     [](const std::string&) {});
  }
  World w;
  HookClock clock;
  std::unique_ptr<Scalper> desk;
  LogCapture log;
};

TEST_F(ScalperLoop, StopSetDuringAPassEndsTheLoopAfterIt) {
  // The pass asks for the time first, so the stop is set at its very start. The flag is checked
  // only between passes, and the wait returns at once when it is already set.
  clock.hook = [this] { desk->stop(); };
  desk->run_forever();
  EXPECT_NE(log.text().find("info Brzi (bez AI-ja) pokrenut: XAUUSD, EURUSD"), std::string::npos);
  EXPECT_EQ(w.agent_row(), kWatchDay);  // the pass ran to its end
}

TEST_F(ScalperLoop, StopWakesAWaitingLoop) {
  w.set("poll_seconds", 3600);
  std::promise<void> first;
  std::once_flag once;
  // The desk may ask for the time more than once, and setting a promise twice throws, so only the
  // first call counts.
  clock.hook = [&] { std::call_once(once, [&] { first.set_value(); }); };
  std::thread t([this] { desk->run_forever(); });
  // Waits until the loop is inside its first pass. The stop may then arrive during the pass or
  // during the wait, and both must end the loop. The join below also keeps these local objects
  // alive for as long as the thread uses them.
  first.get_future().wait();
  desk->stop();
  t.join();  // an hour-long wait would fail the test's time limit
  EXPECT_TRUE(desk->stopping());
}

TEST_F(ScalperLoop, FailedPassIsLoggedAndMissingKeysEndTheLoopLogged) {
  w.erase("session_start_utc");
  // This key is read outside the inner catch, so its absence reaches the outer one and ends the
  // loop. With the session key alone missing, the loop would log the error and try again.
  w.erase("poll_seconds");
  desk->run_forever();  // one failed pass, then the wait fails: logged, not thrown
  const std::string text = log.text();
  EXPECT_NE(text.find("error Brzi petlja: session_start_utc"), std::string::npos) << text;
  EXPECT_NE(text.find("error Brzi petlja zaustavljena: poll_seconds"), std::string::npos) << text;

  w.erase("symbols");
  desk->run_forever();  // the start line fails: no pass
  // The log also holds the lines of the first run, so the search is for the key that only this run
  // lacks.
  EXPECT_NE(log.text().find("error Brzi petlja zaustavljena: symbols"), std::string::npos);
}

}  // namespace
}  // namespace brontix
