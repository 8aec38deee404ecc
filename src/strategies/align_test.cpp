// As-of alignment, the timeframe guess and the all-quiet frame.
#include "strategies/align.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/errors.h"
#include "strategies/strategy_test_data.h"

namespace brontix {
namespace {

using testdata::at;

// Bars at the given times; the close is the row number, so aligned closes name the higher row.
BarTable bars(const std::vector<ServerTime>& times) {
  BarTable b;
  for (std::size_t i = 0; i < times.size(); ++i) {
    const double x = static_cast<double>(i);
    b.push_back(times[i], x, x, x, x);
  }
  return b;
}

// Bars every `minutes` from `start`.
BarTable every(ServerTime start, int minutes, int count) {
  std::vector<ServerTime> t;
  for (int i = 0; i < count; ++i) t.push_back(start + std::chrono::minutes(i * minutes));
  return bars(t);
}

TEST(Align, EntryBarSeesHigherBarsClosedByItsOwnClose) {
  const BarTable m5 = every(at(2024, 3, 4, 10, 0), 5, 12);  // 10:00 .. 10:55
  const BarTable h1 = bars({at(2024, 3, 4, 9, 0), at(2024, 3, 4, 10, 0)});
  const BarTable m15 = every(at(2024, 3, 4, 10, 0), 15, 4);  // 10:00 .. 10:45
  const AlignedTable h = align(m5, h1, "H1", {{"c", h1.close}}, "M5");
  ASSERT_EQ(h.rows, 12u);
  for (int i = 0; i < 11; ++i) EXPECT_EQ(h["c"][i], 0.0) << i;  // 10:00 .. 10:50 see 09:00
  EXPECT_EQ(h["c"][11], 1.0);  // 10:55 closes at 11:00 with the 10:00 hour
  const AlignedTable q = align(m5, m15, "M15", {{"c", m15.close}}, "M5");
  EXPECT_TRUE(std::isnan(q["c"][1]));  // 10:05 closes 10:10, before the first M15 close
  EXPECT_EQ(q["c"][2], 0.0);           // 10:10 closes with the 10:00 quarter
  EXPECT_EQ(q["c"][10], 2.0);          // 10:50 closes 10:55: the 10:45 quarter is still open
  EXPECT_EQ(q["c"][11], 3.0);          // 10:55 sees the 10:45 quarter
}

TEST(Align, MissingBeforeFirstCloseAndCarriedOverGaps) {
  // Friday 21:00 and 22:00 hours, then Monday 00:00; entry bars Friday 21:30 .. Monday 00:55.
  const BarTable h1 = bars({at(2024, 3, 8, 21), at(2024, 3, 8, 22), at(2024, 3, 11, 0)});
  const BarTable m15 = bars({at(2024, 3, 8, 21, 30), at(2024, 3, 8, 22, 45), at(2024, 3, 8, 23, 0),
                             at(2024, 3, 11, 0, 30), at(2024, 3, 11, 0, 45)});
  const AlignedTable a = align(m15, h1, "H1", {{"c", h1.close}}, "M15");
  EXPECT_TRUE(std::isnan(a["c"][0]));
  EXPECT_EQ(a["c"][1], 1.0);  // closes 23:00 with the 22:00 hour
  EXPECT_EQ(a["c"][2], 1.0);
  EXPECT_EQ(a["c"][3], 1.0);  // after the weekend, until the Monday hour closes
  EXPECT_EQ(a["c"][4], 2.0);
}

TEST(Align, NanValuesAreCarriedAsTheyAreAndColumnsKeepTheirOrder) {
  const BarTable m5 = every(at(2024, 3, 4, 10, 0), 5, 24);
  const BarTable h1 = every(at(2024, 3, 4, 9, 0), 60, 3);
  const std::vector<double> v = {1.0, std::nan(""), 3.0}, w = {7.0, 8.0, 9.0};
  const AlignedTable a = align(m5, h1, "H1", {{"w", w}, {"v", v}}, "M5");
  ASSERT_EQ(a.names, (std::vector<std::string>{"w", "v"}));
  EXPECT_EQ(a.columns[1][0], 1.0);
  EXPECT_TRUE(std::isnan(a["v"][11]));  // the 10:00 hour's value is NaN: no skip back to 09:00
  EXPECT_EQ(a["w"][11], 8.0);
  EXPECT_EQ(a["v"][23], 3.0);
  EXPECT_THROW(a["x"], KeyError);
}

TEST(Align, UnsortedEntryKeepsItsOwnOrder) {
  const BarTable h1 = every(at(2024, 3, 4, 9, 0), 60, 3);
  const BarTable m5 = bars({at(2024, 3, 4, 11, 55), at(2024, 3, 4, 10, 0), at(2024, 3, 4, 10, 55),
                            at(2024, 3, 4, 9, 0)});
  const AlignedTable a = align(m5, h1, "H1", {{"c", h1.close}}, "M5");
  EXPECT_EQ(a["c"][0], 2.0);
  EXPECT_EQ(a["c"][1], 0.0);
  EXPECT_EQ(a["c"][2], 1.0);
  EXPECT_TRUE(std::isnan(a["c"][3]));
}

TEST(Align, EmptyColumnsEmptyEntryAndErrors) {
  const BarTable m5 = every(at(2024, 3, 4, 10, 0), 5, 3);
  const BarTable h1 = every(at(2024, 3, 4, 9, 0), 60, 2);
  const AlignedTable none = align(m5, h1, "H1", std::span<const AlignColumn>{}, "M5");
  EXPECT_EQ(none.rows, 3u);
  EXPECT_TRUE(none.columns.empty());
  EXPECT_EQ(align(BarTable{}, h1, "H1", {{"c", h1.close}}, "M5").columns[0].size(), 0u);
  const std::vector<double> short_col = {1.0};
  EXPECT_THROW(align(m5, h1, "H1", {{"c", short_col}}, "M5"), ValueError);
  EXPECT_THROW(align(m5, h1, "H2", {{"c", h1.close}}, "M5"), KeyError);
  EXPECT_THROW(align(m5, h1, "H1", {{"c", h1.close}}, "M2"), KeyError);
}

// The entry timeframe given by the caller wins over the guess from the first bars' spacing: one-
// minute bars whose first bars are two minutes apart would be taken as M5 and see M5 bars that
// close up to four minutes in their future.
TEST(Align, GivenEntryTimeframeAvoidsLookAheadOnGappedHistory) {
  std::vector<ServerTime> t;
  for (int i = 0; i < 6; ++i) t.push_back(at(2024, 3, 4, 10, 2 * i));  // 10:00 .. 10:10
  for (int m = 11; m < 20; ++m) t.push_back(at(2024, 3, 4, 10, m));
  const BarTable m1 = bars(t);
  const BarTable m5 = every(at(2024, 3, 4, 10, 0), 5, 4);
  EXPECT_EQ(_tf_of(m1), "M5");
  const AlignedTable guessed = align(m1, m5, "M5", {{"c", m5.close}});
  const AlignedTable given = align(m1, m5, "M5", {{"c", m5.close}}, "M1");
  // The 10:11 bar closes at 10:12: only the 10:05 bar (closed 10:10) has closed.
  EXPECT_EQ(given["c"][6], 1.0);
  EXPECT_EQ(guessed["c"][6], 2.0);  // the 10:10 bar, which closes at 10:15
  for (std::size_t i = 0; i < t.size(); ++i) {
    const double seen = given["c"][i];
    if (std::isnan(seen)) continue;
    EXPECT_LE(m5.time[static_cast<std::size_t>(seen)] + std::chrono::minutes(5),
              m1.time[i] + std::chrono::minutes(1))
        << "row " << i;
  }
}

TEST(TfOf, JudgesFromTheSmallestOfTheFirstFiveSpacings) {
  const auto spaced = [](std::vector<int> seconds) {
    std::vector<ServerTime> t{at(2024, 3, 4, 10, 0)};
    for (int s : seconds) t.push_back(t.back() + std::chrono::seconds(s));
    return bars(t);
  };
  struct Case {
    const char* what;
    std::vector<int> gaps;
    const char* want;
  } cases[] = {
      {"two bars", {60}, "M5"},
      {"four bars, three spacings", {3600, 900, 3600}, "M15"},
      {"weekend among the first bars", {3600, 2 * 86400, 3600, 3600, 3600}, "H1"},
      {"90 seconds", {90, 90, 90}, "M1"},
      {"2 minutes", {120, 120, 120}, "M5"},
      {"equal times", {0, 300, 300}, "M5"},
      {"falling times", {300, -300, 300}, "M5"},
      {"only the first six bars count", {600, 600, 600, 600, 600, 60, 60}, "M5"},
      {"one minute bars, sparse start", {120, 180, 120, 120, 120, 60, 60}, "M5"},
      {"days", {86400, 86400, 3 * 86400}, "D1"},
      {"four hours", {14400, 14400}, "H4"},
      {"thirty minutes", {1800, 1800}, "M30"},
  };
  for (const Case& c : cases) EXPECT_EQ(_tf_of(spaced(c.gaps)), c.want) << c.what;
}

TEST(Empty, QuietRowsForEveryEntryBar) {
  const BarTable m5 = every(at(2024, 3, 4, 10, 0), 5, 3);
  const SignalFrame f = _empty(m5);
  EXPECT_EQ(f.time, m5.time);
  EXPECT_EQ(f.side, (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(f.sl, (std::vector<double>{0.0, 0.0, 0.0}));
  EXPECT_EQ(f.tp, f.sl);
  EXPECT_EQ(f.atr, f.sl);
  EXPECT_TRUE(_empty(BarTable{}).empty());
}

}  // namespace
}  // namespace brontix
