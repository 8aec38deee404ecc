// Calendar helpers and the statistics of the synthetic prices.
#include "broker/sim/price_model.h"

#include <gtest/gtest.h>

#include <cmath>

#include "broker/sim/calendar.h"
#include "broker/sim/history_file.h"
#include "testing/temp_dir.h"

namespace brontix::sim {
namespace {

std::int64_t at(int y, unsigned mo, unsigned d, int h, int mi = 0) {
  return days_from_civil(y, mo, d) * kDay + h * kHour + mi * kMinute;
}

TEST(SimCalendar, TheForexWeekRunsFromSunday22ToFriday22Utc) {
  const struct {
    std::int64_t t;
    bool open;
  } cases[] = {
      {at(2025, 12, 19, 21, 59), true}, {at(2025, 12, 19, 22, 0), false},
      {at(2025, 12, 20, 12), false},    {at(2025, 12, 21, 21, 59), false},
      {at(2025, 12, 21, 22, 0), true},  {at(2025, 12, 22, 0), true},
      {at(2025, 12, 17, 12), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(forex_week_open(c.t), c.open) << format_date_time(c.t);
  }
  EXPECT_EQ(weekday_of(at(2025, 12, 17, 12)), 2);  // Wednesday
  EXPECT_EQ(weekday_of(-1), 2);                    // 1969-12-31
}

TEST(SimCalendar, ParsesAndFormatsHistoryTimes) {
  EXPECT_EQ(parse_date_time("2024-02-29 23:59:59"), at(2024, 2, 29, 23, 59) + 59);
  EXPECT_EQ(format_date_time(at(2024, 2, 29, 23, 59) + 59), "2024-02-29 23:59:59");
  EXPECT_EQ(parse_date_time(" 1970-01-01 00:00:00\r"), 0);
  for (const char* bad : {"2023-02-29 00:00:00", "2024-13-01 00:00:00", "2024-01-01 24:00:00",
                          "2024-01-01T00:00:00", "2024-01-01 00:00", "2024-1-01 00:00:00", ""}) {
    EXPECT_FALSE(parse_date_time(bad)) << bad;
  }
}

// Daily log moves of weekdays have about the configured size, the London and New York hours
// move more than the Asian ones, and the Sunday open stays near the Friday close.
TEST(SimSyntheticPrices, FollowTheConfiguredVolatilityAndTheDailyCycle) {
  SimInstrument eurusd = default_instruments()[3];
  ASSERT_EQ(eurusd.base, "EURUSD");
  SyntheticPrices prices(eurusd, 11);
  const std::int64_t first_day = days_from_civil(2024, 1, 1);  // a Monday
  double sum_sq = 0, quiet = 0, busy = 0, gaps = 0;
  int days = 0, weekends = 0;
  MinuteQuotes q;
  for (std::int64_t d = first_day; d < first_day + 364; ++d) {
    const int wd = weekday_of(d * kDay);
    if (wd < 5) {
      const double change =
          prices.log_bid((d + 1) * kTicksPerDay) - prices.log_bid(d * kTicksPerDay);
      sum_sq += change * change;
      ++days;
      for (int m = 0; m < 60; ++m) {
        quiet += std::fabs(prices.log_bid(d * kTicksPerDay + 3 * 720 + 12 * (m + 1)) -
                           prices.log_bid(d * kTicksPerDay + 3 * 720 + 12 * m));
        busy += std::fabs(prices.log_bid(d * kTicksPerDay + 14 * 720 + 12 * (m + 1)) -
                          prices.log_bid(d * kTicksPerDay + 14 * 720 + 12 * m));
      }
    }
    if (wd == 4) {  // Friday 22:00 to Sunday 22:00
      const std::int64_t close = d * kTicksPerDay + 22 * 720 - 1;
      gaps += std::fabs(prices.log_bid(close + 2 * kTicksPerDay) - prices.log_bid(close));
      ++weekends;
    }
  }
  const double sigma = eurusd.volatility / 100;
  const double daily = std::sqrt(sum_sq / days);
  EXPECT_GT(daily, 0.7 * sigma);
  EXPECT_LT(daily, 1.4 * sigma);
  EXPECT_GT(busy, 1.5 * quiet);  // moves scale with the square root of activity (1.8 / 0.5)
  EXPECT_LT(gaps / weekends, 0.25 * sigma);

  // Spreads widen at the rollover and stay near the configured size otherwise.
  prices.minute(days_from_civil(2024, 1, 3) * 1440 + 12 * 60, 0.0, q);
  EXPECT_GE(q.spread, 6);
  EXPECT_LE(q.spread, 10);
  prices.minute(days_from_civil(2024, 1, 3) * 1440 + 22 * 60, 0.0, q);
  EXPECT_GE(q.spread, 15);
}

TEST(SimHistoryFile, ReadsBarsInTimeOrderOncePerMinute) {
  testing::TempDir dir;
  dir.write("EURUSD_M1.csv",
            "\xEF\xBB\xBFspread,time,open,high,low,close,tick_volume,real_volume\r\n"
            "12,2025-12-15 10:01:00,1.1,1.10020,1.09990,1.10010,40,0\r\n"
            "10,2025-12-15 10:00:00,1.09950,1.1,1.09900,1.1,35,0\r\n"
            "99,2025-12-15 10:01:30,2,2,2,2,1,0\r\n"
            "\r\n");
  const auto bars = read_m1_history(dir / "EURUSD_M1.csv", 5).bars;
  ASSERT_EQ(bars.size(), 2u);
  EXPECT_EQ(bars[0].minute, at(2025, 12, 15, 10) / 60);
  EXPECT_EQ(bars[0].open, 109950);
  EXPECT_EQ(bars[0].high, 110000);
  EXPECT_EQ(bars[0].spread, 10);
  EXPECT_EQ(bars[1].open, 110000);  // the first line of a minute wins
  EXPECT_EQ(bars[1].tick_volume, 40);

  dir.write("a.csv", "time,open,high,low,close,tick_volume\n");
  EXPECT_THROW(read_m1_history(dir / "a.csv", 5), std::runtime_error);
  EXPECT_THROW(read_m1_history(dir / "missing.csv", 5), std::runtime_error);
}

TEST(SimHistoryFile, SkipsAndCountsUnusableLinesAndKeepsTheRest) {
  testing::TempDir dir;
  dir.write("b.csv",
            "time,open,high,low,close,tick_volume,spread\n"
            "2025-12-15 10:00:00,1,1,1,1,1,1\n"
            "2025-12-15 10:01:00,1,x,1,1,1,1\n"            // 3: not a number
            "2025-12-15 10:02:00,1,1,1\n"                  // 4: values missing
            "2025-12-15 10:03:00,0,1,0,1,1,1\n"            // 5: price not positive
            "2025-12-15 10:04:00,nan,1,1,1,1,1\n"          // 6: not finite
            "2025-12-15 10:05:00,1.1,1.09,1.0,1.05,1,1\n"  // 7: high below the open
            "2025-12-15 10:06:00,1.0,1.2,1.05,1.1,1,1\n"   // 8: low above the open
            "9999-12-31 23:59:00,1,1,1,1,1,1\n"            // 9: beyond the clock's range
            "2025-13-15 10:07:00,1,1,1,1,1,1\n"            // 10: no such date
            "2025-12-15 10:08:00,1,1," +
                std::string(5000, '1') +
                ",1,1,1\n"  // 11: too long
                "2025-12-15 10:09:00,1.0,1.2,0.9,1.1,1,1\n");
  const auto r = read_m1_history(dir / "b.csv", 5);
  ASSERT_EQ(r.bars.size(), 2u);
  EXPECT_EQ(r.bars[1].minute, at(2025, 12, 15, 10, 9) / 60);
  EXPECT_EQ(r.skipped, 9u);
  EXPECT_EQ(r.first_skipped, 3u);
  EXPECT_EQ(r.first_fault, "neispravan broj");
}

TEST(SimHistoryFile, KeepsOnlyTheMinutesAskedForBeforeTheNewestBar) {
  testing::TempDir dir;
  std::string text = "time,open,high,low,close,tick_volume,spread\n";
  // Ten days of one bar an hour, the newest first, then an older stray bar.
  for (int h = 240; h-- > 0;) {
    text += format_date_time(at(2025, 12, 1, 0) + h * 3600LL) + ",1,1,1,1,1,1\n";
  }
  text += "2025-11-01 00:00:00,1,1,1,1,1,1\n";
  dir.write("c.csv", text);
  const auto all = read_m1_history(dir / "c.csv", 5);
  EXPECT_EQ(all.bars.size(), 241u);
  const auto recent = read_m1_history(dir / "c.csv", 5, 2 * 1440);
  ASSERT_EQ(recent.bars.size(), 49u);  // hours 191 to 239
  EXPECT_EQ(recent.bars.front().minute, (at(2025, 12, 1, 0) + 191 * 3600LL) / 60);
  EXPECT_EQ(recent.skipped, 0u);
}

}  // namespace
}  // namespace brontix::sim
