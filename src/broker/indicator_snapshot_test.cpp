// Indicator snapshot, triggers and rounding. Reference records and CPython round() results come
// from testing/data/indicator_cases.json, made by testing/data/gen_indicator_cases.py (pandas and
// Python's round(), from the same fixed tables as the indicator tests).
#include "broker/indicator_snapshot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>

#include "broker/indicator_test_data.h"
#include "broker/indicators.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/py.h"

namespace brontix {
namespace {

using indicators::snapshot;
using indicators::triggers;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A random walk of `rows` bars with 2-decimal prices around 2000.
BarTable random_table(std::size_t rows, unsigned seed) {
  // The fixed seed makes each table repeatable, so a failure can be reproduced with the same rows
  // and seed.
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> step(-1.5, 1.5), wick(0.0, 0.8);
  BarTable t;
  double price = 2000.0;
  for (std::size_t i = 0; i < rows; ++i) {
    const double open = price;
    price = std::round((price + step(rng)) * 100.0) / 100.0;
    // Bars are 300 seconds apart. The wicks extend from the larger and smaller of open and close,
    // which keeps high and low outside the candle body.
    t.push_back(server_time_from_epoch(1704067200 + 300 * static_cast<std::int64_t>(i)), open,
                std::max(open, price) + wick(rng), std::min(open, price) - wick(rng), price);
  }
  return t;
}

TEST(IndicatorSnapshot, MatchesPandasReferenceRecords) {
  for (const Value& c : testdata::indicator_cases()["snapshots"]) {
    const std::string name = c["table"];
    const BarTable t = testdata::table(name, c["rows"].get<std::size_t>());
    const IndicatorSnapshot s = snapshot(t, c["digits"].get<int>());
    // Comparing the dumped text lets an undefined value match, since null equals null while NaN
    // never equals itself. It also checks key order and number formatting.
    EXPECT_EQ(py::dumps(s.to_value()), py::dumps(c["record"])) << name << " " << c["rows"];
  }
}

// Every number of the record is the rounded value of the whole-column function at that row.
TEST(IndicatorSnapshot, EqualsTheColumnFunctionsRounded) {
  // 320 rows exceed the longest span of 200, two rows are the fewest with a real previous row, and
  // one row has none.
  for (std::size_t rows : {320u, 2u, 1u}) {
    const BarTable t = random_table(rows, 11 + rows);
    const IndicatorSnapshot s = snapshot(t, 2);
    // For one row prev is also row 0, matching snapshot(), which copies the current RSI and
    // histogram into the previous fields.
    const std::size_t last = rows - 1, prev = rows > 1 ? rows - 2 : 0;
    const auto e50 = ema(t.close, 50);
    const auto r = rsi(t.close);
    const auto a = atr(t);
    const auto m = macd_hist(t.close);
    EXPECT_EQ(s.ema20, py::round(ema(t.close, 20)[last], 2));
    EXPECT_EQ(s.ema50, py::round(e50[last], 2));
    EXPECT_EQ(s.ema200, py::round(ema(t.close, 200)[last], 2));
    EXPECT_EQ(s.rsi14, py::round(r[last], 1));
    EXPECT_EQ(s.rsi14_prev, py::round(r[prev], 1));
    EXPECT_EQ(s.atr14, py::round(a[last], 2));
    EXPECT_EQ(s.macd_hist, py::round(m[last], 4));
    EXPECT_EQ(s.macd_hist_prev, py::round(m[prev], 4));
    EXPECT_EQ(s.dist_ema50_atr, py::round((t.close[last] - e50[last]) / a[last], 2));
  }
}

TEST(IndicatorSnapshot, WindowsOfShortTables) {
  const BarTable ten = random_table(10, 3);
  const IndicatorSnapshot s = snapshot(ten, 2);
  double hi = -1e300, lo = 1e300;
  // Only rows 0 to 8 enter the expected range, because the tenth bar is the one being summarised.
  for (int i = 0; i < 9; ++i) hi = std::max(hi, ten.high[i]), lo = std::min(lo, ten.low[i]);
  EXPECT_EQ(s.high_20, py::round(hi, 2));
  EXPECT_EQ(s.low_20, py::round(lo, 2));
  ASSERT_EQ(s.last_6_candles.size(), 6u);
  // The six candles of a ten-row table are rows 4 to 9, so the first one must come from row 4.
  EXPECT_EQ(s.last_6_candles.front().o, py::round(ten.open[4], 2));
  EXPECT_EQ(s.last_6_candles.back().c, py::round(ten.close[9], 2));
  EXPECT_EQ(snapshot(random_table(3, 3), 2).last_6_candles.size(), 3u);

  BarTable one;
  one.push_back(server_time_from_epoch(1704067200), 1.2, 1.3, 1.1, 1.25);
  const IndicatorSnapshot o = snapshot(one, 2);
  EXPECT_EQ(o.rsi14, 50.0);
  EXPECT_EQ(o.rsi14_prev, 50.0);
  EXPECT_EQ(o.macd_hist, 0.0);
  EXPECT_EQ(o.macd_hist_prev, 0.0);
  // With no row before the only bar, the range is empty and has no extremes.
  EXPECT_TRUE(std::isnan(o.high_20) && std::isnan(o.low_20));
  EXPECT_EQ(o.trend, "range");
  EXPECT_EQ(o.bar_time, "2024-01-01 00:00:00");

  EXPECT_THROW(snapshot(BarTable{}, 2), std::out_of_range);
  // The extra open leaves close at one row, so the table is not empty and the length check is what
  // throws.
  one.open.push_back(1.0);
  EXPECT_THROW(snapshot(one, 2), ValueError);
}

TEST(IndicatorSnapshot, LastBarIsOutsideItsOwnRange) {
  BarTable t;
  // The highs cycle through 101, 102 and 103, so any 20 consecutive rows contain the peak of 103.
  for (int i = 0; i < 30; ++i) t.push_back({}, 100.0, 101.0 + (i % 3), 99.0, 100.0);
  // The high of 110 lies above the close of 105. If the last bar counted towards its own range,
  // high_20 would be 110 and no breakout would be tagged.
  t.push_back({}, 100.0, 110.0, 99.5, 105.0);
  const IndicatorSnapshot s = snapshot(t, 2);
  EXPECT_EQ(s.high_20, 103.0);
  EXPECT_EQ(s.low_20, 99.0);
  const auto tags = triggers(s, s);
  // The tag is searched for rather than the whole list compared, since the same bar may raise
  // other tags too.
  EXPECT_NE(std::find(tags.begin(), tags.end(), "breakout_up"), tags.end());
}

TEST(IndicatorSnapshot, TrendNeedsCloseAndAveragesInOrder) {
  BarTable rising;
  // On a steady climb of 1 per bar a span-n mean trails the close by about (n - 1) / 2, so the
  // shorter means lie higher: span 20 trails by about 9.5 and span 50 by about 24.5.
  for (int i = 0; i < 299; ++i) {
    const double c = 1000.0 + i;
    rising.push_back({}, c - 1.0, c + 0.5, c - 1.5, c);
  }
  EXPECT_EQ(snapshot(rising, 2).trend, "up");

  // the last close equals the span-50 mean before it, so the mean stays exactly at the close
  BarTable at_mean = rising;
  // Feeding a mean its own value adds a weighted difference of zero, so the new mean equals the
  // close bit for bit and the strict comparison in snapshot() fails.
  const double m = ema(rising.close, 50).back();
  at_mean.push_back({}, m, m + 1.0, m - 1.0, m);
  EXPECT_EQ(ema(at_mean.close, 50).back(), m);
  EXPECT_EQ(snapshot(at_mean, 2).trend, "range");

  // averages still stacked upward, close below the span-50 mean
  BarTable below = rising;
  // The span-50 mean moves only 2/51 of the way towards the new close, about 0.2 of the 5 points,
  // so the close stays well below it.
  const double c = m - 5.0;
  below.push_back({}, c, c + 1.0, c - 1.0, c);
  const double e20 = ema(below.close, 20).back(), e50 = ema(below.close, 50).back(),
               e200 = ema(below.close, 200).back();
  // Confirms the setup before the result is checked: with the means still in rising order, only
  // the position of the close can rule out "up".
  ASSERT_TRUE(e20 > e50 && e50 > e200 && c < e50);
  EXPECT_EQ(snapshot(below, 2).trend, "range");

  BarTable falling;
  for (int i = 0; i < 299; ++i) {
    const double x = 2000.0 - i;
    falling.push_back({}, x + 1.0, x + 1.5, x - 0.5, x);
  }
  EXPECT_EQ(snapshot(falling, 2).trend, "down");
}

TEST(IndicatorSnapshot, FlatBarsAndDigits) {
  BarTable flat;
  // High, low and previous close are all equal, so each true range is 0. This reaches the branch
  // of snapshot() that avoids dividing by a zero ATR.
  for (int i = 0; i < 40; ++i) flat.push_back({}, 1.1, 1.1, 1.1, 1.1);
  const IndicatorSnapshot s = snapshot(flat, 5);
  EXPECT_EQ(s.atr14, 0.0);
  EXPECT_EQ(s.dist_ema50_atr, 0.0);
  EXPECT_EQ(s.trend, "range");
  const IndicatorSnapshot whole = snapshot(random_table(50, 5), 0);
  EXPECT_EQ(whole.close, std::nearbyint(whole.close));
  // With digits 0 the histogram keeps two decimals, so rounding it to two again must change
  // nothing.
  EXPECT_EQ(whole.macd_hist, py::round(whole.macd_hist, 2));
}

TEST(IndicatorSnapshot, ValueKeepsKeyOrderAndWritesNaNAsNull) {
  BarTable one;
  one.push_back(server_time_from_epoch(1704110400), 1.2, 1.3, 1.1, 1.25);
  const Value v = snapshot(one, 2).to_value();
  std::vector<std::string> keys;
  for (const auto& [k, _] : v.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"close", "trend", "ema20", "ema50", "ema200", "rsi14",
                                            "rsi14_prev", "atr14", "macd_hist", "macd_hist_prev",
                                            "high_20", "low_20", "dist_ema50_atr", "last_6_candles",
                                            "bar_time"}));
  // The value must still be a float NaN here; it becomes null only when py::dumps writes it.
  EXPECT_TRUE(v["high_20"].is_number_float() && std::isnan(v["high_20"].get<double>()));
  // The ATR of a first bar is its high minus its low, 1.3 - 1.1, which rounds to 0.2. Whole
  // numbers keep their ".0", as in Python.
  EXPECT_EQ(py::dumps(v),
            "{\"close\": 1.25, \"trend\": \"range\", \"ema20\": 1.25, \"ema50\": 1.25, "
            "\"ema200\": 1.25, \"rsi14\": 50.0, \"rsi14_prev\": 50.0, \"atr14\": 0.2, "
            "\"macd_hist\": 0.0, \"macd_hist_prev\": 0.0, \"high_20\": null, \"low_20\": null, "
            "\"dist_ema50_atr\": 0.0, \"last_6_candles\": [{\"o\": 1.2, \"h\": 1.3, \"l\": 1.1, "
            "\"c\": 1.25}], \"bar_time\": \"2024-01-01 12:00:00\"}");
}

