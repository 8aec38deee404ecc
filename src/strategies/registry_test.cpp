// The registries: names, order, entry and needed timeframes, lookups.
#include "strategies/registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "strategies/timeframes.h"

namespace brontix {
namespace {

// Pins the whole table by position, so adding, removing or reordering a strategy means editing
// `want` as well.
TEST(Registry, TenStrategiesInOrderWithTheirTimeframes) {
  struct Row {
    std::string name, entry;
    std::vector<std::string> needs;
  };
  const std::vector<Row> want = {
      {"pullback", "M5", {"M5", "M15", "H1"}},
      {"momentum", "M1", {"M1", "M5"}},
      {"session_breakout", "M5", {"M5"}},
      {"mean_reversion", "M5", {"M5", "M15"}},
      {"trend_pullback_m15", "M15", {"M15", "H1"}},
      {"orb", "M5", {"M5", "H1"}},
      {"ema_basket", "M5", {"M5"}},
      {"ema_basket_m15", "M15", {"M15"}},
      {"donchian", "H1", {"H1"}},
      {"donchian_m15", "M15", {"M15"}},
  };
  // ASSERT rather than EXPECT: a size mismatch ends the test before `want[k]` could be indexed
  // past its end.
  ASSERT_EQ(STRATEGIES.size(), want.size());
  std::size_t k = 0;
  for (const StrategyEntry& e : STRATEGIES) {
    SCOPED_TRACE(want[k].name);
    EXPECT_EQ(e.name, want[k].name);
    EXPECT_EQ(e.entry_tf, want[k].entry);
    // The span of string_views is copied into strings so that it can be compared with the expected
    // vector.
    EXPECT_EQ(std::vector<std::string>(e.needs.begin(), e.needs.end()), want[k].needs);
    // Checks the rule that `needs` starts with the entry timeframe, separately from the expected
    // rows.
    EXPECT_EQ(e.needs.front(), e.entry_tf);
    EXPECT_NE(e.strategy, nullptr);
    ++k;
  }
}

// Compares function addresses, so an entry wired to the wrong function fails even when its name is
// right. A miss throws from at but gives nullptr from find.
TEST(Registry, LookupsAndWatchEntries) {
  EXPECT_EQ(STRATEGIES.at("orb").strategy, &orb);
  EXPECT_THROW(STRATEGIES.at("nope"), KeyError);
  EXPECT_EQ(STRATEGIES.find("nope"), nullptr);
  ASSERT_EQ(WATCH.size(), 2u);
  EXPECT_EQ(WATCH.at("donchian").watch, &donchian_watch);
  EXPECT_EQ(WATCH.at("donchian_m15").watch, &donchian_watch_m15);
  // A strategy name is not automatically a watch name; the two registries are looked up
  // independently.
  EXPECT_EQ(WATCH.find("session_breakout"), nullptr);
}

TEST(Timeframes, MinutesInOrder) {
  const std::vector<std::pair<std::string, int>> want = {
      {"M1", 1}, {"M5", 5}, {"M15", 15}, {"M30", 30}, {"H1", 60}, {"H4", 240}, {"D1", 1440}};
  ASSERT_EQ(TF_MIN.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(TF_MIN[i].name, want[i].first);
    EXPECT_EQ(TF_MIN[i].minutes, want[i].second);
  }
  EXPECT_EQ(tf_minutes("H4"), 240);
  // An unlisted name throws instead of being worked out from its letter and number.
  EXPECT_THROW(tf_minutes("H2"), KeyError);
  // Evaluated by the compiler, so this breaks the build if the lookup stops being constexpr.
  static_assert(find_tf_minutes("D1") == 1440);
}

}  // namespace
}  // namespace brontix
