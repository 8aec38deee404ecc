// Exit plans and the automatic profit guard against the simulated terminal and a journal.
#include <gtest/gtest.h>

#include <limits>

#include "risk/guardian.h"
#include "risk/risk_test_support.h"

namespace brontix {
namespace {

using namespace std::chrono_literals;
using risktest::World;

// Each test starts with one winning position already booked as a trade and a guardian over it. The
// net result is dictated by hand-made views, while stop and close orders still go to the simulated
// terminal, so profit and market price need not agree.
class ExitPlans : public ::testing::Test {
 protected:
  void SetUp() override {
    x = world.winner(8.0);
    world.book(x.pos, 0.0);
    g = world.guardian();
    p = world.view(x.pos.ticket);
    // With swap and both commissions at zero, the raw profit alone is the net, so at() can set the
    // net through one field.
    p.raw_profit = 0.0;
    p.swap = p.commission = p.commission_close_est = 0.0;
  }
  // The copy keeps the other fields as SetUp read them, even after an order has changed the live
  // position.
  PositionView at(double net) const {
    PositionView v = p;
    v.raw_profit = net;
    return v;
  }
  // Reads the row whatever its status, so done, closed and removed plans stay visible to the
  // tests. Empty when the ticket has no row.
  std::optional<Row> plan() {
    return world.journal._one("SELECT * FROM exit_plans WHERE ticket=?", {p.ticket});
  }
  // Needs an existing plan row; the optional is read without a check.
  double locked() { return py::to_float(plan()->at("locked_usd")); }
  // Changes the live configuration. The same guardian acts on it at its next apply_plans, without
  // being rebuilt.
  void set_guard(const char* key, Value v) {
    world.cfg.update([&](Value& c) { c["risk"][key] = v; });
  }

