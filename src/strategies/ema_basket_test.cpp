// EMA basket state machine on hand-made M5 tables: 40 flat bars at 100 (every average exactly 100,
// ATR 1.0), then an impulse, a counter candle and a window.
#include <gtest/gtest.h>

#include <cmath>

#include "broker/indicators.h"
#include "core/errors.h"
#include "strategies/registry.h"
#include "strategies/strategy_test_data.h"

namespace brontix {
namespace {

using testdata::at;

struct Bar {
  double o, h, l, c;
};

constexpr std::size_t kFlat = 40;  // the cross-up bar is row 40

BarTable table(const std::vector<Bar>& tail, std::size_t flat = kFlat) {
  BarTable b;
  std::size_t i = 0;
  for (; i < flat; ++i)
    b.push_back(at(2024, 3, 5) + std::chrono::minutes(5 * i), 100, 100.5, 99.5, 100);
  for (const Bar& x : tail)
    b.push_back(at(2024, 3, 5) + std::chrono::minutes(5 * i++), x.o, x.h, x.l, x.c);
  return b;
}

// Prices mirrored around 100: a long setup becomes a short one.
BarTable mirror(const BarTable& t) {
  BarTable m;
  for (std::size_t i = 0; i < t.size(); ++i)
    m.push_back(t.time[i], 200 - t.open[i], 200 - t.low[i], 200 - t.high[i], 200 - t.close[i]);
  return m;
}

Frames m5(const BarTable& t) {
  Frames f;
  f.emplace("M5", t);
  return f;
}

// Row -> side of every row with a side.
std::vector<std::pair<std::size_t, int>> signals(const SignalFrame& s) {
  std::vector<std::pair<std::size_t, int>> out;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (s.side[i]) out.emplace_back(i, s.side[i]);
  return out;
}
using Signals = std::vector<std::pair<std::size_t, int>>;

// Cross bar (level 102.2), a rising bar raising the level to 103, a counter candle with a higher
// high (the level stays 103), then `w1` and `w2` as the two window bars.
std::vector<Bar> setup(Bar w1, Bar w2) {
  return {{100, 102.2, 99.9, 102}, {102, 103, 101.9, 102.5}, {102.8, 104, 102.3, 102.4}, w1, w2};
}
const Bar kBelow{102.4, 103, 102.3, 102.9};  // closes under the level
const Bar kBreak{102.9, 103.2, 102.8, 103.01};

TEST(EmaBasket, LongSetupBreaksInsideTheWindow) {
  const SignalFrame s = ema_basket(m5(table(setup(kBelow, kBreak))), Value::object());
  EXPECT_EQ(signals(s), (Signals{{kFlat + 4, 1}}));
  for (std::size_t i = 0; i < s.size(); ++i) {
    EXPECT_EQ(s.sl[i], 2.5 * s.atr[i]);
    EXPECT_EQ(s.tp[i], 6.0 * s.atr[i]);
  }
  // The mirrored table gives the sell on the same bar.
  EXPECT_EQ(signals(ema_basket(m5(mirror(table(setup(kBelow, kBreak)))), Value::object())),
            (Signals{{kFlat + 4, -1}}));
}

TEST(EmaBasket, StrictComparisonsAndWindowEdges) {
  struct Case {
    const char* what;
    std::vector<Bar> bars;
    Value p;
    Signals want;
  } cases[] = {
      {"a close equal to the level does not break; the setup expires",
       setup(kBelow, {102.9, 103.2, 102.8, 103.0}),
       Value::object(),
       {}},
      {"break on the first window bar",
       setup({102.4, 103.6, 102.3, 103.5}, kBelow),
       Value::object(),
       {{kFlat + 3, 1}}},
      {"window 1: the second bar is too late", setup(kBelow, kBreak), {{"window", 1}}, {}},
      {"window 0: no window ever opens",
       setup({102.4, 103.6, 102.3, 103.5}, kBreak),
       {{"window", 0}},
       {}},
      {"a counter candle closing above the level opens the window only",
       {{100, 102.2, 99.9, 102},
        {102, 103, 101.9, 102.5},
        {104.5, 104.6, 104.0, 104.2},
        {104.2, 104.3, 103.4, 103.5}},
       Value::object(),
       {{kFlat + 3, 1}}},
      {"a doji is no counter candle and raises the level",
       {{100, 102.2, 99.9, 102},
        {102.5, 103.6, 102.4, 102.5},
        {102.8, 104, 102.3, 102.4},
        {102.4, 103.6, 102.3, 103.5},
        {103.5, 103.8, 103.4, 103.7}},
       Value::object(),
       {{kFlat + 4, 1}}},
      {"a close below the EMA 24 cancels before the break test",
       setup({101, 101.2, 98.8, 99}, {99, 103.2, 98.9, 103.01}),
       Value::object(),
       {}},
      {"too flat to arm", setup(kBelow, kBreak), {{"min_slope", 0.5}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(signals(ema_basket(m5(table(c.bars)), c.p)), c.want);
  }
}

TEST(EmaBasket, SlopeBoundaryArms) {
  const BarTable t = table(setup(kBelow, kBreak));
  const std::vector<double> e18 = ema(t.close, 18), a = atr(t, 14);
  const double slope = (e18[kFlat] - e18[kFlat - 3]) / a[kFlat];
  EXPECT_EQ(signals(ema_basket(m5(t), {{"min_slope", slope}})).size(), 1u);
  EXPECT_TRUE(signals(ema_basket(m5(t), {{"min_slope", std::nextafter(slope, 1.0)}})).empty());
}

TEST(EmaBasket, FirstBarsCannotArm) {
  // The impulse on bar 1: no slope yet (it needs the EMA 18 three bars back).
  const std::vector<Bar> tail = setup(kBelow, kBreak);
  EXPECT_TRUE(signals(ema_basket(m5(table(tail, 1)), {{"min_slope", -100}})).empty());
  EXPECT_EQ(ema_basket(m5(table({}, 1)), Value::object()).side, std::vector<int>{0});
  EXPECT_TRUE(ema_basket(m5(BarTable{}), Value::object()).empty());
}

TEST(EmaBasket, M15EntryReadsTheM15TableAndKeepsTheCallersMapping) {
  Frames f;
  f.emplace("M15", table(setup(kBelow, kBreak)));
  const Value p = {{"tf", "M5"}, {"window", 1}};
  EXPECT_TRUE(signals(STRATEGIES.at("ema_basket_m15").strategy(f, p)).empty());  // window 1 used
  EXPECT_EQ(signals(ema_basket_m15(f, {{"tf", "M5"}})), (Signals{{kFlat + 4, 1}}));
  EXPECT_EQ(p["tf"], "M5");
  EXPECT_THROW(ema_basket(f, p), KeyError);
  EXPECT_THROW(ema_basket(f, {{"tf", "M15"}, {"window", 1.5}}), ValueError);
}

}  // namespace
}  // namespace brontix
