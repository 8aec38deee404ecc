// The chart layer's tick rules.
#include "reports/chart.h"

#include <gtest/gtest.h>

#include "reports/test_support.h"

namespace brontix::chart {
namespace {

TEST(ChartTicks, NiceNumbers) {
  EXPECT_EQ(nice_ticks(0, 1, 5), (std::vector<double>{0, 0.2, 0.4, 0.6000000000000001, 0.8, 1}));
  EXPECT_EQ(nice_ticks(-14.1, 32.1, 9), (std::vector<double>{-10, 0, 10, 20, 30}));
  EXPECT_EQ(nice_ticks(1994, 2016, 9),
            (std::vector<double>{1995, 1997.5, 2000, 2002.5, 2005, 2007.5, 2010, 2012.5, 2015}));
  EXPECT_TRUE(nice_ticks(5, 5, 9).empty());
  EXPECT_EQ(tick_labels({-10, 0, 10}), (std::vector<std::string>{"\xE2\x88\x92"
                                                                 "10",
                                                                 "0", "10"}));
  EXPECT_EQ(tick_labels({1995, 1997.5}), (std::vector<std::string>{"1995.0", "1997.5"}));
  EXPECT_EQ(tick_labels({0, 0.2, 0.4, 0.6000000000000001}),
            (std::vector<std::string>{"0.0", "0.2", "0.4", "0.6"}));
}

TEST(ChartTicks, Dates) {
  std::string format;
  // A week: one tick a day at midnight UTC.
  const double week0 = 1765497600;  // 2025-12-12 00:00:00 UTC
  auto days = date_ticks(week0 + 3600, week0 + 7 * 86400, 8, &format);
  EXPECT_EQ(format, "%d.%m");
  ASSERT_EQ(days.size(), 7u);
  EXPECT_EQ(days.front(), week0 + 86400);
  // Six hours: hourly ticks with the time.
  auto hours = date_ticks(week0, week0 + 6 * 3600, 8, &format);
  EXPECT_EQ(format, "%d.%m %H:%M");
  EXPECT_EQ(hours.size(), 7u);
}

// Horizontal tick labels that would touch alternate between two rows, and when even that is too
// tight only every k-th is drawn.
TEST(ChartLabels, RowsKeepLabelsApart) {
  auto spaced = [](int n, double step) {
    std::vector<double> at;
    for (int i = 0; i < n; ++i) at.push_back(i * step);
    return at;
  };
  struct Case {
    const char* name;
    std::vector<double> centres;
    std::vector<int> rows;
  };
  const std::vector<Case> cases = {
      {"room for all", spaced(4, 60), {0, 0, 0, 0}},
      {"two rows", spaced(5, 32), {0, 1, 0, 1, 0}},
      {"every third", spaced(7, 21), {0, -1, -1, 0, -1, -1, 0}},
      {"only the first", spaced(3, 1), {0, -1, -1}},
      {"none", {}, {}},
  };
  for (const auto& c : cases) {
    const std::vector<double> widths(c.centres.size(), 50);
    EXPECT_EQ(label_rows(c.centres, widths, 4), c.rows) << c.name;
  }
  // Widths differ: a wide label between two narrow ones needs its own row.
  EXPECT_EQ(label_rows({0, 40, 80}, {10, 70, 10}, 4), (std::vector<int>{0, 1, 0}));
}

// Ranked candidates stand in one row: the lowest rank whose labels all keep apart, else every
// k-th of the top rank.
TEST(ChartLabels, RankedLabelsStayInOneRowAtRoundPlaces) {
  struct Case {
    const char* name;
    std::vector<int> ranks;
    double step;
    std::vector<bool> shown;
  };
  const std::vector<Case> cases = {
      {"all fit", {0, 1, 0, 2}, 60, {true, true, true, true}},
      {"rank 1 and above",
       {2, 0, 1, 0, 2, 0, 1, 0},
       30,
       {true, false, true, false, true, false, true, false}},
      {"only the top rank",
       {2, 0, 1, 0, 2, 0, 1, 0},
       15,
       {true, false, false, false, true, false, false, false}},
      {"every second of the top rank", {1, 1, 1, 1, 1}, 30, {true, false, true, false, true}},
      {"none", {}, 10, {}},
  };
  for (const auto& c : cases) {
    std::vector<double> centres;
    for (std::size_t i = 0; i < c.ranks.size(); ++i) centres.push_back(double(i) * c.step);
    const std::vector<double> widths(c.ranks.size(), 50);
    EXPECT_EQ(ranked_labels(centres, widths, c.ranks, 4), c.shown) << c.name;
  }
}

// A figure text wider than its limit shrinks, and wraps when shrinking is not enough; it never
// runs past its width.
TEST(ChartText, FigureTextKeepsWithinItsWidth) {
  for (const int words : {4, 12, 40}) {
    Figure fig(4, 3, 100, hex("#000000"));
    std::string text;
    for (int i = 0; i < words; ++i) text += (i ? " · " : "") + std::string("2004.12345");
    TextStyle s{10.5, hex("#ffffff"), true, false, HAlign::left, VAlign::center};
    s.max_width = 0.8;
    fig.text(0.1, 0.5, text, s);
    Png img(fig.png());
    ASSERT_TRUE(img.ok());
    EXPECT_GT(img.ink(0, 0.1, 0.0, 0.9, 1.0), 100) << words;
    EXPECT_EQ(img.ink(0, 0.905, 0.0, 1.0, 1.0), 0) << words;
  }
}

// Value labels of large numbers keep inside the figure: the axes give up width for them.
TEST(ChartTicks, ValueLabelsStayInsideTheFigure) {
  Figure fig(4, 3, 100, hex("#000000"));
  Axes& ax = fig.add_axes(0.05, 0.1, 0.9, 0.8);
  ax.set_tick_style(hex("#ffffff"), 8);
  ax.plot({0, 1, 2}, {1000000000, 1000250000, 1000500000}, hex("#00ff00"), 1);
  Png img(fig.png());
  ASSERT_TRUE(img.ok());
  EXPECT_EQ(img.ink(0, 0.0, 0.0, 0.006, 1.0), 0);
  EXPECT_GT(img.ink(0, 0.0, 0.1, 0.2, 0.9), 100);
}

// A fitted text wraps inside its axes and, when even its smallest size is too tall, ends in "…"
// at the axes' bottom; nothing is drawn outside the axes.
TEST(ChartText, FittedTextStaysInsideItsAxes) {
  for (const int lines : {3, 40}) {
    Figure fig(4, 3, 100, hex("#000000"));
    Axes& ax = fig.add_axes(0.1, 0.2, 0.6, 0.5);
    ax.set_axis_off();
    std::string text;
    for (int i = 0; i < lines; ++i)
      text +=
          "• a line of words that is longer than the axes are wide, " + std::string(40, 'x') + "\n";
    ax.text(0, 1, text, {10, hex("#ffffff"), false, true, HAlign::left, VAlign::top, 1.5, true, 2});
    Png img(fig.png());
    ASSERT_TRUE(img.ok());
    EXPECT_GT(img.ink(0, 0.1, 0.2, 0.7, 0.7), 1000) << lines;
    EXPECT_EQ(img.ink(0, 0.0, 0.0, 1.0, 0.199), 0) << lines;  // below
    EXPECT_EQ(img.ink(0, 0.701, 0.0, 1.0, 1.0), 0) << lines;  // right
  }
}

TEST(ChartColours, Hex) {
  const Rgba c = hex("#ff7b6e", 0.5);
  EXPECT_DOUBLE_EQ(c.r, 1.0);
  EXPECT_DOUBLE_EQ(c.g, 0x7b / 255.0);
  EXPECT_DOUBLE_EQ(c.a, 0.5);
  EXPECT_THROW(hex("ff7b6e"), std::invalid_argument);
  EXPECT_THROW(hex("#ff7bzz"), std::invalid_argument);
}

}  // namespace
}  // namespace brontix::chart
