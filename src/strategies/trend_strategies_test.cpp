// Pullback, momentum, mean reversion and trend pullback on hand-made tables. Thresholds that
// depend on indicator values (RSI, ADX) are tested at the value the indicator gives on the bar
// and just beyond it.
#include <gtest/gtest.h>

#include <cmath>

#include "broker/indicators.h"
#include "core/errors.h"
#include "strategies/align.h"
#include "strategies/registry.h"
#include "strategies/strategy_test_data.h"

namespace brontix {
namespace {

using testdata::at;

struct Bar {
  double o, h, l, c;
};

// Bars every `minutes` from `start`: flat bars at `level` (+- 0.5), then `tail`.
BarTable bars(ServerTime start, int minutes, std::size_t flat, double level,
              const std::vector<Bar>& tail = {}) {
  BarTable b;
  std::size_t i = 0;
  for (; i < flat; ++i)
    b.push_back(start + std::chrono::minutes(minutes * i), level, level + 0.5, level - 0.5, level);
  for (const Bar& x : tail)
    b.push_back(start + std::chrono::minutes(minutes * i++), x.o, x.h, x.l, x.c);
  return b;
}

// A steady trend: closes from `from` by `step` per bar, each bar spanning +- 0.5 around its
// open-to-close move.
BarTable trend(ServerTime start, int minutes, std::size_t count, double from, double step) {
  BarTable b;
  for (std::size_t i = 0; i < count; ++i) {
    const double o = from + step * static_cast<double>(i), c = o + step;
    b.push_back(start + std::chrono::minutes(minutes * i), o, std::max(o, c) + 0.5,
                std::min(o, c) - 0.5, c);
  }
  return b;
}

BarTable mirror(const BarTable& t, double around) {
  BarTable m;
  for (std::size_t i = 0; i < t.size(); ++i)
    m.push_back(t.time[i], 2 * around - t.open[i], 2 * around - t.low[i], 2 * around - t.high[i],
                2 * around - t.close[i]);
  return m;
}

std::vector<std::pair<std::size_t, int>> signals(const SignalFrame& s) {
  std::vector<std::pair<std::size_t, int>> out;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (s.side[i]) out.emplace_back(i, s.side[i]);
  return out;
}
using Signals = std::vector<std::pair<std::size_t, int>>;

// ---- pullback ----
// M15 rising all the previous day (trend up); M5 flat at 1500 for 30 bars, four bars down by 0.5
// (RSI 7 falls near 0, the lows reach the EMA 20), then a bar up by 2.5 closing above the EMA 20
// (RSI 7 back above 40): the buy is row 34.
constexpr std::size_t kTurn = 34;
Frames pullback_frames(double h1_step = 1.0) {
  const ServerTime day = at(2024, 3, 5, 10, 0);
  std::vector<Bar> tail;
  double c = 1500;
  for (int k = 0; k < 4; ++k, c -= 0.5) tail.push_back({c, c + 0.2, c - 0.7, c - 0.5});
  tail.push_back({c, c + 2.7, c - 0.2, c + 2.5});
  BarTable m5 = bars(day, 5, 30, 1500, tail);
  m5.close[5] = 1500.2;  // one small rise and fall, so both RSI means are above 0
  m5.high[5] = 1500.7;
  Frames f;
  f.emplace("M5", m5);
  f.emplace("M15", trend(at(2024, 3, 4, 10, 0), 15, 96, 1400, 1.0));
  f.emplace("H1", trend(at(2024, 3, 4, 0, 0), 60, 34, 1500 - 34 * h1_step, h1_step));
  return f;
}

TEST(Pullback, BuysTheTurnAfterATouchInTheM15Trend) {
  const Frames f = pullback_frames();
  const SignalFrame s = pullback(f, Value::object());
  EXPECT_EQ(signals(s), (Signals{{kTurn, 1}}));
  EXPECT_EQ(s.sl[kTurn], 1.0 * s.atr[kTurn]);
  EXPECT_EQ(s.tp[kTurn], 1.2 * s.atr[kTurn]);
  // Mirrored prices: the M15 trend points down and the same bar sells.
  Frames m;
  for (const auto& [tf, t] : f) m.emplace(tf, mirror(t, 1500));
  EXPECT_EQ(signals(pullback(m, Value::object())), (Signals{{kTurn, -1}}));
}

TEST(Pullback, ThresholdsAndFilters) {
  const Frames f = pullback_frames();
  const BarTable& m5 = f.at("M5");
  const std::vector<double> r7 = rsi(m5.close, 7);
  ASSERT_LT(r7[kTurn - 1], 40.0);
  const std::vector<double> adx15 = adx(f.at("M15"), 14);
  const double seen_adx = adx15.back();  // the last M15 bar closed before every M5 bar
  struct Case {
    const char* what;
    Frames frames;
    Value p;
    std::size_t signals;
  } cases[] = {
      {"RSI reaching the level exactly", f, {{"rsi_buy", r7[kTurn]}}, 1},
      {"RSI just short of the level", f, {{"rsi_buy", std::nextafter(r7[kTurn], 100.0)}}, 0},
      {"previous RSI equal to the level", f, {{"rsi_buy", r7[kTurn - 1]}}, 0},
      {"ADX at the minimum", f, {{"adx_min", seen_adx}}, 1},
      {"ADX below the minimum", f, {{"adx_min", std::nextafter(seen_adx, 101.0)}}, 0},
      {"adx_min 0 and h1_align false are off", f, {{"adx_min", 0}, {"h1_align", false}}, 1},
      {"H1 close above its EMA 50", f, {{"h1_align", true}}, 1},
      {"H1 close below its EMA 50", pullback_frames(-1.0), {{"h1_align", true}}, 0},
      {"no touch tolerance needed", f, {{"pullback_atr", 0}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(signals(pullback(c.frames, c.p)).size(), c.signals);
  }
  // Without H1 the hourly filter is skipped; without M15 the call fails.
  Frames no_h1 = f;
  no_h1.erase("H1");
  EXPECT_EQ(signals(pullback(no_h1, {{"h1_align", true}})).size(), 1u);
  Frames no_m15 = f;
  no_m15.erase("M15");
  EXPECT_THROW(pullback(no_m15, Value::object()), KeyError);
}

TEST(Pullback, NothingBeforeTheFirstM15BarCloses) {
  Frames f = pullback_frames();
  f["M15"] = trend(at(2024, 3, 5, 13, 0), 15, 96, 1400, 1.0);  // starts after the M5 bars
  const SignalFrame s = pullback(f, Value::object());
  EXPECT_TRUE(signals(s).empty());
  EXPECT_FALSE(std::isnan(s.sl[0]));  // the M5 ATR is defined from the first bar
}

// ---- momentum ----
TEST(Momentum, StackedBarsAndTheAlignedM5Atr) {
  Frames f;
  // Rising M1 closes from 10:00: every bar but the first is stacked up.
  f.emplace("M1", trend(at(2024, 3, 5, 10, 0), 1, 11, 100, 1.0));
  f.emplace("M5", trend(at(2024, 3, 5, 9, 0), 5, 13, 90, 0.5));
  const SignalFrame s = momentum(f, Value::object());
  const std::vector<double> a5 = atr(f.at("M5"), 14);
  EXPECT_EQ(signals(s).size(), 10u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(s.atr[i], a5[11]) << i;  // the 09:55 bar
  EXPECT_EQ(s.atr[4], a5[12]);  // 10:04 closes at 10:05 with the 10:00 bar
  EXPECT_EQ(s.sl[4], s.atr[4]);
  EXPECT_EQ(s.tp[4], s.atr[4]);
  const SignalFrame scaled = momentum(f, {{"sl_atr", 2}, {"tp_atr", 0.5}});
  EXPECT_EQ(scaled.sl[4], 2 * a5[12]);
  EXPECT_EQ(scaled.tp[4], 0.5 * a5[12]);
  // Flat bars: the close equals both averages, no side.
  Frames flat;
  flat.emplace("M1", bars(at(2024, 3, 5, 10, 0), 1, 10, 100));
  flat.emplace("M5", f.at("M5"));
  EXPECT_TRUE(signals(momentum(flat, Value::object())).empty());
  // No M5 bar closed yet: the side stands, the distances are missing.
  Frames early;
  early.emplace("M1", mirror(f.at("M1"), 100));
  early.emplace("M5", trend(at(2024, 3, 5, 10, 0), 5, 3, 90, 0.5));
  const SignalFrame e = momentum(early, Value::object());
  EXPECT_EQ(e.side[1], -1);
  EXPECT_TRUE(std::isnan(e.sl[1]) && std::isnan(e.tp[1]) && std::isnan(e.atr[1]));
  EXPECT_EQ(e.side[0], 0);
}

// ---- mean reversion ----
// M5 closes alternating 100 and 101 for 30 bars, a drop to 97.6 (outside the lower band) and a
// return to 99 (back inside, RSI 7 about 44.4): the buy is row 31. M15 bars of the previous day.
constexpr std::size_t kBack = 31;
Frames reversion_frames() {
  BarTable m5;
  const ServerTime start = at(2024, 3, 5, 10, 0);
  for (std::size_t i = 0; i < 30; ++i) {
    const double c = i % 2 ? 101 : 100;
    m5.push_back(start + std::chrono::minutes(5 * i), c, c + 0.5, c - 0.5, c);
  }
  m5.push_back(start + std::chrono::minutes(150), 101, 101.2, 97.4, 97.6);
  m5.push_back(start + std::chrono::minutes(155), 97.6, 99.2, 97.5, 99);
  Frames f;
  f.emplace("M5", m5);
  f.emplace("M15", bars(at(2024, 3, 4, 10, 0), 15, 60, 100));
  return f;
}

TEST(MeanReversion, ReturnIntoTheBandInACalmMarket) {
  const Frames f = reversion_frames();
  const SignalFrame s = mean_reversion(f, Value::object());
  EXPECT_EQ(signals(s), (Signals{{kBack, 1}}));
  const BarTable& m5 = f.at("M5");
  const Bollinger bb = bollinger(m5.close, 20, 2.0);
  EXPECT_EQ(s.sl[kBack], 1.5 * s.atr[kBack]);
  EXPECT_EQ(s.tp[kBack], std::max(std::fabs(bb.mid[kBack] - 99.0), 0.6 * s.atr[kBack]));
  EXPECT_TRUE(std::isnan(s.tp[18]));  // no band before 20 closes
  EXPECT_FALSE(std::isnan(s.sl[18]));
  Frames m;
  for (const auto& [tf, t] : f) m.emplace(tf, mirror(t, 100));
  EXPECT_EQ(signals(mean_reversion(m, Value::object())), (Signals{{kBack, -1}}));
}

TEST(MeanReversion, ThresholdsAndTheCalmFilter) {
  const Frames f = reversion_frames();
  const std::vector<double> r = rsi(f.at("M5")->close, 7);
  const double seen_adx = adx(f.at("M15"), 14).back();
  EXPECT_EQ(signals(mean_reversion(f, {{"rsi_buy_max", r[kBack]}})).size(), 0u);
  EXPECT_EQ(signals(mean_reversion(f, {{"rsi_buy_max", std::nextafter(r[kBack], 100.0)}})).size(),
            1u);
  EXPECT_EQ(signals(mean_reversion(f, {{"adx_max", seen_adx}})).size(), 1u);
  EXPECT_EQ(signals(mean_reversion(f, {{"adx_max", std::nextafter(seen_adx, -1.0)}})).size(), 0u);
  EXPECT_EQ(signals(mean_reversion(f, {{"bb_k", 4.0}})).size(), 0u);  // the drop stays inside
  // M15 bars that close only after the M5 bars: never calm.
  Frames late = f;
  late["M15"] = bars(at(2024, 3, 5, 13, 0), 15, 60, 100);
  EXPECT_TRUE(signals(mean_reversion(late, Value::object())).empty());
}

// ---- trend pullback ----
// H1 rising for 300 hours before the M15 bars; M15 flat at 1500 for 30 bars, then an up bar that
// dips to 1499 and closes at 1501: the buy is row 30.
constexpr std::size_t kUp = 30;
Frames trend_frames(std::vector<Bar> tail = {{1499.5, 1501.2, 1499, 1501}}) {
  Frames f;
  f.emplace("M15", bars(at(2024, 3, 20, 10, 0), 15, 30, 1500, tail));
  f.emplace("H1", trend(at(2024, 3, 7, 22, 0), 60, 300, 1000, 1.0));
  return f;
}

TEST(TrendPullback, UpBarAfterATouchInTheH1Trend) {
  const Frames f = trend_frames();
  const SignalFrame s = trend_pullback_m15(f, Value::object());
  EXPECT_EQ(signals(s), (Signals{{kUp, 1}}));
  const double a = s.atr[kUp];
  const double want = std::min(std::max(2.0 + 0.2 * a, 0.8 * a), 2.5 * a);  // swing low 1499
  EXPECT_DOUBLE_EQ(s.sl[kUp], want);
  EXPECT_EQ(s.tp[kUp], s.sl[kUp] * 1.5);
  EXPECT_EQ(s.sl[5], 0.8 * s.atr[5]);  // quiet rows carry the floor
  Frames m;
  for (const auto& [tf, t] : f) m.emplace(tf, mirror(t, 1500));
  EXPECT_EQ(signals(trend_pullback_m15(m, Value::object())), (Signals{{kUp, -1}}));
}

TEST(TrendPullback, EdgesOfEveryCondition) {
  const double seen_adx = adx(trend_frames().at("H1"), 14).back();
  struct Case {
    const char* what;
    Frames frames;
    Value p;
    std::size_t signals;
  } cases[] = {
      {"ADX at the minimum", trend_frames(), {{"adx_min", seen_adx}}, 1},
      {"ADX below the minimum", trend_frames(), {{"adx_min", std::nextafter(seen_adx, 101.0)}}, 0},
      {"a doji", trend_frames({{1501, 1501.2, 1499, 1501}}), Value::object(), 0},
      {"a close on the EMA 20", trend_frames({{1499.5, 1500.2, 1499, 1500}}), Value::object(), 0},
      {"only the previous bar touched",
       trend_frames({{1500.6, 1502.2, 1501.9, 1502}}),
       {{"pullback_atr", 0}},
       1},
      {"neither this nor the previous bar touched",
       trend_frames({{1500.6, 1502.2, 1501.9, 1502}, {1502, 1503.2, 1502.1, 1503}}),
       {{"pullback_atr", 0}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(signals(trend_pullback_m15(c.frames, c.p)).size(), c.signals);
  }
  // Stop bounds: a wide swing is cut to the cap, a narrow one raised to the floor.
  const SignalFrame wide = trend_pullback_m15(trend_frames(), {{"max_sl_atr", 0.5}});
  EXPECT_EQ(wide.sl[kUp], 0.5 * wide.atr[kUp]);
  const SignalFrame narrow = trend_pullback_m15(trend_frames(), {{"min_sl_atr", 3.0}});
  EXPECT_EQ(narrow.sl[kUp], 2.5 * narrow.atr[kUp]);  // floor above the cap: the cap wins
  // H1 bars closing only after the M15 bars: no trend, no signal.
  Frames late = trend_frames();
  late["H1"] = trend(at(2024, 3, 21, 0, 0), 60, 300, 1000, 1.0);
  EXPECT_TRUE(signals(trend_pullback_m15(late, Value::object())).empty());
}

}  // namespace
}  // namespace brontix
