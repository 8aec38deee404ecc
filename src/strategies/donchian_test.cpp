// Donchian channel strategy and watch on hand-made tables.
#include <gtest/gtest.h>

#include <cmath>

#include "core/errors.h"
#include "strategies/registry.h"
#include "strategies/strategy_test_data.h"

namespace brontix {
namespace {

using testdata::at;

// Hourly bars from the given closes; each bar spans close +- half.
BarTable hourly(const std::vector<double>& closes, double half = 1.0) {
  BarTable b;
  for (std::size_t i = 0; i < closes.size(); ++i)
    b.push_back(at(2024, 3, 4) + std::chrono::hours(i), closes[i], closes[i] + half,
                closes[i] - half, closes[i]);
  return b;
}

Frames h1_frames(const std::vector<double>& closes, double half = 1.0) {
  Frames f;
  f.emplace("H1", hourly(closes, half));
  return f;
}

TEST(Donchian, BreakoutOfThePreviousNBars) {
  // 24 flat bars (channel 99.75 .. 100.25), then closes 100.25 (equal to the channel high), 101,
  // 102, 103 and 95.
  std::vector<double> c(24, 100.0);
  for (double x : {100.25, 101.0, 102.0, 103.0, 95.0}) c.push_back(x);
  const Frames f = h1_frames(c, 0.25);
  const SignalFrame off = donchian(f, {{"ema_filter", false}});
  for (int i = 0; i < 24; ++i) EXPECT_EQ(off.side[i], 0) << i;
  EXPECT_EQ(off.side[24], 0);  // 101 equals the channel high
  EXPECT_EQ(off.side[25], 1);  // three rising bars, each above all earlier highs
  EXPECT_EQ(off.side[26], 1);
  EXPECT_EQ(off.side[27], 1);
  EXPECT_EQ(off.side[28], -1);  // 95 < lowest low 99
  const SignalFrame on = donchian(f, Value::object());
  EXPECT_EQ(on.side[25], 1);   // above the EMA 200 of a flat-then-rising series
  EXPECT_EQ(on.side[28], -1);  // and 95 is below it
  EXPECT_EQ(on.sl[28], 2.0 * on.atr[28]);
  EXPECT_EQ(on.tp[28], 6.0 * on.atr[28]);
}

TEST(Donchian, TrendFilterAndAdxFilter) {
  // Falling series: a close above the channel stays below the EMA of the earlier, higher closes.
  std::vector<double> c;
  for (int i = 0; i < 40; ++i) c.push_back(200.0 - 2.0 * i);
  c.push_back(170.0);  // above the last 24 highs (the highest is 169), below the EMA (about 185)
  const Frames f = h1_frames(c);
  EXPECT_EQ(donchian(f, Value::object()).side.back(), 0);
  EXPECT_EQ(donchian(f, {{"ema_filter", false}}).side.back(), 1);
  EXPECT_EQ(donchian(f, {{"ema_filter", false}, {"adx_min", 0}}).side.back(), 1);  // 0 is off
  // The falling bars give ADX 100 (all movement is down), far above 25; 101 is above any ADX.
  EXPECT_EQ(donchian(f, {{"ema_filter", false}, {"adx_min", 25}}).side.back(), 1);
  EXPECT_EQ(donchian(f, {{"ema_filter", false}, {"adx_min", 101}}).side.back(), 0);
  // The falling closes themselves are sells below the EMA.
  EXPECT_EQ(donchian(f, Value::object()).side[30], -1);
  EXPECT_EQ(donchian(f, {{"adx_min", 101}}).side[30], 0);
}

TEST(Donchian, ShortTablesAndMissingTimeframe) {
  const Frames f = h1_frames(std::vector<double>(24, 100.0));
  for (int s : donchian(f, {{"ema_filter", false}}).side) EXPECT_EQ(s, 0);
  EXPECT_TRUE(donchian(h1_frames({}), Value::object()).empty());
  EXPECT_THROW(donchian(f, {{"tf", "M15"}}), KeyError);
  EXPECT_THROW(donchian(f, {{"n", "24"}}), TypeError);
}

TEST(Donchian, M15EntryForcesItsTimeframeAndLeavesTheCallersMapping) {
  Frames f;
  std::vector<double> c(10, 100.0);
  c.push_back(105.0);
  BarTable m15 = hourly(c);
  f.emplace("M15", m15);
  const Value p = {{"tf", "H1"}, {"n", 10}, {"ema_filter", false}};
  const SignalFrame s = STRATEGIES.at("donchian_m15").strategy(f, p);
  EXPECT_EQ(s.side.back(), 1);  // a 10-bar channel on the M15 table
  EXPECT_EQ(p["tf"], "H1");
  EXPECT_THROW(STRATEGIES.at("donchian").strategy(f, p), KeyError);  // no H1 table
  const WatchInfo w = WATCH.at("donchian_m15").watch(f, p, 102.0);
  EXPECT_EQ(w.upper, 106.0);
  EXPECT_EQ(p["tf"], "H1");
}

// Channel 99 .. 101 (flat closes at 100 with an EMA of 100).
TEST(DonchianWatch, ReadingsAcrossTheChannel) {
  const Frames f = h1_frames(std::vector<double>(30, 100.0));
  struct Case {
    const char* what;
    Value p;
    double price;
    double pct;
    const char* dir;
    const char* allowed;
    double dist;
  } cases[] = {
      {"filter off, at the lower edge", {{"ema_filter", false}}, 99.0, 100.0, "sell", "both", 0.0},
      {"filter off, in the middle", {{"ema_filter", false}}, 100.0, 50.0, "buy", "both", 1.0},
      {"filter off, near the top", {{"ema_filter", false}}, 100.9, 95.0, "buy", "both", 0.1},
      {"filter on, above the EMA and the channel", Value::object(), 102.0, 100.0, "buy", "buy",
       -1.0},
      {"filter on, equal to the EMA", Value::object(), 100.0, 50.0, "sell", "sell", 1.0},
      {"filter on, below the channel", Value::object(), 97.0, 100.0, "sell", "sell", -2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const WatchInfo w = donchian_watch(f, c.p, c.price);
    EXPECT_EQ(w.pct, c.pct);
    EXPECT_EQ(w.dir, c.dir);
    EXPECT_EQ(w.allowed, c.allowed);
    EXPECT_EQ(w.dist, c.dist);
    EXPECT_EQ(w.upper, 101.0);
    EXPECT_EQ(w.lower, 99.0);
    EXPECT_EQ(w.ema, 100.0);
  }
}

TEST(DonchianWatch, FlatChannelShortTableAndLayout) {
  BarTable flat;
  for (int i = 0; i < 5; ++i)
    flat.push_back(at(2024, 3, 4) + std::chrono::hours(i), 100.0, 100.0, 100.0, 100.0);
  Frames f;
  f.emplace("H1", flat);
  const Value off = {{"ema_filter", false}};
  const WatchInfo at_edge = donchian_watch(f, off, 100.0);  // width 1e-9: 0 and 0
  EXPECT_EQ(at_edge.pct, 0.0);
  EXPECT_EQ(at_edge.dir, "buy");
  const WatchInfo above = donchian_watch(f, off, 100.5);
  EXPECT_EQ(above.pct, 100.0);
  EXPECT_EQ(above.dir, "buy");
  EXPECT_EQ(above.dist, -0.5);
  // Fewer rows than n: the channel spans all rows; n 2 keeps the last two.
  const Frames g = h1_frames({90.0, 100.0, 110.0});
  EXPECT_EQ(donchian_watch(g, off, 100.0).lower, 89.0);
  EXPECT_EQ(donchian_watch(g, {{"ema_filter", false}, {"n", 2}}, 100.0).lower, 99.0);
  // Rounding: two thirds of the way up reads 66.7; the distance keeps 6 decimals.
  const WatchInfo third =
      donchian_watch(h1_frames(std::vector<double>(3, 100.0)), off, 99.0 + 4.0 / 3.0);
  EXPECT_EQ(third.pct, 66.7);
  EXPECT_EQ(third.dist, 0.666667);
  EXPECT_EQ(third.to_value().dump(),
            R"({"pct":66.7,"dir":"buy","upper":101.0,"lower":99.0,"ema":100.0,"allowed":"both",)"
            R"("dist":0.666667})");
  EXPECT_THROW(donchian_watch(h1_frames({}), off, 1.0), ValueError);
}

}  // namespace
}  // namespace brontix