// Sets the entry fields that triggers() reads. The trend text stays empty because triggers() takes
// it from its second argument only.
IndicatorSnapshot record(double rsi_prev, double rsi_now, double close, double hi, double lo,
                         double macd_prev, double macd_now, double dist) {
  IndicatorSnapshot s;
  s.rsi14_prev = rsi_prev;
  s.rsi14 = rsi_now;
  s.close = close;
  s.high_20 = hi;
  s.low_20 = lo;
  s.macd_hist_prev = macd_prev;
  s.macd_hist = macd_now;
  s.dist_ema50_atr = dist;
  return s;
}

TEST(IndicatorSnapshot, Triggers) {
  IndicatorSnapshot up, down, range;
  up.trend = "up", down.trend = "down", range.trend = "range";
  using Tags = std::vector<std::string>;
  struct Case {
    IndicatorSnapshot entry;
    const IndicatorSnapshot* trend;
    Tags want;
  };
  // The neutral inputs are RSI 50, close 10 inside 9 to 11, a histogram staying at 1 and a
  // distance of 2, none of which raises a tag. Most rows move one input to a boundary or just past
  // it, so a wrong comparison shows up alone. The NaN row expects no tags, and the last row checks
  // the order when several fire together.
  const Case cases[] = {
      {record(29.9, 30.0, 10, 11, 9, 1, 1, 2), &range, {"rsi_exit_extreme"}},
      {record(30.0, 30.5, 10, 11, 9, 1, 1, 2), &range, {}},
      {record(70.1, 70.0, 10, 11, 9, 1, 1, 2), &range, {"rsi_exit_extreme"}},
      {record(70.0, 69.0, 10, 11, 9, 1, 1, 2), &range, {}},
      {record(50, 50, 12, 11, 9, 1, 1, 2), &range, {"breakout_up"}},
      {record(50, 50, 11, 11, 9, 1, 1, 2), &range, {}},
      {record(50, 50, 8, 11, 9, 1, 1, 2), &range, {"breakout_down"}},
      {record(50, 50, 10, 11, 9, 0.0, 0.01, 2), &range, {"macd_cross"}},
      {record(50, 50, 10, 11, 9, 0.0, 0.0, 2), &range, {}},
      {record(50, 50, 10, 11, 9, 0.02, -0.01, 2), &range, {"macd_cross"}},
      {record(50, 50, 10, 11, 9, 1, 1, -0.5), &down, {"pullback_to_ema50_in_downtrend"}},
      {record(50, 50, 10, 11, 9, 1, 1, -0.51), &down, {}},
      {record(50, 50, 10, 11, 9, 1, 1, 0.5), &up, {"pullback_to_ema50_in_uptrend"}},
      {record(50, 50, 10, 11, 9, 1, 1, 0.0), &range, {}},
      {record(50, 50, 10, kNaN, kNaN, 1, 1, kNaN), &up, {}},
      {record(29, 31, 12, 11, 9, -1, 1, 0.1),
       &up,
       {"rsi_exit_extreme", "breakout_up", "macd_cross", "pullback_to_ema50_in_uptrend"}},
  };
  for (const Case& c : cases) EXPECT_EQ(triggers(c.entry, *c.trend), c.want);
}

