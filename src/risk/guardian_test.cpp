// Guardian net figures, the guarded stop move, protect and lock, against the simulated terminal.
#include "risk/guardian.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/errors.h"
#include "risk/risk_test_support.h"

namespace brontix {
namespace {

using risktest::World;

// The profit of 11.3 already contains the swap (12.5 - 1.2). Using it in place of raw_profit would
// count the swap twice and give 3.1 rather than 4.3.
TEST(GuardianFigures, NetAndCosts) {
  PositionView p;
  p.raw_profit = 12.5;
  p.profit = 11.3;
  p.swap = -1.2;
  p.commission = -3.5;
  p.commission_close_est = -3.5;
  EXPECT_NEAR(Guardian::net_now(p), 4.3, 1e-12);
  EXPECT_NEAR(Guardian::_costs(p), -8.2, 1e-12);
  EXPECT_EQ(Guardian::net_now(PositionView{}), 0.0);
  EXPECT_EQ(Guardian::_costs(PositionView{}), 0.0);
}

TEST(GuardianFigures, MoneyFormatter) {
  // The values sit around the switch at 100: 99.999 still takes two decimals although it prints as
  // 100.00, and -250.4 shows that the switch uses the absolute value. Zero carries a plus sign.
  const std::vector<std::pair<double, std::string>> cases = {
      {99.999, "+100.00"}, {100.0, "+100"}, {-250.4, "-250"}, {0.0, "+0.00"},
      {12.5, "+12.50"},    {-3.0, "-3.00"}, {150.0, "+150"},  {-99.5, "-99.50"}};
  for (const auto& [v, text] : cases) EXPECT_EQ(_fmt(v), text) << v;
}

TEST(GuardianFigures, PlanText) {
  EXPECT_EQ(Guardian::plan_text(150.0, 20.0, 20.0, 10.0),
            "izađi na +150$, od +20$ čuvaj bar +20$ (korak 10$)");
  EXPECT_EQ(Guardian::plan_text(std::nullopt, 50.0, 20.0, std::nullopt), "od +50$ čuvaj bar +20$");
  EXPECT_EQ(Guardian::plan_text(150.0, std::nullopt, std::nullopt, std::nullopt), "izađi na +150$");
  EXPECT_EQ(Guardian::plan_text(std::nullopt, std::nullopt, std::nullopt, 10.0), "");
  // With no starting amount given, the text uses the kept amount for it, so 20 appears twice.
  EXPECT_EQ(Guardian::plan_text(std::nullopt, std::nullopt, 20.0, std::nullopt),
            "od +20$ čuvaj bar +20$");
  // Cents are kept: 0.5 must never read as the 0 that means no exit.
  EXPECT_EQ(Guardian::plan_text(2.5, std::nullopt, std::nullopt, std::nullopt), "izađi na +2.50$");
}

TEST(GuardianConstruction, NeedsARiskSection) {
  World w;
  // The section is removed before the guardian is built, because the constructor is what checks
  // for it.
  w.cfg.replace(Value::object());
  EXPECT_THROW(w.guardian(), KeyError);
}

// The winning position may be a buy or a sell, so the tests mirror their offsets through x.buy.
// The view p is taken once in SetUp and keeps its values when the live stop changes; live_sl reads
// the current one. The price is the side _move_sl measures from: bid for a buy, ask for a sell.
class GuardianMoves : public ::testing::Test {
 protected:
  void SetUp() override {
    x = world.winner(3.0);
    world.book(x.pos, 0.0);
    g = world.guardian();
    p = world.view(x.pos.ticket);
    const auto t = *world.mt->tick(x.pos.symbol);
    price = x.buy ? t.bid : t.ask;
  }
  // A stop `d` on the winning side of the entry.
  double beyond_entry(double d) const {
    // From an entry of 2350, a distance of 1 gives 2351 for a buy and 2349 for a sell.
    return py::round(x.buy ? x.pos.price_open + d : x.pos.price_open - d, 2);
  }

