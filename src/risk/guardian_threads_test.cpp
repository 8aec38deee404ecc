// Two threads running exit plan passes and one trailing the same position at once: the stop
// only ever tightens, each lock level is moved and announced once.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "risk/guardian.h"
#include "risk/risk_test_support.h"
#include "risk/trail.h"

namespace brontix {
namespace {

TEST(GuardianThreads, PlansAndTrailingNeverLoosenNorRepeat) {
  risktest::World world;
  trail::announced().clear();
  const auto x = world.winner(10.0);
  world.book(x.pos, 0.0);
  auto g = world.guardian();
  PositionView p = world.view(x.pos.ticket);
  // With the costs zeroed, raw_profit is the one money field that differs between the views the
  // planners pass in.
  p.swap = p.commission = p.commission_close_est = 0.0;
  ASSERT_TRUE(g->set_plan_full(p, std::nullopt, 20.0, 1.0, 100.0).ok);

  constexpr int kPasses = 60;
  std::atomic<bool> stop{false};
  std::atomic<int> loosened{0};
  // Samples the live stop; last == 0.0 means no stop was seen yet, so the first placement is not
  // counted. Lower counts as looser for a buy, higher for a sell.
  std::thread watcher([&] {
    double last = 0.0;
    while (!stop.load()) {
      const double sl = world.mt->position_by_ticket(x.pos.ticket)->sl;
      if (last != 0.0 && (x.buy ? sl < last : sl > last)) ++loosened;
      last = sl;
      std::this_thread::yield();
    }
  });
  // Both planner threads walk the same profits, 100 to 160 inclusive, so they compete for the same
  // lock levels.
  const auto planner = [&] {
    for (int i = 0; i <= kPasses; ++i) {
      PositionView v = p;
      v.raw_profit = 100.0 + i;
      g->apply_plans({v});
    }
  };
  std::thread a(planner);
  std::thread b(planner);
  std::thread trailer([&] {
    for (int i = 0; i < kPasses; ++i) {
      const double gain = 0.6 + 0.05 * i;
      // Choosing the initial risk as move / gain makes the unchanged price look like a gain of 0.6
      // R, rising to 3.55 R on the last pass.
      const double r = x.move / gain;
      world.journal._exec("UPDATE trades SET sl=? WHERE ticket=?",
                          {x.buy ? x.pos.price_open - r : x.pos.price_open + r, x.pos.ticket});
      manage_trail(*world.mt, world.journal, x.pos, *world.journal.trade(x.pos.ticket),
                   trail::DEFAULT, [](const std::string&, const std::string&) {});
    }
  });
  a.join();
  b.join();
  trailer.join();
  // Set after the three workers have joined, so the watcher covers their whole run.
  stop = true;
  watcher.join();

  EXPECT_EQ(loosened.load(), 0);
  std::set<std::string> texts;
  for (const auto& e : world.events("breakeven")) {
    EXPECT_TRUE(texts.insert(e["text"].get<std::string>()).second) << e["text"];
  }
  const auto sent = world.sent();
  EXPECT_EQ(std::set<std::string>(sent.begin(), sent.end()).size(), sent.size());
  EXPECT_EQ(sent.size(), texts.size());
  const double locked = py::to_float(world.journal.exit_plan(x.pos.ticket)->at("locked_usd"));
  // Profit rises by at most 60 over the starting 100, so a lock that began at 20 may reach 80.
  EXPECT_LE(locked, 20.0 + kPasses);
  EXPECT_GE(locked, 20.0);
}

}  // namespace
}  // namespace brontix