  // Declared first and so destroyed last: the guardian made from it goes away before it does.
  World world;
  risktest::Winner x;
  std::unique_ptr<Guardian> g;
  PositionView p;
};

TEST_F(ExitPlans, SetValidatesStoresAndAnswers) {
  // The arguments after the view are target, keep, step and switch-on level. With no switch-on
  // level given, the keep amount takes its place, so 20 is both kept and stored in on_usd.
  EXPECT_EQ(
      g->set_plan_full(p, 150.0, 20.0, 10.0, std::nullopt),
      (GuardResult{true, "plan postavljen: izađi na +150$, od +20$ čuvaj bar +20$ (korak 10$)"}));
  auto row = plan();
  EXPECT_EQ(row->at("target_usd"), 150.0);
  EXPECT_EQ(row->at("min_usd"), 20.0);
  EXPECT_EQ(row->at("step_usd"), 10.0);
  EXPECT_EQ(row->at("on_usd"), 20.0);
  EXPECT_EQ(row->at("note"), "");
  EXPECT_EQ(world.events("cmd").back()["text"],
            "XAUUSD: IZAĐI plan – izađi na +150$, od +20$ čuvaj bar +20$ (korak 10$).");

  // A zero target or step counts as not given and is stored as null; the new call replaces the
  // whole plan.
  EXPECT_EQ(g->set_plan_full(p, 0.0, 20.0, 0.0, 50.0).message,
            "plan postavljen: od +50$ čuvaj bar +20$");
  row = plan();
  EXPECT_TRUE(row->at("target_usd").is_null());
  EXPECT_TRUE(row->at("step_usd").is_null());
  EXPECT_EQ(g->set_plan(p, 150.0, std::nullopt, std::nullopt).message,
            "plan postavljen: izađi na +150$");
  // A target alone has no keep amount to fall back on, so the 50 of the plan before must not
  // linger here.
  EXPECT_TRUE(plan()->at("on_usd").is_null());
  // An amount that is not whole keeps its cents: 0.5 is not the 0 that means no exit.
  EXPECT_EQ(g->set_plan_full(p, 5.0, 0.5, 2.5, 2.0).message,
            "plan postavljen: izađi na +5$, od +2$ čuvaj bar +0.50$ (korak 2.50$)");

  const std::string keep_msg =
      "iznos koji se čuva ne može biti veći od praga na kom se zaštita uključuje";
  const std::string on_msg = "prag zaštite mora biti manji od cilja";
  EXPECT_EQ(g->set_plan_full(p, std::nullopt, 30.0, std::nullopt, 20.0),
            (GuardResult{false, keep_msg}));
  // Keep may equal the switch-on level; only a larger keep, as 30 against 20 above, is refused.
  EXPECT_TRUE(g->set_plan_full(p, std::nullopt, 20.0, std::nullopt, 20.0).ok);
  // The switch-on level must be strictly below the target, so 100 against 100 is refused. In the
  // next call the level falls back to the keep of 120 and fails the same rule.
  EXPECT_EQ(g->set_plan_full(p, 100.0, std::nullopt, std::nullopt, 100.0).message, on_msg);
  EXPECT_EQ(g->set_plan_full(p, 100.0, 120.0, std::nullopt, std::nullopt).message, on_msg);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // NaN compares false with everything, so range comparisons alone would not stop it. It is
  // refused even in the step, next to a valid keep.
  EXPECT_FALSE(g->set_plan_full(p, nan, 20.0, std::nullopt, std::nullopt).ok);
  EXPECT_FALSE(g->set_plan_full(p, inf, std::nullopt, std::nullopt, std::nullopt).ok);
  EXPECT_FALSE(g->set_plan_full(p, std::nullopt, 20.0, nan, std::nullopt).ok);
  EXPECT_FALSE(g->set_plan_full(p, std::nullopt, inf, std::nullopt, std::nullopt).ok);
  EXPECT_EQ(plan()->at("min_usd"), 20.0);  // the refusals changed nothing

  // Only a step (or only on): a removal.
  EXPECT_EQ(g->set_plan_full(p, std::nullopt, std::nullopt, 10.0, 50.0),
            (GuardResult{true, "plan uklonjen"}));
  EXPECT_EQ(plan()->at("status"), "removed");
  // This note tells a removal by the user from one by the guard, and decides whether the guard may
  // set a plan again.
  EXPECT_EQ(plan()->at("note"), "user");
  EXPECT_EQ(world.events("cmd").back()["text"], "XAUUSD: izlazni plan uklonjen.");
}

TEST_F(ExitPlans, TheLockedAmountCarriesOverOnlyFromAnActivePlan) {
  ASSERT_TRUE(g->set_plan_full(p, std::nullopt, 20.0, std::nullopt, 100.0).ok);
  // Plants a lock directly in the journal, without any move of the net.
  world.journal.update_exit_lock(p.ticket, 40.0);
  ASSERT_TRUE(g->set_plan_full(p, 200.0, 20.0, std::nullopt, 100.0).ok);
  EXPECT_EQ(locked(), 40.0);
  // With all amounts empty the call is a removal, so the plan set next starts from zero instead of
  // 40.
  ASSERT_TRUE(g->set_plan_full(p, std::nullopt, std::nullopt, std::nullopt, std::nullopt).ok);
  ASSERT_TRUE(g->set_plan_full(p, 200.0, 20.0, std::nullopt, 100.0).ok);
  EXPECT_EQ(locked(), 0.0);
}

TEST_F(ExitPlans, LockStepsRiseWithTheNetAndNeverFall) {
  ASSERT_TRUE(g->set_plan_full(p, std::nullopt, 20.0, 10.0, 100.0).ok);
  // The lock is keep plus one step for each full step above the switch-on level: at 115 it is 20 +
  // 10 = 30, at 139.9 it is 20 + 3 * 10 = 50. At 120 the sum would be 40, but the lock stays at
  // 50.
  const std::vector<std::pair<double, double>> path = {{99.99, 0.0},  {100.0, 20.0}, {109.99, 20.0},
                                                       {115.0, 30.0}, {139.9, 50.0}, {120.0, 50.0}};
  double last_sl = 0.0;
  for (const auto& [net, want] : path) {
    g->apply_plans({at(net)});
    EXPECT_EQ(locked(), want) << net;
    if (want > 0.0) {
      const double sl = *g->_sl_for_net(at(net), want);
      // The live stop is compared only where the wanted level gives a new price.
      if (sl != last_sl) {
        EXPECT_DOUBLE_EQ(world.live_sl(p.ticket), sl) << net;
      }
      last_sl = world.live_sl(p.ticket);
    }
  }
  const auto ev = world.events("breakeven");
  // One event for each new level, 20, 30 and 50. The jump from 30 to 50 is a single move, and
  // repeats at the same level are silent.
  ASSERT_EQ(ev.size(), 3u);
  // Computed from a view with zero profit, yet it must match the stop set at 100: the price
  // follows from the wanted net, not the current one.
  const double sl20 = *g->_sl_for_net(p, 20.0);
  EXPECT_EQ(ev[0]["text"],
            "XAUUSD: IZAĐI – zaključano +20$ (SL " + py::repr(sl20) + "); cilj nema.");
  const auto sent = world.sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], "🔒 " + ev[0]["text"].get<std::string>());
}