TEST(PyRound, MatchesPythonRound) {
  for (const Value& c : testdata::indicator_cases()["rounding"]) {
    // Each stored case is a list of input, digits and expected result, in that order.
    const double x = c[0], want = c[2];
    const int digits = c[1];
    const double got = py::round(x, digits);
    EXPECT_EQ(got, want) << py::repr(x) << " to " << digits;
    // Negative zero compares equal to zero, so the sign is checked separately: Python rounds
    // -0.001 to two digits as -0.0.
    EXPECT_EQ(std::signbit(got), std::signbit(want)) << py::repr(x);
  }
  EXPECT_TRUE(std::isnan(py::round(kNaN, 2)));
  EXPECT_EQ(py::round(INFINITY, 2), INFINITY);
  // Negative digits round to the left of the decimal point, here to hundreds.
  EXPECT_EQ(py::round(1234.5, -2), 1200.0);
  // Doubles of this size are 0.5 apart, so the input is exact and already has fewer than three
  // decimals. It must come back unchanged, although its product with 1000 is too large to be held
  // exactly.
  EXPECT_EQ(py::round(4.5e15 + 0.5, 3), 4.5e15 + 0.5);  // beyond the fast path
}

// The fast path against the text-based py::round over many values near and on ties.
TEST(PyRound, AgreesWithPyRound) {
  std::mt19937_64 rng(99);
  std::uniform_int_distribution<int> digits(0, 8);
  std::uniform_int_distribution<std::int64_t> whole(-100000000, 100000000);
  std::uniform_real_distribution<double> frac(0.0, 1.0);
  for (int i = 0; i < 200000; ++i) {
    const int d = digits(rng);
    const double scale = std::pow(10.0, d);
    // Odd i places x as near to a tie as a double allows, such as 17.5 / 100 = 0.175 for two
    // digits; even i uses a random fraction.
    double x = (static_cast<double>(whole(rng)) + (i % 2 ? 0.5 : frac(rng))) / scale;
    // Every third value moves to the neighbouring double: i = 3 is a tie shifted down and i = 6 a
    // random value shifted up. Scaling x by a power of ten can hide so small a step, which would
    // then round the wrong way.
    if (i % 3 == 0) x = std::nextafter(x, i % 6 == 0 ? INFINITY : -INFINITY);
    const double want = py::round_by_text(x, d);
    // ASSERT stops at the first mismatch, so a broken rounding does not print up to 200000
    // failures.
    ASSERT_EQ(py::round(x, d), want) << py::repr(x) << " to " << d;
  }
}

}  // namespace
}  // namespace brontix
