// The trade simulation on hand-made one-minute tables: every exit reason, the entry filters,
// sizing, the profit guard, the partial close and trailing.
#include "backtest/simulate.h"

#include <gtest/gtest.h>

#include <cmath>

#include "backtest/test_support.h"

namespace brontix {
namespace {

using bttest::add_signal;
using bttest::at;
using bttest::flat;
using bttest::one_signal;

// A buy signal on the 09:59 M1 bar of Monday 2024-03-04: entry on the 10:00 bar.
const char* kSig = "2024-03-04 09:59:00";

// Limits wide enough to stay out of the way: no table here lasts 1000 minutes and no spread comes
// near 10 ATR. A test then tightens just the rule it checks.
Rules loose() {
  Rules r;
  r.max_hold_min = 1000;
  r.max_spread_atr = 10;
  return r;
}

// With a contract of 100, a price move of 1.0 on 0.01 lots is worth 1.0 x 100 x 0.01 = 1.0, so
// results can be checked by eye.
Spec lot_spec() {
  Spec s;
  s.contract = 100.0;
  return s;
}

// Sets bar i of `m` (bid prices; asks keep the table's spread).
void bar(M1Table& m, std::size_t i, double o, double h, double l, double c) {
  // The spread has to be read before the opens are overwritten; afterwards the old ask open minus
  // the new bid open would mix two bars.
  const double sp = m.ao[i] - m.bo[i];
  m.bo[i] = o, m.bh[i] = h, m.bl[i] = l, m.bc[i] = c;
  m.ao[i] = o + sp, m.ah[i] = h + sp, m.al[i] = l + sp, m.ac[i] = c + sp;
}

// ASSERT_EQ needs a function returning void, so this one records the failure with EXPECT_EQ and
// returns a blank trade instead of reading rows[0] of an empty table.
Trade only(const TradeTable& t) {
  EXPECT_EQ(t.size(), 1u);
  return t.rows.empty() ? Trade{} : t.rows[0];
}

// Entry is at 100 with stop and target 1 away. The same bar is rewritten between the runs, so only
// the way the price reaches the levels changes.
TEST(SimulateExits, TargetStopFirstAndFillsAtTheOpen) {
  M1Table m = flat("2024-03-04 10:00:00", 10, 100.0);
  // The high of 101.5 passes the target at 101 while the low of 99.5 stays above the stop at 99.
  // The fill is the target itself, not the high.
  bar(m, 2, 100, 101.5, 99.5, 101);
  Trade t = only(simulate(m, one_signal(kSig, 1, 1, 1, 1), "M1", lot_spec(), loose(), "X"));
  EXPECT_EQ(t.reason, "tp");
  EXPECT_EQ(t.exit, 101.0);
  EXPECT_EQ(t.exit_time, at("2024-03-04 10:02:00"));
  EXPECT_EQ(t.hold_min, 2.0);
  EXPECT_EQ(t.symbol, "X");
  EXPECT_EQ(t.side, "buy");
  EXPECT_DOUBLE_EQ(t.pnl, 1.0);  // 1.0 x 100 x 0.01
  EXPECT_DOUBLE_EQ(t.r, 1.0);

  bar(m, 2, 100, 101.5, 98.5, 101);  // both reached: the stop wins
  Rules slip = loose();
  // Slippage raises the buy to 100.1, and the stop is measured from that fill: 100.1 - 1 = 99.1.
  // Leaving by the stop costs another 0.1, which gives 99.0.
  slip.slippage = 0.1;
  t = only(simulate(m, one_signal(kSig, 1, 1, 1, 1), "M1", lot_spec(), slip));
  EXPECT_EQ(t.reason, "sl");
  EXPECT_DOUBLE_EQ(t.entry, 100.1);
  EXPECT_DOUBLE_EQ(t.exit, 99.1 - 0.1);

  // The stop of 99.1 was never on offer in this bar, so the fill is 97 - 0.1 = 96.9.
  bar(m, 2, 97, 97, 96, 96.5);  // opens below the stop: fills at the open minus slippage
  t = only(simulate(m, one_signal(kSig, 1, 1, 1, 1), "M1", lot_spec(), slip));
  EXPECT_DOUBLE_EQ(t.exit, 96.9);
  bar(m, 2, 103, 103, 103, 103);  // opens above the target: the open, no slippage
  t = only(simulate(m, one_signal(kSig, 1, 1, 1, 1), "M1", lot_spec(), loose()));
  EXPECT_EQ(t.reason, "tp");
  EXPECT_EQ(t.exit, 103.0);

  // A sell fills at the bid and closes on the ask.
  M1Table s = flat("2024-03-04 10:00:00", 10, 100.0, 0.5);
  // The sell enters at the bid of 100, so its target is 99 and its stop 101. The ask runs from
  // 98.5 to 100.5 and touches only the target.
  bar(s, 0, 100, 100, 98, 99);  // the entry bar itself reaches the target (ask low 98.5)
  t = only(simulate(s, one_signal(kSig, -1, 1, 1, 1), "M1", lot_spec(), loose()));
  EXPECT_EQ(t.reason, "tp");
  EXPECT_EQ(t.entry, 100.0);
  EXPECT_EQ(t.exit, 99.0);
  EXPECT_EQ(t.exit_time, t.entry_time);
  EXPECT_DOUBLE_EQ(t.spread, 0.5);
}

// Stops and targets lie 5 away from nearly flat prices, so only time or the shape of the table can
// close these trades.
TEST(SimulateExits, HoldingLimitGapAndEnd) {
  Rules r = loose();
  r.max_hold_min = 45;
  M1Table m = flat("2024-03-04 10:00:00", 100, 100.0);
  Trade t = only(simulate(m, one_signal(kSig, 1, 5, 5, 5), "M1", lot_spec(), r));
  EXPECT_EQ(t.reason, "time");
  // The entry bar counts as the first minute, so a limit of 45 closes on the 45th bar, stamped
  // 10:44. The recorded hold is the difference of the bar stamps, 44.
  EXPECT_EQ(t.exit_time, at("2024-03-04 10:44:00"));
  EXPECT_EQ(t.hold_min, 44.0);
  // The smallest useful limit: the trade closes on its own entry bar. Later tests use it to free
  // the position at once.
  r.max_hold_min = 1;
  t = only(simulate(m, one_signal(kSig, 1, 5, 5, 5), "M1", lot_spec(), r));
  EXPECT_EQ(t.exit_time, at("2024-03-04 10:00:00"));
  EXPECT_EQ(t.reason, "time");

  // 10:00..10:10, then a bar 121 minutes later: a gap at the 10:10 close.
  M1Table g = flat("2024-03-04 10:00:00", 11, 100.0);
  M1Table late = flat("2024-03-04 12:11:00", 5, 100.5);
  for (std::size_t i = 0; i < late.size(); ++i) {
    g.time.push_back(late.time[i]);
    // The time column and all eight price columns must grow together, since the simulation reads
    // them by one shared index.
    for (auto [dst, src] : {std::pair{&g.bo, &late.bo},
                            {&g.bh, &late.bh},
                            {&g.bl, &late.bl},
                            {&g.bc, &late.bc},
                            {&g.ao, &late.ao},
                            {&g.ah, &late.ah},
                            {&g.al, &late.al},
                            {&g.ac, &late.ac}})
      dst->push_back((*src)[i]);
  }
  // Only the close of the last bar before the gap is changed, so an exit at 100.2 shows that the
  // trade ends there and not at a price from after the gap.
  g.bc[10] = 100.2;
  t = only(simulate(g, one_signal(kSig, 1, 5, 5, 5), "M1", lot_spec(), loose()));
  EXPECT_EQ(t.reason, "gap");
  EXPECT_EQ(t.exit_time, at("2024-03-04 10:10:00"));
  EXPECT_EQ(t.exit, 100.2);
  g.time[11] = at("2024-03-04 12:10:00");  // exactly 120 minutes: no gap, the data ends
  // The remaining bars are stamped again from the moved one, so the times keep ascending a minute
  // apart.
  for (std::size_t i = 12; i < g.size(); ++i) g.time[i] = g.time[i - 1] + std::chrono::minutes(1);
  t = only(simulate(g, one_signal(kSig, 1, 5, 5, 5), "M1", lot_spec(), loose()));
  EXPECT_EQ(t.reason, "end");
  EXPECT_EQ(t.exit_time, g.time.back());

  // A shorter hole counts toward the holding limit.
  M1Table h = flat("2024-03-04 10:00:00", 11, 100.0);
  // The hole from 10:10 to 11:10 is 60 minutes, too short for a gap exit. The limit of 45 runs out
  // inside it, so the trade closes on the first bar that follows.
  h.time.push_back(at("2024-03-04 11:10:00"));
  for (auto* c : {&h.bo, &h.bh, &h.bl, &h.bc, &h.ao, &h.ah, &h.al, &h.ac}) c->push_back(100.0);
  // The limit was lowered to 1 above; left there, the trade would close at 10:00 and never meet
  // the hole.
  r.max_hold_min = 45;
  t = only(simulate(h, one_signal(kSig, 1, 5, 5, 5), "M1", lot_spec(), r));
  EXPECT_EQ(t.reason, "time");
  EXPECT_EQ(t.exit_time, at("2024-03-04 11:10:00"));
}

TEST(SimulateExits, ProfitGuardLocksAndExits) {
  Rules r = loose();
  // At one full lot a price move of 1.0 is worth 100, so a close at 104.5 is a net profit of 450.
  r.volume = 1.0;
  M1Table m = flat("2024-03-04 10:00:00", 10, 100.0);
  bar(m, 1, 100, 104.5, 100, 104.5);  // net 450
  bar(m, 2, 104.5, 104.5, 101, 101);
  // The guard starts at 100 and keeps 20 plus 300 for each full step beyond the start: (450 - 100)
  // / 300 gives one step, so 320 is locked. That puts the stop at 103.20, which the next bar
  // crosses on its way to 101.
  r.guard = GuardRule{100, 20, 300, 0, 0};
  Trade t = only(simulate(m, one_signal(kSig, 1, 10, 10, 10), "M1", lot_spec(), r));
  EXPECT_EQ(t.reason, "sl");
  EXPECT_NEAR(t.pnl, 320.0, 1e-9);      // 20 + 1 x 300
  // One unit short of the first step: (399 - 100) / 300 is below 1, so only the base amount is
  // kept and the stop sits at 100.20.
  bar(m, 1, 100, 103.99, 100, 103.99);  // net 399: keeps 20
  bar(m, 2, 103.99, 103.99, 100.1, 100.1);
  t = only(simulate(m, one_signal(kSig, 1, 10, 10, 10), "M1", lot_spec(), r));
  EXPECT_NEAR(t.pnl, 20.0, 1e-9);
  bar(m, 1, 100, 104.5, 100, 104.5);
  bar(m, 2, 104.5, 104.5, 101, 101);
  // The fourth figure locks a share of the profit: 50 percent of 450 is 225, a stop at 102.25.
  r.guard = GuardRule{100, 20, 0, 50, 0};
  t = only(simulate(m, one_signal(kSig, 1, 10, 10, 10), "M1", lot_spec(), r));
  EXPECT_NEAR(t.pnl, 225.0, 1e-9);
  // The last figure closes the trade outright once the profit reaches it. As 450 is past 400, the
  // exit comes on the same bar at 104.5, with no wait for a pullback.
  r.guard = GuardRule{100, 20, 0, 0, 400};
  t = only(simulate(m, one_signal(kSig, 1, 10, 10, 10), "M1", lot_spec(), r));
  EXPECT_EQ(t.reason, "guard_exit");
  EXPECT_EQ(t.exit_time, at("2024-03-04 10:01:00"));
  EXPECT_EQ(t.exit, 104.5);

  // A guard mapping without on_usd is an error, while an empty mapping means no guard. The step is
  // optional and defaults to 0.
  EXPECT_THROW(guard_from(Value{{"keep_usd", 1}}), KeyError);
  EXPECT_FALSE(guard_from(Value::object()));
  EXPECT_EQ(guard_from(Value{{"on_usd", 1}, {"keep_usd", 2}})->step_usd, 0.0);
  EXPECT_THROW(partial_from(Value{{"at_r", 1}}), KeyError);
}

TEST(SimulateExits, PartialCloseAndTrailing) {
  M1Table m = flat("2024-03-04 10:00:00", 10, 100.0);
  // The high of 101 is exactly 1 R and still short of the target at 102, so the partial close
  // happens alone on this bar.
  bar(m, 1, 100, 101, 100, 101);  // +1: the partial at 1 R
  bar(m, 2, 101, 102, 101, 102);  // target
  Rules r = loose();
  r.volume = 0.02;
  r.partial = PartialRule{1.0, 0.5};
  Trade t = only(simulate(m, one_signal(kSig, 1, 1, 2, 1), "M1", lot_spec(), r));
  EXPECT_EQ(t.reason, "tp");
  // The record keeps the opening volume, although half of it was closed earlier. The profit adds
  // up both halves: 1.0 from the first and 2.0 from the second.
  EXPECT_EQ(t.volume, 0.02);
  EXPECT_NEAR(t.pnl, 1.0 * 100 * 0.01 + 2.0 * 100 * 0.01, 1e-9);
  r.volume = 0.01;  // 0.005 rounds to 0 lots: never happens
  t = only(simulate(m, one_signal(kSig, 1, 1, 2, 1), "M1", lot_spec(), r));
  EXPECT_NEAR(t.pnl, 2.0, 1e-9);

  // Trailing: entry 100.25, R = 2; the close at 103.25 (1.5 R) locks 1 R (stop 102.25); the
  // next bar falls to 101.5.
  M1Table tr = flat("2024-03-04 10:00:00", 10, 100.0, 0.25);
  // The buy pays the ask of 100.25, so the stop starts at 98.25. The close at 103.25 is 3.0 above
  // the entry, exactly 1.5 R, which shows that the trailing threshold is inclusive.
  bar(tr, 1, 100, 103.25, 100, 103.25);
  bar(tr, 2, 103, 103, 101.5, 101.5);
  Rules rt = loose();
  // Without trailing the stop stays at 98.25. The price never falls below 100, so the trade lasts
  // until the data ends.
  rt.trail = Value::object();
  t = only(simulate(tr, one_signal(kSig, 1, 2, 10, 10), "M1", lot_spec(), rt));
  EXPECT_EQ(t.reason, "end");  // an empty mapping: no trailing
  rt.trail = Value{{"trail_after_r", 1.5}};
  t = only(simulate(tr, one_signal(kSig, 1, 2, 10, 10), "M1", lot_spec(), rt));
  EXPECT_EQ(t.reason, "sl");
  EXPECT_EQ(t.exit_time, at("2024-03-04 10:02:00"));
  EXPECT_DOUBLE_EQ(t.exit, 100.25 + 2.0);
  EXPECT_DOUBLE_EQ(t.sl, 98.25);  // the initial stop is recorded
}

TEST(SimulateEntries, OneTradeAtATimeAndTheBarAfterTheExit) {
  M1Table m = flat("2024-03-04 10:00:00", 30, 100.0);
  bar(m, 2, 100, 101, 100, 101);  // the first trade's target at 10:02
  SignalFrame s = one_signal(kSig, 1, 1, 1, 1);
  add_signal(s, "2024-03-04 10:00:00", 1, 1, 1, 1);   // entry 10:01, still open: skipped
  add_signal(s, "2024-03-04 10:02:00", -1, 1, 1, 1);  // entry 10:03, right after: enters
  add_signal(s, "2024-03-04 10:40:00", 1, 1, 1, 1);   // closes after the last bar
  const TradeTable t = simulate(m, s, "M1", lot_spec(), loose());
  // ASSERT stops the test here, because rows[1] is read next and would be out of range with fewer
  // trades.
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t.rows[1].entry_time, at("2024-03-04 10:03:00"));
  EXPECT_EQ(t.rows[1].side, "sell");
}

// One row of the filter table: a signal time, the rules to apply and whether a trade must result.
struct FilterCase {
  const char* name;
  const char* signal;  // an M1 signal time; entry one minute later
  Rules rules;
  bool enters;
};
// GoogleTest finds this by argument lookup, so it must stay in the namespace of FilterCase.
// Failures then show the case name instead of raw bytes.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

// The change is applied last, so a case can override the base values. The limit of one minute lets
// the single bar of the test table close the trade.
Rules with(auto f) {
  Rules r = loose();
  r.max_hold_min = 1;
  f(r);
  return r;
}

class SimulateFilters : public ::testing::TestWithParam<FilterCase> {};

TEST_P(SimulateFilters, EntersOrNot) {
  const FilterCase& c = GetParam();
  // The only bar is stamped exactly when the M1 signal bar closes, so no hole can be the cause of
  // a refusal; only the filter under test decides.
  const std::int64_t t0 = epoch_seconds(at(c.signal)) + 60;
  M1Table m = flat("2024-03-04 00:00:00", 1, 100.0);
  m.time[0] = server_time_from_epoch(t0);
  const TradeTable t = simulate(m, one_signal(c.signal, 1, 1, 1, 1), "M1", lot_spec(), c.rules);
  EXPECT_EQ(t.size(), c.enters ? 1u : 0u);
}

// The filters judge the entry time, one minute after the signal. On Friday an entry at 17:59
// passes and one at 18:00 does not. The names become part of the test names, so they must be
// unique and use only letters, digits or underscores. A spread limit of -1 ATR refuses even a zero
// spread.
INSTANTIATE_TEST_SUITE_P(
    Filters, SimulateFilters,
    ::testing::Values(FilterCase{"FridayBeforeStop", "2024-03-08 17:58:00", with([](Rules&) {}),
                                 true},
                      FilterCase{"FridayAtStop", "2024-03-08 17:59:00", with([](Rules&) {}), false},
                      FilterCase{"Saturday", "2024-03-09 09:59:00", with([](Rules&) {}), false},
                      FilterCase{"Sunday", "2024-03-10 09:59:00", with([](Rules&) {}), false},
                      FilterCase{"SessionEnd", "2024-03-04 10:58:00", with([](Rules& r) {
                                   // The end hour is exclusive: an entry at 10:59 is allowed and
                                   // one at 11:00 is refused.
                                   r.sessions = {{7, 11}};
                                 }),
                                 true},
                      FilterCase{"AfterSession", "2024-03-04 10:59:00", with([](Rules& r) {
                                   r.sessions = {{7, 11}};
                                 }),
                                 false},
                      FilterCase{"AcrossMidnight", "2024-03-04 22:59:00", with([](Rules& r) {
                                   // A range whose end lies before its start does not wrap around
                                   // midnight, so an entry at 23:00 is refused.
                                   r.sessions = {{22, 2}};
                                 }),
                                 false},
                      FilterCase{"SpreadTooWide", "2024-03-04 09:59:00",
                                 with([](Rules& r) { r.max_spread_atr = -1; }), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SimulateEntries, DailyCountHolesNanSignalsAndSpread) {
  M1Table m = flat("2024-03-04 10:00:00", 60, 100.0);
  Rules r = loose();
  // Each trade closes on its entry bar, so the third signal is refused by the daily count and not
  // by a position still open.
  r.max_hold_min = 1;
  r.max_trades_per_day = 2;
  SignalFrame s;
  for (const char* t : {"2024-03-04 09:59:00", "2024-03-04 10:05:00", "2024-03-04 10:10:00"})
    add_signal(s, t, 1, 1, 1, 1);
  EXPECT_EQ(simulate(m, s, "M1", lot_spec(), r).size(), 2u);

  // The entry bar lies more than one signal bar after the close: a hole.
  M1Table hole = flat("2024-03-04 10:07:00", 5, 100.0);
  // The M5 signal of 09:55 closes at 10:00 and the first bar comes 7 minutes later, more than one
  // signal bar.
  EXPECT_TRUE(
      simulate(hole, one_signal("2024-03-04 09:55:00", 1, 1, 1, 1), "M5", lot_spec(), r).empty());
  EXPECT_EQ(
      simulate(hole, one_signal("2024-03-04 10:00:00", 1, 1, 1, 1), "M1", lot_spec(), r).size(),
      0u);
  // This one closes at 10:06, and the bar at 10:07 is within the 5 minutes allowed.
  EXPECT_EQ(
      simulate(hole, one_signal("2024-03-04 10:01:00", 1, 1, 1, 1), "M5", lot_spec(), r).size(),
      1u);

  const double nan = std::nan("");
  // Stop, target and ATR must each be finite and above zero; one bad value is enough to drop the
  // signal.
  for (auto [sl, tp, atr] : {std::tuple{nan, 1.0, 1.0},
                             {1.0, nan, 1.0},
                             {1.0, 1.0, nan},
                             {0.0, 1.0, 1.0},
                             {1.0, -1.0, 1.0},
                             {1.0, 1.0, 0.0},
                             {INFINITY, 1.0, 1.0}})
    EXPECT_TRUE(simulate(m, one_signal(kSig, 1, sl, tp, atr), "M1", lot_spec(), r).empty());
  M1Table noprice = m;
  // Only the ask open is missing, and that is the price a buy would be filled at.
  noprice.ao[0] = nan;
  EXPECT_TRUE(simulate(noprice, one_signal(kSig, 1, 1, 1, 1), "M1", lot_spec(), r).empty());

  // Side 0 rows, an empty frame and an empty table give an empty table without columns.
  const TradeTable none = simulate(m, one_signal(kSig, 0, 1, 1, 1), "M1", lot_spec(), r);
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(none.extra.empty());
  EXPECT_TRUE(simulate(m, SignalFrame{}, "M1", lot_spec(), r).empty());
  EXPECT_TRUE(simulate(M1Table{}, one_signal(kSig, 1, 1, 1, 1), "M1", lot_spec(), r).empty());
  // An unknown timeframe name is an error, not an empty result.
  EXPECT_THROW(simulate(m, one_signal(kSig, 1, 1, 1, 1), "H2", lot_spec(), r), KeyError);
}

// With a stop 5 away, a step of 0.01 lots risks 5 x 100 x 0.01 = 5. The volume is the risk amount
// divided by that, rounded down to whole steps.
TEST(SimulateEntries, RiskSizing) {
  M1Table m = flat("2024-03-04 10:00:00", 5, 100.0);
  Rules r = loose();
  r.max_hold_min = 1;
  r.sizing = "risk";
  r.risk_usd = 2.0;
  Trade t = only(simulate(m, one_signal(kSig, 1, 5, 5, 5), "M1", lot_spec(), r));
  EXPECT_EQ(t.volume, 0.01);  // floor(0.4) = 0 steps: the minimum lot
  // The minimum lot risks more than the 2.0 asked for, and the record shows the real figure.
  EXPECT_DOUBLE_EQ(t.risk_usd, 5.0);
  r.risk_usd = 1000.0;
  // A risk of 1000 would give 200 steps, or 2.0 lots; the cap cuts it to 0.5.
  r.max_volume = 0.5;
  t = only(simulate(m, one_signal(kSig, 1, 5, 5, 5), "M1", lot_spec(), r));
  EXPECT_EQ(t.volume, 0.5);
  // 30 / 5 = 6 steps, well under the cap that is still set.
  r.risk_usd = 30.0;
  t = only(simulate(m, one_signal(kSig, 1, 5, 5, 5), "M1", lot_spec(), r));
  EXPECT_DOUBLE_EQ(t.volume, 0.06);
  Spec c = lot_spec();
  // The price does not move, so the result is commission alone, charged for both the entry and the
  // exit: 2 x 3.0 x 0.06 = 0.36.
  c.commission_per_lot = 3.0;
  t = only(simulate(m, one_signal(kSig, 1, 5, 5, 5), "M1", c, r));
  EXPECT_DOUBLE_EQ(t.pnl, -2 * 3.0 * t.volume);
}

}  // namespace
}  // namespace brontix
