// Indicator functions: against reference values from pandas (testing/data/indicator_cases.json,
// made by testing/data/gen_indicator_cases.py with Debian's python3-pandas), against exact
// rational Bollinger bands from the same script, and on the edge cases of each function.
#include "broker/indicators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "broker/indicator_test_data.h"
#include "core/errors.h"

namespace brontix {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
using Series = std::vector<double>;

// Every row agrees: NaN where the reference is NaN, else |a - b| <= rel * max(|b|, scale).
void expect_close(const Series& got, const Series& want, double rel, double scale,
                  const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (std::isnan(want[i])) {
      EXPECT_TRUE(std::isnan(got[i])) << what << " row " << i << ": " << got[i];
      continue;
    }
    const double tol = rel * std::max(std::fabs(want[i]), scale);
    EXPECT_LE(std::fabs(got[i] - want[i]), tol)
        << what << " row " << i << ": " << got[i] << " vs " << want[i];
  }
}

double max_abs(const Series& s) {
  double m = 0.0;
  for (double v : s)
    if (v == v) m = std::max(m, std::fabs(v));
  return m;
}

// Within 1e-12 of pandas, relative. The MACD histogram is a difference of price-sized means and
// near zero, so its tolerance is relative to the price level (pandas combines the old mean and the
// new input as (1 - a) * y + a * x, this code as y + a * (x - y); both are within an ulp of the
// price, which is far more than 1e-12 of a histogram value near zero).
TEST(Indicators, AgreeWithPandas) {
  for (const Value& c : testdata::indicator_cases()["series"]) {
    const std::string name = c["table"], fn = c["fn"];
    const BarTable t = testdata::table(name);
    const Value& args = c["args"];
    const std::string what = name + " " + fn + args.dump();
    if (fn == "bollinger") {
      const Bollinger b = bollinger(t.close, args[0].get<int>(), args[1].get<double>());
      expect_close(b.lower, testdata::series(c["out"][0]), 1e-12, 0.0, what + " lower");
      expect_close(b.mid, testdata::series(c["out"][1]), 1e-12, 0.0, what + " mid");
      expect_close(b.upper, testdata::series(c["out"][2]), 1e-12, 0.0, what + " upper");
      continue;
    }
    Series got;
    double scale = 0.0;
    if (fn == "ema") got = ema(t.close, args[0].get<int>());
    if (fn == "rsi") got = rsi(t.close, args[0].get<int>());
    if (fn == "atr") got = atr(t, args[0].get<int>());
    if (fn == "adx") got = adx(t, args[0].get<int>());
    if (fn == "macd_hist") {
      got = macd_hist(t.close);
      scale = max_abs(t.close);
    }
    expect_close(got, testdata::series(c["out"]), 1e-12, scale, what);
  }
}

// The bands from exact window statistics: within rounding of the exact values (pandas' running
// update is off by up to about 2e-14 on the same tables).
TEST(Indicators, BollingerMatchesExactWindowStatistics) {
  for (const Value& c : testdata::indicator_cases()["bollinger_exact"]) {
    const std::string name = c["table"];
    const Bollinger b = bollinger(testdata::table(name).close, c["n"].get<int>(), c["k"]);
    expect_close(b.lower, testdata::series(c["out"][0]), 1e-15, 0.0, name + " lower");
    expect_close(b.mid, testdata::series(c["out"][1]), 1e-15, 0.0, name + " mid");
    expect_close(b.upper, testdata::series(c["out"][2]), 1e-15, 0.0, name + " upper");
  }
}

// A row's bands depend on its window only: the same window gives the same bits wherever it sits.
TEST(Indicators, BollingerRowDependsOnItsWindowOnly) {
  const Series c = testdata::table("walk").close;
  const Bollinger full = bollinger(c, 20);
  for (std::size_t cut : {1u, 3u, 7u}) {
    const Bollinger part = bollinger(std::span<const double>(c).subspan(cut), 20);
    for (std::size_t i = 19; i < part.mid.size(); ++i) {
      ASSERT_EQ(part.mid[i], full.mid[i + cut]) << cut << " " << i;
      ASSERT_EQ(part.lower[i], full.lower[i + cut]) << cut << " " << i;
      ASSERT_EQ(part.upper[i], full.upper[i + cut]) << cut << " " << i;
    }
  }
}

TEST(Indicators, EmptyInputGivesEmptyOutput) {
  const BarTable empty;
  EXPECT_TRUE(ema(empty.close, 20).empty());
  EXPECT_TRUE(rsi(empty.close).empty());
  EXPECT_TRUE(atr(empty).empty());
  EXPECT_TRUE(macd_hist(empty.close).empty());
  EXPECT_TRUE(adx(empty).empty());
  const Bollinger b = bollinger(empty.close);
  EXPECT_TRUE(b.lower.empty() && b.mid.empty() && b.upper.empty());
}

TEST(Indicators, FirstRow) {
  BarTable t;
  t.push_back({}, 10.0, 10.75, 9.5, 10.25);
  t.push_back({}, 10.25, 11.0, 10.0, 10.5);
  EXPECT_EQ(ema(t.close, 20)[0], 10.25);
  EXPECT_EQ(rsi(t.close)[0], 50.0);
  EXPECT_EQ(atr(t)[0], 1.25);
  EXPECT_EQ(macd_hist(t.close)[0], 0.0);
  EXPECT_EQ(adx(t)[0], 0.0);
  EXPECT_TRUE(std::isnan(bollinger(t.close, 2).mid[0]));
  EXPECT_EQ(bollinger(t.close, 2).mid[1], 10.375);
}

