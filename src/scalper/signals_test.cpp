// The scalper's signal rules on hand-made bars.
#include <gtest/gtest.h>

#include "broker/indicators.h"
#include "scalper/scalper_test_support.h"

namespace brontix {
namespace {

using scalpertest::bars_of;
using scalpertest::HandBar;
using scalpertest::line;
using scalpertest::World;

// 190 closes rising by 0.1, six falling by 0.6, then one bar moving `last`: an up trend's
// pullback whose RSI 7 crosses up through 40 on the last bar (for `last` 3.0). `sign` -1 mirrors
// it into a down trend's rally.
std::vector<double> pullback(double last, double sign = 1.0) {
  std::vector<double> c = line(190, 2300, 0.1 * sign);
  for (int k = 0; k < 6; ++k) c.push_back(c.back() - 0.6 * sign);
  c.push_back(c.back() + last * sign);
  c.push_back(c.back());  // the forming bar
  return c;
}

class ScalperSignals : public ::testing::Test {
 protected:
  ScalperSignals() : s(w.broker("XAUUSD")) {}

  void m5(const std::vector<double>& closes, double half = 1.0) {
    w.term->set_bars(s, 5, bars_of(closes, half));
  }
  void m15(const std::vector<double>& closes) { w.term->set_bars(s, 15, bars_of(closes, 1.0)); }
  void m1(const std::vector<double>& closes) { w.term->set_bars(s, 1, bars_of(closes, 0.5)); }

  World w;
  std::string s;
};

TEST_F(ScalperSignals, PullbackBuyAndSell) {
  m15(line(201, 2200, 0.5));
  m5(pullback(3.0));
  auto sig = w.desk->signal(s);
  ASSERT_TRUE(sig);
  EXPECT_EQ(sig->trend, "up");
  EXPECT_EQ(sig->side, "buy");
  EXPECT_EQ(sig->bar, w.term->closed_bar_time(5));
  ASSERT_TRUE(sig->rsi && sig->atr);
  EXPECT_GE(*sig->rsi, 40);
  EXPECT_GT(*sig->atr, 0);

  m15(line(201, 2400, -0.5));
  m5(pullback(3.0, -1.0));
  sig = w.desk->signal(s);
  ASSERT_TRUE(sig);
  EXPECT_EQ(sig->trend, "down");
  EXPECT_EQ(sig->side, "sell");
  EXPECT_LE(*sig->rsi, 60);
}

TEST_F(ScalperSignals, PullbackWithoutCrossOrTouchHasNoSide) {
  m15(line(201, 2200, 0.5));
  // The RSI stays below 40 on the last bar.
  m5(pullback(1.0));
  auto sig = w.desk->signal(s);
  ASSERT_TRUE(sig);
  EXPECT_EQ(sig->trend, "up");
  EXPECT_EQ(sig->side, std::nullopt);
  EXPECT_TRUE(sig->atr && sig->rsi);

  // A steady rise never pulls back: the RSI is not crossing.
  m5(line(201, 2300, 0.1));
  EXPECT_EQ(w.desk->signal(s)->side, std::nullopt);

  // The level moved above the last RSI: no buy.
  w.set("rsi_buy", 70);
  m5(pullback(3.0));
  EXPECT_EQ(w.desk->signal(s)->side, std::nullopt);
  // A level exactly at the last RSI still crosses (previous < level <= now).
  const auto sig2 = w.desk->signal(s);
  w.set("rsi_buy", *sig2->rsi);
  EXPECT_EQ(w.desk->signal(s)->side, "buy");
}

TEST_F(ScalperSignals, TouchTolerance) {
  m15(line(201, 2200, 0.5));
  auto closes = pullback(3.0);
  m5(closes);
  const auto sig = w.desk->signal(s);
  ASSERT_TRUE(sig && sig->side == "buy");  // default tolerance 0.1 ATR

  // The touch needs the lowest of the last three lows <= EMA 20 + tolerance: move the tolerance
  // just below and just above that distance (computed with the rule's own indicators).
  closes.pop_back();
  const double mean = ema(closes, 20).back();
  const std::size_t n = closes.size();
  const double low3 = std::min({closes[n - 1], closes[n - 2], closes[n - 3]}) - 1.0;
  const double need = (low3 - mean) / *sig->atr;
  w.set("pullback_atr", need - 0.01);
  EXPECT_EQ(w.desk->signal(s)->side, std::nullopt);
  w.set("pullback_atr", need + 0.01);
  EXPECT_EQ(w.desk->signal(s)->side, "buy");
}

TEST_F(ScalperSignals, M15RangeGivesTheShortRecord) {
  // Last close far above EMA 55 after a long fall: EMA 21 stays below EMA 55.
  auto c = line(200, 2400, -0.5);
  c.push_back(c.back() + 40);
  c.push_back(c.back());
  m15(c);
  m5(pullback(3.0));
  const auto sig = w.desk->signal(s);
  ASSERT_TRUE(sig);
  EXPECT_EQ(*sig, (ScalperSignal{.trend = "range",
                                 .side = std::nullopt,
                                 .atr = std::nullopt,
                                 .bar = w.term->closed_bar_time(5),
                                 .rsi = std::nullopt}));
}

TEST_F(ScalperSignals, TooFewBarsGiveNone) {
  m15(line(201, 2200, 0.5));
  m5(line(49, 2300, 0.1));
  EXPECT_EQ(w.desk->signal(s), std::nullopt);
  w.set("strategy", "momentum");
  m1(line(121, 2300, 0.1));
  EXPECT_EQ(w.desk->signal(s), std::nullopt);  // M5 still too short
}

TEST_F(ScalperSignals, Momentum) {
  w.set("strategy", "momentum");
  m5(line(61, 2300, 0.0));
  m1(line(121, 2300, 0.1));
  auto sig = w.desk->signal(s);
  ASSERT_TRUE(sig);
  EXPECT_EQ(sig->trend, "buy");
  EXPECT_EQ(sig->side, "buy");
  EXPECT_EQ(sig->rsi, std::nullopt);
  EXPECT_EQ(sig->bar, w.term->closed_bar_time(1));
  EXPECT_DOUBLE_EQ(*sig->atr, 2.0);  // high - low of every flat M5 bar

  m1(line(121, 2300, -0.1));
  EXPECT_EQ(w.desk->signal_momentum(s)->side, "sell");

  // A flat close equals EMA 9: no side, trend "range".
  m1(line(121, 2300, 0.0));
  sig = w.desk->signal(s);
  EXPECT_EQ(sig->trend, "range");
  EXPECT_EQ(sig->side, std::nullopt);
  EXPECT_TRUE(sig->atr);

  // Another letter case selects the pullback rule, which needs M15 bars of its own.
  w.set("strategy", "Momentum");
  m15(line(201, 2200, 0.5));
  m5(pullback(3.0));
  EXPECT_EQ(w.desk->signal(s)->trend, "up");
}

}  // namespace
}  // namespace brontix