TEST_F(ExitPlans, AKeepAmountAloneLocksOnceAtItsOwnLevel) {
  ASSERT_TRUE(g->set_plan_full(p, 100.0, 20.0, std::nullopt, std::nullopt).ok);
  g->apply_plans({at(19.99)});
  EXPECT_EQ(locked(), 0.0);
  g->apply_plans({at(20.0)});
  EXPECT_EQ(locked(), 20.0);
  g->apply_plans({at(60.0)});
  EXPECT_EQ(locked(), 20.0);
  // A match at position 0 is a prefix test, which leaves the stop price in the text unchecked.
  EXPECT_EQ(world.events("breakeven")
                .back()["text"]
                .get<std::string>()
                .rfind("XAUUSD: IZAĐI – zaključano +20$ (SL ", 0),
            0u);
  EXPECT_NE(world.events("breakeven").back()["text"].get<std::string>().find("; cilj +100$."),
            std::string::npos);
}

TEST_F(ExitPlans, TheTargetClosesThePosition) {
  ASSERT_TRUE(g->set_plan_full(p, 50.0, 20.0, std::nullopt, 30.0).ok);
  // An open alert on the ticket, to show that a successful close clears it.
  world.journal.add_alert("take", "t", p.ticket, "XAUUSD", {"take"}, "good");
  // A refused close: nothing recorded, the plan stays, the lock is not tried either.
  auto f = world.sim->faults();
  f.refuse_orders = true;
  world.sim->set_faults(f);
  // Equality reaches the target. The net is also above the switch-on level of 30, so a lock would
  // show here if it were tried.
  g->apply_plans({at(50.0)});
  EXPECT_EQ(plan()->at("status"), "active");
  EXPECT_EQ(locked(), 0.0);
  EXPECT_TRUE(world.events("close_win").empty());
  world.sim->set_faults({});

  // The text gives the net at closing with two decimals, 51.234 as +51.23, beside the target
  // itself.
  g->apply_plans({at(51.234)});
  EXPECT_EQ(plan()->at("status"), "done");
  EXPECT_FALSE(world.mt->position_by_ticket(p.ticket));
  EXPECT_EQ(world.journal.trade(p.ticket)->at("closed_by"), "exit_plan");
  EXPECT_TRUE(world.journal.active_alerts().empty());
  const auto ev = world.events("close_win");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["text"], "XAUUSD: IZAĐI – cilj +50$ dostignut, zatvaram (+51.23$).");
  EXPECT_EQ(world.sent(), std::vector<std::string>{"✅ " + ev[0]["text"].get<std::string>()});
}

