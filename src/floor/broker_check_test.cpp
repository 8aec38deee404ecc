// The broker spread check: block, refresh, hold, release, hours, switch and report lines.
#include "broker/indicators.h"
#include "floor/test_support.h"

namespace brontix::floortest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Runs the check against EURUSD on the simulated terminal and reads the outcome from the runtime
// configuration, the events and the sent messages. The tests do not shape the spread itself: the
// fixture measures the current ratio as the check does, then moves the configured limit around it.
// One factor thus places the spread above the limit, in the holding band or below the release
// point.
class SpreadCheck : public FloorTest {
 protected:
  SpreadCheck() {
    mt->connect();
    config([](Value& v) {
      // Both desks list the same symbol, which lets the report size show that it is measured once.
      v["desks"]["alfa"]["symbols"] = Value::array({"EURUSD"});
      v["desks"]["beta"]["symbols"] = Value::array({"EURUSD"});
    });
  }
  // The spread-to-ATR ratio the check measures for EURUSD now.
  double ratio() {
    // Must use the same bars and ATR period as the check, or the limits derived from it would miss
    // their mark. A missing symbol, tick or table throws here through value().
    const std::string sym = mt->resolve_symbol("EURUSD").value();
    const auto t = mt->tick(sym).value();
    const auto bars = mt->rates(sym, "H1", 60).value();
    return (t.ask - t.bid) / atr(bars, 14).back();
  }
  // Sets the configured ratio so that the blocking limit is ratio() / `of_limit`.
  void limit_at(double of_limit) {
    const double r = ratio();
    // Halved because the check doubles the configured ratio. For 1.2 the setting is r / 2.4 and
    // the limit r / 1.2, so the spread stands at 1.2 times the limit.
    config([&](Value& v) { v["risk"]["max_spread_atr_ratio"] = r / of_limit / 2; });
  }
  Value blocked() { return live("runtime")["blocked_symbols"]; }
};

TEST_F(SpreadCheck, BlocksRefreshesHoldsAndReleases) {
  const double r = ratio();
  // With a zero ratio the limit would also be zero, and the strict comparison could not block.
  ASSERT_GT(r, 0.0);
  const std::string pct = py::fixed(r * 100, 0);
  limit_at(1.2);
  floor().broker_check();
  const Value b = blocked();
  ASSERT_TRUE(b.contains("EURUSD"));
  EXPECT_EQ(b["EURUSD"],
            "spread " + pct + "% ATR(H1) (granica " + py::fixed(r / 1.2 * 100, 0) + "%)");
  EXPECT_THAT(sent(), ElementsAre("⚠️ EURUSD: spread " + pct +
                                  "% ATR – instrument privremeno isključen."));
  ASSERT_EQ(events("warn").size(), 1u);
  EXPECT_EQ(events("warn")[0]["agent"], "risk");
  EXPECT_EQ(events("warn")[0]["symbol"], "EURUSD");

  limit_at(1.5);  // still above: the reason is refreshed, nothing announced again
  floor().broker_check();
  EXPECT_EQ(blocked()["EURUSD"],
            "spread " + pct + "% ATR(H1) (granica " + py::fixed(r / 1.5 * 100, 0) + "%)");
  limit_at(0.85);  // between 70 % of the limit and the limit: still blocked
  floor().broker_check();
  EXPECT_TRUE(blocked().contains("EURUSD"));
  EXPECT_EQ(events("warn").size(), 1u);
  EXPECT_EQ(sent().size(), 1u);

  // Below the 0.7 release point, so the block is dropped.
  limit_at(0.6);
  floor().broker_check();
  EXPECT_THAT(blocked(), ::testing::Eq(Value::object()));
  EXPECT_THAT(event_texts("say"), ElementsAre("EURUSD: spread normalan (" + pct +
                                              "% ATR) – instrument ponovo uključen."));
  // The release writes an event but sends no message, so the count stays at the one from the
  // block.
  EXPECT_EQ(sent().size(), 1u);
  const Value report = live("runtime")["broker_report"];
  ASSERT_EQ(report.size(), 1u);  // measured once although two desks list it
  const std::string sym = *mt->resolve_symbol("EURUSD");
  const auto t = *mt->tick(sym);
  EXPECT_EQ(report[0],
            "EURUSD: spread " + py::fixed(t.ask - t.bid, 5) + " (" + pct + "% ATR), min lot 0.01");
}

TEST_F(SpreadCheck, RatioAtTheLimitDoesNotBlock) {
  const double r = ratio();
  // Halving and doubling a double is exact here, so the limit equals the measured ratio and tests
  // the strict comparison.
  config([&](Value& v) { v["risk"]["max_spread_atr_ratio"] = r / 2; });
  floor().broker_check();
  EXPECT_EQ(blocked(), Value::object());
}

TEST_F(SpreadCheck, NoNewBlockOutsideTheMainHours) {
  clock.set(simtest::utc(2025, 12, 19, 20));  // Friday 20:00 UTC
  // Set after the clock has moved, so the ratio is measured at the moment the check will see. The
  // factor would block during the main hours.
  limit_at(1.2);
  floor().broker_check();
  EXPECT_EQ(blocked(), Value::object());
  EXPECT_THAT(sent(), IsEmpty());
  // Measuring and reporting go on outside the main hours; only the blocking pauses.
  EXPECT_EQ(live("runtime")["broker_report"].size(), 1u);
}

TEST_F(SpreadCheck, SwitchedOffDropsEveryBlockAndKeepsTheReport) {
  limit_at(1.2);
  floor().broker_check();
  // Taken before the switch-off, since that path returns after clearing the blocks and must leave
  // both values alone.
  const Value report = live("runtime")["broker_report"];
  const Value ts = live("runtime")["broker_check_ts"];
  config([](Value& v) { v["risk"]["broker_check_enabled"] = false; });
  floor().broker_check();
  EXPECT_EQ(blocked(), Value::object());
  EXPECT_EQ(live("runtime")["broker_report"], report);
  EXPECT_EQ(live("runtime")["broker_check_ts"], ts);
}

TEST_F(SpreadCheck, SymbolWithoutTickKeepsItsStateAndHasNoLine) {
  limit_at(1.2);
  floor().broker_check();
  // This factor would release the block if the symbol were measured, so its survival shows the
  // skip. It has to be set before the fault, because ratio() needs a tick itself.
  limit_at(0.5);
  sim->set_faults(SimFaults{.missing_ticks = {"EURUSD"}});
  floor().broker_check();
  EXPECT_TRUE(blocked().contains("EURUSD"));
  // The report is replaced on each completed pass, so the earlier line is gone rather than kept.
  EXPECT_THAT(live("runtime")["broker_report"], ::testing::Eq(Value::array()));
}

}  // namespace
}  // namespace brontix::floortest