TEST(Indicators, MeansFollowTheRecursionSeededWithTheFirstDefinedValue) {
  // span 3: weight 0.5; y = y + 0.5 * (x - y)
  EXPECT_EQ(ema(Series{kNaN, kNaN, 4.0, 8.0, 0.0}, 3)[4], 3.0);
  EXPECT_TRUE(std::isnan(ema(Series{kNaN, kNaN, 4.0}, 3)[1]));
  // a missing value after the seed keeps the mean, and the next value meets the decayed weight
  // of the old mean: (0.5^3 * 1 + 0.5 * 2) / (0.5^3 + 0.5) = 1.8
  const Series gap = ema(Series{kNaN, 1.0, kNaN, kNaN, 2.0, 3.0}, 3);
  EXPECT_TRUE(std::isnan(gap[0]));
  EXPECT_EQ(gap[2], 1.0);
  EXPECT_EQ(gap[3], 1.0);
  EXPECT_DOUBLE_EQ(gap[4], 1.8);
  EXPECT_DOUBLE_EQ(gap[5], 2.4);
  // a period of 1 makes the mean its latest input, whatever the magnitudes
  const Series far{1e20, 1.0, 3.0, -1e-30};
  EXPECT_EQ(ema(far, 1), far);
  BarTable t;
  for (double c : far) t.push_back({}, c, c, c, c);
  EXPECT_EQ(atr(t, 1), (Series{0.0, 1e20 - 1.0, 2.0, 3.0}));
}

TEST(Indicators, RsiOnOneWayAndFlatCloses) {
  const Series rising{1.0, 2.0, 3.5, 3.75, 9.0};
  const Series falling{9.0, 3.75, 3.5, 2.0, 1.0};
  EXPECT_EQ(rsi(rising), Series(5, 50.0));
  EXPECT_EQ(rsi(falling), (Series{50.0, 0.0, 0.0, 0.0, 0.0}));
  EXPECT_EQ(rsi(Series(30, 7.0)), Series(30, 50.0));
  EXPECT_EQ(macd_hist(Series(30, 7.0)), Series(30, 0.0));
  // Wilder 2: gains 0 then 2 give up 1, losses 1 then 0 give dn 0.5; rs 2
  EXPECT_DOUBLE_EQ(rsi(Series{5.0, 4.0, 6.0}, 2)[2], 100.0 - 100.0 / 3.0);
}

TEST(Indicators, FlatBarsAndEqualMovesHaveNoDirection) {
  BarTable flat, equal;
  for (int i = 0; i < 40; ++i) {
    flat.push_back({}, 1.1, 1.1, 1.1, 1.1);
    equal.push_back({}, 10.0, 10.0 + 0.25 * i, 10.0 - 0.25 * i, 10.0);
  }
  EXPECT_EQ(atr(flat), Series(40, 0.0));
  EXPECT_EQ(adx(flat), Series(40, 0.0));
  EXPECT_EQ(adx(equal), Series(40, 0.0));
  EXPECT_GT(atr(equal)[39], 0.0);
  // one upward move: +DI only, so ADX climbs from the first defined row
  BarTable up = flat;
  up.push_back({}, 1.1, 1.3, 1.1, 1.2);
  const Series a = adx(up);
  EXPECT_EQ(a[39], 0.0);
  EXPECT_EQ(a[40], 100.0);  // first defined dx seeds the mean
}

TEST(Indicators, BollingerShapes) {
  const Series c{0.1, 0.1, 0.1, 2.0, 3.0, 5.0};
  const Bollinger flat = bollinger(c, 3);
  EXPECT_EQ(flat.mid[2], 0.1);  // a constant window averages to its value exactly
  EXPECT_EQ(flat.lower[2], 0.1);
  EXPECT_EQ(flat.upper[2], 0.1);
  const Bollinger zero_k = bollinger(c, 3, 0.0);
  for (std::size_t i = 2; i < c.size(); ++i) {
    EXPECT_EQ(zero_k.lower[i], zero_k.mid[i]);
    EXPECT_EQ(zero_k.upper[i], zero_k.mid[i]);
  }
  const Bollinger one = bollinger(c, 1);
  EXPECT_EQ(one.lower, c);
  EXPECT_EQ(one.mid, c);
  EXPECT_EQ(one.upper, c);
  const Bollinger b = bollinger(Series{2.0, 4.0, 4.0, 4.0, 5.0, 5.0, 7.0, 9.0}, 8, 1.5);
  EXPECT_EQ(b.mid[7], 5.0);
  EXPECT_EQ(b.lower[7], 2.0);  // population deviation 2
  EXPECT_EQ(b.upper[7], 8.0);
  for (double v : bollinger(c, 0).mid) EXPECT_TRUE(std::isnan(v));
  for (double v : bollinger(c, 7).upper) EXPECT_TRUE(std::isnan(v));
  const Bollinger hole = bollinger(Series{1.0, kNaN, 2.0, 3.0, 4.0}, 2);
  EXPECT_TRUE(std::isnan(hole.mid[1]) && std::isnan(hole.mid[2]));
  EXPECT_EQ(hole.mid[3], 2.5);
}

TEST(Indicators, RefusesInvalidPeriodsAndRaggedTables) {
  const Series c{1.0, 2.0};
  BarTable t;
  t.push_back({}, 1.0, 2.0, 0.5, 1.5);
  EXPECT_THROW(ema(c, 0), ValueError);
  EXPECT_THROW(rsi(c, 0), ValueError);
  EXPECT_THROW(atr(t, 0), ValueError);
  EXPECT_THROW(adx(t, -3), ValueError);
  EXPECT_THROW(bollinger(c, -1), ValueError);
  t.high.push_back(3.0);
  EXPECT_THROW(atr(t), ValueError);
  EXPECT_THROW(adx(t), ValueError);
}

}  // namespace
}  // namespace brontix