TEST_F(ExitPlans, AVanishedPositionFinishesItsPlanOnceTheTradeIsBooked) {
  ASSERT_TRUE(g->set_plan_full(p, 500.0, std::nullopt, std::nullopt, std::nullopt).ok);
  // An empty list means the position is no longer open at the terminal.
  g->apply_plans({});
  EXPECT_EQ(plan()->at("status"), "active");  // the desk has not booked the close yet
  world.journal.close_trade(p.ticket, 10.0, 1.0);
  g->apply_plans({});
  // A plan whose position ended some other way is "closed"; "done" is kept for a target that was
  // reached.
  EXPECT_EQ(plan()->at("status"), "closed");
  EXPECT_EQ(plan()->at("note"), "");
  // A plan of a ticket the journal does not know is finished at once.
  world.journal.set_exit_plan(424242, 100.0, std::nullopt, std::nullopt);
  g->apply_plans({});
  EXPECT_FALSE(world.journal.exit_plan(424242));
}

TEST_F(ExitPlans, SettingAPlanActsOnThatPositionOnly) {
  world.journal.set_exit_plan(424242, 100.0, std::nullopt, std::nullopt);  // open elsewhere
  // The net of 60 is already past the target of 50, so the call itself closes the position, with
  // no apply_plans.
  ASSERT_TRUE(g->set_plan_full(at(60.0), 50.0, std::nullopt, std::nullopt, std::nullopt).ok);
  EXPECT_EQ(plan()->at("status"), "done");  // already due: closed at once
  // A pass over all plans would have finished this one, as its ticket has no trade in the journal.
  // That it survives shows only the given position was handled.
  EXPECT_TRUE(world.journal.exit_plan(424242));
}

TEST_F(ExitPlans, RefusedMovesWarnAtMostEvery600Seconds) {
  ASSERT_TRUE(g->set_plan_full(p, std::nullopt, 20.0, std::nullopt, std::nullopt).ok);
  auto f = world.sim->faults();
  f.refuse_orders = true;
  world.sim->set_faults(f);
  g->apply_plans({at(30.0)});
  g->apply_plans({at(30.0)});
  // Exactly 600 seconds after the first warning is still too early; the second needs the extra
  // second below.
  world.clock.advance(600s);
  g->apply_plans({at(30.0)});
  ASSERT_EQ(world.events("warn").size(), 1u);
  EXPECT_EQ(world.events("warn")[0]["text"],
            "XAUUSD: izlazni plan – broker je odbio pomeranje stopa.");
  world.clock.advance(1s);
  g->apply_plans({at(30.0)});
  EXPECT_EQ(world.events("warn").size(), 2u);
  // A refused move records no lock, so each later pass tries again.
  EXPECT_EQ(locked(), 0.0);
  EXPECT_TRUE(world.sent().empty());
}

TEST_F(ExitPlans, QuietRefusalsRecordNothing) {
  // A keep amount far beyond the market puts the stop beyond the price: too close, retried.
  ASSERT_TRUE(g->set_plan_full(p, std::nullopt, 5000.0, std::nullopt, std::nullopt).ok);
  // The view claims 6000, but the market has not moved. Unlike a refusal by the broker, this
  // leaves no warning.
  g->apply_plans({at(6000.0)});
  g->apply_plans({at(6000.0)});
  EXPECT_TRUE(world.events("warn").empty());
  EXPECT_EQ(locked(), 0.0);
  EXPECT_EQ(world.live_sl(p.ticket), 0.0);
}

