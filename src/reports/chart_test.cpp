// The chart layer's tick rules.
#include "reports/chart.h"

#include <gtest/gtest.h>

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
