// manage_trail against the simulated terminal and a journal in a temporary folder.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "risk/risk_test_support.h"
#include "risk/trail.h"

namespace brontix {
namespace {

using risktest::Winner;
using risktest::World;

class ManageTrail : public ::testing::Test {
 protected:
  void SetUp() override {
    trail::announced().clear();
    w = world.winner(3.0);
    const auto t = *world.mt->tick(w.pos.symbol);
    spread = t.ask - t.bid;
  }

  // Sets the trade's initial stop so that the current move is `gain` R, and trails once.
  void trail_at(const Winner& x, double gain, const TrailConfig& cfg = trail::DEFAULT) {
    const double r = x.move / gain;
    const double entry = x.pos.price_open;
    world.journal._exec("UPDATE trades SET sl=? WHERE ticket=?",
                        {x.buy ? entry - r : entry + r, x.pos.ticket});
    const auto row = world.journal.trade(x.pos.ticket);
    manage_trail(*world.mt, world.journal, x.pos, *row, cfg,
                 [this](const std::string& text, const std::string& kind) {
                   said.push_back(kind + "|" + text);
                 });
  }

  double stop_at(const Winner& x, double gain, double lock) const {
    const double r = x.move / gain;
    const double off = std::max(lock * r, spread);
    return py::round(x.buy ? x.pos.price_open + off : x.pos.price_open - off, 2);
  }

  double locked_money(const Winner& x, double stop) {
    return *world.mt->loss_at(x.pos.symbol, x.buy ? "buy" : "sell", x.pos.volume, x.pos.price_open,
                              stop);
  }

  World world;
  Winner w;
  double spread = 0.0;
  std::vector<std::string> said;
};

TEST_F(ManageTrail, StepsMarkBreakEvenAndAnnounceEachHalfROnce) {
  world.book(w.pos, 0.0);
  const auto spec = world.mt->spec(w.pos.symbol);
  ASSERT_EQ(spec.digits, 2);

  // 0.3 R: no step reached, nothing happens.
  trail_at(w, 0.3);
  EXPECT_EQ(world.live_sl(w.pos.ticket), 0.0);
  EXPECT_TRUE(said.empty());

  // 0.6 R: the stop goes to the entry plus the spread, announced as break-even.
  trail_at(w, 0.6);
  EXPECT_DOUBLE_EQ(world.live_sl(w.pos.ticket), stop_at(w, 0.6, 0.0));
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0], "breakeven|XAUUSD: SL na ulaznoj ceni – trejd više ne može da izgubi.");
  EXPECT_EQ(world.journal.trade(w.pos.ticket)->at("breakeven_done"), 1);

  // 1.2 R: half an R locked, announced with the money.
  trail_at(w, 1.2);
  const double s12 = stop_at(w, 1.2, 0.5);
  EXPECT_DOUBLE_EQ(world.live_sl(w.pos.ticket), s12);
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[1], fmt::format("breakeven|XAUUSD: zaključan profit od ~${:.2f} (SL {}).",
                                 locked_money(w, s12), py::repr(s12)));

  // The same level again: nothing to improve. A better stop within the same bucket: silent.
  trail_at(w, 1.2);
  trail_at(w, 1.1);
  EXPECT_DOUBLE_EQ(world.live_sl(w.pos.ticket), stop_at(w, 1.1, 0.5));
  EXPECT_EQ(said.size(), 2u);

  // A lower step never loosens the stop.
  trail_at(w, 0.6);
  EXPECT_DOUBLE_EQ(world.live_sl(w.pos.ticket), stop_at(w, 1.1, 0.5));

  // Too close to the price (10 R gained, 9.5 R locked): no move, silently.
  trail_at(w, 10.0);
  EXPECT_DOUBLE_EQ(world.live_sl(w.pos.ticket), stop_at(w, 1.1, 0.5));
  EXPECT_EQ(said.size(), 2u);

  // After a restart the memory is empty: the next move is announced again.
  trail::announced().clear();
  trail_at(w, 1.0);  // 0.5 R of a larger R: a better stop in the announced bucket
  ASSERT_EQ(said.size(), 3u);
  EXPECT_NE(said[2].find("zaključan profit od ~$"), std::string::npos);
}

TEST_F(ManageTrail, AFirstMoveThatLocksOneRAnnouncesTheMoney) {
  world.book(w.pos, 0.0);
  trail_at(w, 1.6);  // 1.1 R locked
  const double s = stop_at(w, 1.6, 1.1);
  EXPECT_DOUBLE_EQ(world.live_sl(w.pos.ticket), s);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0], fmt::format("breakeven|XAUUSD: zaključan profit od ~${:.2f} (SL {}).",
                                 locked_money(w, s), py::repr(s)));
  EXPECT_EQ(world.journal.trade(w.pos.ticket)->at("breakeven_done"), 1);
  EXPECT_EQ(trail::announced().get(w.pos.ticket), 1.0);
}

TEST_F(ManageTrail, AStopTightenedMeanwhileIsNeverLoosened) {
  world.book(w.pos, 0.0);
  // Another mover puts the stop at 0.8 of the move after the caller listed the position.
  const double tight =
      py::round(w.buy ? w.pos.price_open + 0.8 * w.move : w.pos.price_open - 0.8 * w.move, 2);
  ASSERT_TRUE(world.mt->modify_sl(*world.mt->position_by_ticket(w.pos.ticket), tight));
  trail_at(w, 1.2);  // w.pos still shows no stop
  EXPECT_DOUBLE_EQ(world.live_sl(w.pos.ticket), tight);
  EXPECT_TRUE(said.empty());
  EXPECT_EQ(world.journal.trade(w.pos.ticket)->at("breakeven_done"), 0);
}

TEST_F(ManageTrail, ARefusedMoveIsNeitherMarkedNorAnnounced) {
  world.book(w.pos, 0.0);
  auto f = world.sim->faults();
  f.refuse_orders = true;
  world.sim->set_faults(f);
  trail_at(w, 0.6);
  EXPECT_EQ(world.live_sl(w.pos.ticket), 0.0);
  EXPECT_TRUE(said.empty());
  EXPECT_FALSE(trail::announced().get(w.pos.ticket));
  f.refuse_orders = false;
  world.sim->set_faults(f);
  trail_at(w, 0.6);
  EXPECT_EQ(said.size(), 1u);
}

TEST_F(ManageTrail, NoTickNoMove) {
  world.book(w.pos, 0.0);
  auto f = world.sim->faults();
  f.missing_ticks = {w.pos.symbol};
  world.sim->set_faults(f);
  trail_at(w, 0.6);
  EXPECT_EQ(world.live_sl(w.pos.ticket), 0.0);
}

}  // namespace
}  // namespace brontix