TEST_F(ExitPlans, TheAutomaticGuardAppearsRewritesAndWithdraws) {
  g->apply_plans({p});
  EXPECT_FALSE(plan());  // guard off: nothing
  set_guard("profit_guard_enabled", true);
  // Enabling the guard is enough: 100 and 20 are its defaults.
  EXPECT_EQ(g->guard_cfg(), (GuardCfg{std::nullopt, 100.0, 20.0, std::nullopt}));
  g->apply_plans({p});
  auto row = plan();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->at("note"), "auto");
  EXPECT_EQ(row->at("on_usd"), 100.0);
  EXPECT_EQ(row->at("min_usd"), 20.0);
  EXPECT_TRUE(row->at("target_usd").is_null());
  EXPECT_EQ(world.events("cmd").back()["text"],
            "XAUUSD: IZAĐI plan (automatski) – od +100$ čuvaj bar +20$.");
  g->apply_plans({at(100.0)});
  EXPECT_EQ(locked(), 20.0);
  g->apply_plans({at(300.0)});
  EXPECT_EQ(locked(), 20.0);  // no step: never raised

  const auto events_before = world.events("cmd").size();
  // A changed setting rewrites the automatic plan without a new event. The lock stays at 20,
  // although 30 is now the amount to keep, because the net is back below the switch-on level.
  set_guard("profit_guard_keep_usd", 30.0);
  g->apply_plans({at(0.0)});
  EXPECT_EQ(plan()->at("min_usd"), 30.0);
  EXPECT_EQ(locked(), 20.0);  // carried over
  EXPECT_EQ(world.events("cmd").size(), events_before);

  set_guard("profit_guard_enabled", false);
  // The withdrawal does not need the position in the list.
  g->apply_plans({});
  EXPECT_EQ(plan()->at("status"), "removed");
  EXPECT_EQ(plan()->at("note"), "auto");
  set_guard("profit_guard_enabled", true);
  // A plan the guard itself withdrew may return, but with a fresh lock, since the old one was no
  // longer active.
  g->apply_plans({at(0.0)});
  EXPECT_EQ(plan()->at("status"), "active");
  EXPECT_EQ(locked(), 0.0);
}

TEST_F(ExitPlans, TheGuardNeverBringsBackAPlanTheUserRemovedNorTouchesAUserPlan) {
  set_guard("profit_guard_enabled", true);
  g->apply_plans({p});
  // The user removes the plan the guard has set, which changes the note from "auto" to "user".
  ASSERT_TRUE(g->set_plan_full(p, std::nullopt, std::nullopt, std::nullopt, std::nullopt).ok);
  g->apply_plans({p});
  EXPECT_EQ(plan()->at("status"), "removed");
  // Switching the guard off and on again must not wipe out the user's decision.
  set_guard("profit_guard_enabled", false);
  g->apply_plans({p});
  set_guard("profit_guard_enabled", true);
  g->apply_plans({p});
  EXPECT_EQ(plan()->at("status"), "removed");
  EXPECT_EQ(plan()->at("note"), "user");

  ASSERT_TRUE(g->set_plan_full(p, 500.0, std::nullopt, std::nullopt, std::nullopt).ok);
  set_guard("profit_guard_keep_usd", 40.0);
  g->apply_plans({p});
  set_guard("profit_guard_enabled", false);
  g->apply_plans({p});
  EXPECT_EQ(plan()->at("status"), "active");
  EXPECT_EQ(plan()->at("target_usd"), 500.0);
  // The guard's keep of 40 must not leak into a plan the user set.
  EXPECT_TRUE(plan()->at("min_usd").is_null());
}

TEST_F(ExitPlans, ABadGuardSettingStillRunsThePlans) {
  set_guard("profit_guard_enabled", true);
  // Text that cannot be read as an amount spoils only the guard; the user's plan still closes at
  // its target.
  set_guard("profit_guard_on_usd", "abc");
  ASSERT_TRUE(g->set_plan_full(p, 50.0, std::nullopt, std::nullopt, std::nullopt).ok);
  g->apply_plans({at(50.0)});
  EXPECT_EQ(plan()->at("status"), "done");
}

}  // namespace
}  // namespace brontix