  World world;
  risktest::Winner x;
  std::unique_ptr<Guardian> g;
  PositionView p;
  double price = 0.0;
};

TEST_F(GuardianMoves, MovesAStopAndMarksTheTrade) {
  const double sl = beyond_entry(1.0);
  // The extra 0.004 points in the winning direction but disappears at two digits, so the answer
  // and the live stop must show the rounded price.
  EXPECT_EQ(g->_move_sl(p, sl + (x.buy ? 0.004 : -0.004), "zaštita"),
            (GuardResult{true, "SL " + py::repr(sl)}));
  EXPECT_DOUBLE_EQ(world.live_sl(p.ticket), sl);
  EXPECT_EQ(world.journal.trade(p.ticket)->at("breakeven_done"), 1);
}

TEST_F(GuardianMoves, Refusals) {
  const double sl = beyond_entry(1.0);
  // Sets the live stop that the next refusals are compared with.
  ASSERT_TRUE(g->_move_sl(p, sl, "zaštita").ok);
  // The same stop after rounding, or a worse one: already better.
  EXPECT_EQ(g->_move_sl(p, sl + (x.buy ? 0.001 : -0.001), "zaštita").message, "stop je već bolji");
  EXPECT_EQ(g->_move_sl(p, beyond_entry(0.5), "zaštita").message, "stop je već bolji");
  // Within max(stops_level * point, 1.5 * spread) of the price: too close.
  const double close = py::round(x.buy ? price - 0.3 : price + 0.3, 2);
  // This candidate must also beat the live stop, because the "already better" test runs before the
  // distance test.
  EXPECT_EQ(g->_move_sl(p, close, "zaštita").message,
            "preblizu ceni – sačekaj da cena ode malo dalje");
  EXPECT_DOUBLE_EQ(world.live_sl(p.ticket), sl);
  // The broker refuses.
  auto f = world.sim->faults();
  // A stop 1.5 beyond the entry improves on the live one and passes the local checks, so the
  // refusal can only come from the order itself.
  f.refuse_orders = true;
  world.sim->set_faults(f);
  EXPECT_EQ(g->_move_sl(p, beyond_entry(1.5), "izlazni plan"),
            (GuardResult{false, "broker je odbio pomeranje stopa"}));
  // Orders are accepted again, leaving the missing tick as the only fault.
  f.refuse_orders = false;
  f.missing_ticks = {x.pos.symbol};
  world.sim->set_faults(f);
  EXPECT_EQ(g->_move_sl(p, beyond_entry(1.5), "izlazni plan").message, "nema cene");
  world.sim->set_faults({});
  // Another magic number, or a closed position: gone.
  MT5Client other(7, world.clock, [](std::chrono::milliseconds) {});
  const auto o = other.open_market(x.pos.symbol, "buy", 0.1, 0, 0, "brx-x");
  PositionView foreign = p;
  // Only the ticket is replaced, since the look-up goes by ticket and magic number. This position
  // was opened under magic 7, so it counts as absent.
  foreign.ticket = *o.ticket;
  EXPECT_EQ(g->_move_sl(foreign, beyond_entry(1.5), "zaštita").message, "pozicija više ne postoji");
  // Closing comes last because the cases above need the position open.
  ASSERT_TRUE(world.mt->close_position(*world.mt->position_by_ticket(p.ticket)));
  EXPECT_EQ(g->_move_sl(p, beyond_entry(1.5), "zaštita"),
            (GuardResult{false, "pozicija više ne postoji"}));
}

TEST_F(GuardianMoves, AFirstStopMayLieOnTheLossSide) {
  // No stop is set yet, so only the distance to the price is tested; _move_sl does not look at the
  // entry.
  const double sl = py::round(x.buy ? price - 2.0 : price + 2.0, 2);
  EXPECT_TRUE(g->_move_sl(p, sl, "zaštita").ok);
}

TEST_F(GuardianMoves, ProtectEarnsTheCostsBack) {
  p.swap = 0.0;
  p.commission = -3.5;
  p.commission_close_est = -3.5;
  const auto want = g->_sl_for_net(p, 0.0);
  ASSERT_TRUE(want);
  // The two commissions cost 7 together, so a net of zero needs a raw profit of 7.
  EXPECT_EQ(want, world.mt->price_for_profit(x.pos.symbol, p.side, p.volume, p.entry, 7.0));
  const GuardResult r = g->protect(p);
  EXPECT_EQ(r, (GuardResult{true, "SL " + py::repr(*want)}));
  const auto ev = world.events("breakeven");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["agent"], "exec");
  EXPECT_EQ(ev[0]["text"], "XAUUSD: ZAŠTIĆEN – SL na ulaznoj ceni (" + py::repr(*want) +
                               "), trejd više ne može da izgubi.");
  // A second protect meets its own stop.
  EXPECT_EQ(g->protect(p).message, "stop je već bolji");
  // The refused second call must not add another event.
  EXPECT_EQ(world.events("breakeven").size(), 1u);
}

TEST_F(GuardianMoves, LockNeedsTheNetAndAFiniteAmount) {
  // With the costs set to zero the net is exactly 12.00, so asking for 12.01 fails by a single
  // cent.
  p.raw_profit = 12.0;
  p.swap = p.commission = p.commission_close_est = 0.0;
  EXPECT_EQ(
      g->lock(p, 12.01),
      (GuardResult{false,
                   "pozicija je na +12.00$, a tražiš zaključavanje +12.01$ – sačekaj da pređe"}));
  EXPECT_FALSE(g->lock(p, std::numeric_limits<double>::quiet_NaN()).ok);
  EXPECT_FALSE(g->lock(p, std::numeric_limits<double>::infinity()).ok);
  // None of the refused amounts reached the terminal: there is still no stop.
  EXPECT_EQ(world.live_sl(p.ticket), 0.0);

  const auto want = g->_sl_for_net(p, 5.0);
  const GuardResult r = g->lock(p, 5.0);
  EXPECT_EQ(r, (GuardResult{true, "SL " + py::repr(*want)}));
  const auto ev = world.events("breakeven");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["text"], "XAUUSD: ZAKLJUČANO +5.00$ (SL " + py::repr(*want) + ").");
  // Exactly the net is attempted (here refused by the distance rule, not by the net rule).
  const GuardResult at_net = g->lock(p, 12.0);
  // rfind with position 0 tests only the start of the message, so npos means the refusal did not
  // come from the net rule.
  EXPECT_EQ(at_net.message.rfind("pozicija je na", 0), std::string::npos);
}

}  // namespace
}  // namespace brontix
