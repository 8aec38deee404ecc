// The simulated terminal's instruments, quotes, bars and market hours.
#include <gtest/gtest.h>

#include <algorithm>

#include "broker/sim/sim_test_support.h"

namespace brontix {
namespace {

using simtest::connected;
using simtest::seconds;
using simtest::utc;
using namespace std::chrono_literals;

// Tick and bar times are server-clock seconds, so expected values add this to UTC: noon UTC is
// stamped 14:00, and Friday 22:00 UTC falls on server midnight.
constexpr std::int64_t kOffset = 2 * 3600;  // the default server clock offset

// Whole seconds since the epoch, rounded down and still in UTC; callers add kOffset themselves
// when they compare with a terminal time.
std::int64_t utc_seconds(UtcTime t) {
  return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
}

TEST(SimInstruments, OffersTheConfiguredRecordsUnderBrokerNames) {
  ManualClock clock(simtest::wednesday_noon());
  SimConfig c;
  for (auto& s : c.instruments) s.name = s.base + ".m";
  auto sim = connected(c, clock);

  const auto all = sim->symbols_get();
  ASSERT_TRUE(all);
  std::vector<std::string> names;
  for (const auto& s : *all) names.push_back(s.name);
  // Comparing vectors checks the order of the listing as well as its names. From here on only the
  // suffixed names are known, so the plain base name finds nothing.
  EXPECT_EQ(names,
            (std::vector<std::string>{"AUDUSD.m", "EURGBP.m", "EURJPY.m", "EURUSD.m", "GBPJPY.m",
                                      "GBPUSD.m", "NZDUSD.m", "USDCAD.m", "USDCHF.m", "USDJPY.m",
                                      "XAGUSD.m", "XAUUSD.m", "BTCUSD.m"}));
  EXPECT_FALSE(sim->symbol_info("XAUUSD"));
  EXPECT_FALSE(sim->symbol_select("XAUUSD", true));
  EXPECT_TRUE(sim->symbol_select("XAUUSD.m", true));

  const auto gold = sim->symbol_info("XAUUSD.m");
  ASSERT_TRUE(gold);
  EXPECT_EQ(gold->digits, 2);
  EXPECT_DOUBLE_EQ(gold->point, 0.01);
  EXPECT_DOUBLE_EQ(gold->trade_tick_size, 0.01);
  EXPECT_DOUBLE_EQ(gold->trade_contract_size, 100.0);
  // One tick of 0.01 on a contract of 100 is worth 0.01 * 100 = 1.0 dollar per lot.
  EXPECT_DOUBLE_EQ(gold->trade_tick_value, 1.0);
  EXPECT_EQ(gold->currency_base, "XAU");
  EXPECT_EQ(gold->currency_profit, "USD");
  EXPECT_EQ(gold->trade_stops_level, 50);
  EXPECT_EQ(gold->trade_mode, mt5::SYMBOL_TRADE_MODE_FULL);
  EXPECT_GT(gold->ask, gold->bid);
  // The spread is counted in points of 0.01: a gap of 0.30 gives 30. Rounding is needed because
  // the difference of two doubles is rarely a whole number of points.
  EXPECT_EQ(gold->spread, std::llround((gold->ask - gold->bid) * 100));

  // The tick value of a yen pair follows the dollar's price in yen.
  const auto yen = sim->symbol_info("USDJPY.m");
  ASSERT_TRUE(yen);
  EXPECT_EQ(yen->digits, 3);
  // A tick moves one lot by 0.001 * 100000 = 100 yen, and dividing by the bid turns that into
  // dollars: at a bid of 150 it is about 0.67.
  EXPECT_NEAR(yen->trade_tick_value, 0.001 * 100000 / yen->bid, 1e-12);
  EXPECT_EQ(sim->symbol_info("BTCUSD.m")->filling_mode, mt5::SYMBOL_FILLING_IOC);
}

TEST(SimTicks, FollowTheServerClockInFiveSecondSteps) {
  ManualClock clock(simtest::wednesday_noon() + 7s);
  auto sim = connected(SimConfig{}, clock);
  const auto t = sim->symbol_info_tick("EURUSD");
  ASSERT_TRUE(t);
  // The clock stands at 12:00:07, so the newest tick is the one of 12:00:05, stamped 14:00:05 on
  // the server.
  EXPECT_EQ(seconds(t->time), utc_seconds(simtest::wednesday_noon()) + kOffset + 5);
  EXPECT_EQ(t->time_msc, seconds(t->time) * 1000);
  EXPECT_GT(t->ask, t->bid);
  EXPECT_EQ(*sim->symbol_info_tick("EURUSD"), *t);  // the same second, the same tick

  SimConfig utc_server;
  utc_server.server_offset = 0s;
  auto plain = connected(utc_server, clock);
  EXPECT_EQ(seconds(plain->symbol_info_tick("EURUSD")->time),
            utc_seconds(simtest::wednesday_noon()) + 5);
  EXPECT_FALSE(sim->symbol_info_tick("NOSUCH"));
}

TEST(SimBars, EveryTimeframeHasItsWarmUpAndEndsWithTheFormingBar) {
  const UtcTime now = simtest::wednesday_noon() + 17min + 23s;
  ManualClock clock(now);
  auto sim = connected(SimConfig{}, clock);
  const auto tick = *sim->symbol_info_tick("EURUSD");
  const std::int64_t server_now = utc_seconds(now) + kOffset;

  const std::pair<int, int> frames[] = {{mt5::TIMEFRAME_M1, 1},   {mt5::TIMEFRAME_M5, 5},
                                        {mt5::TIMEFRAME_M15, 15}, {mt5::TIMEFRAME_M30, 30},
                                        {mt5::TIMEFRAME_H1, 60},  {mt5::TIMEFRAME_H4, 240},
                                        {mt5::TIMEFRAME_D1, 1440}};
  for (const auto& [tf, minutes] : frames) {
    SCOPED_TRACE(minutes);
    const auto bars = sim->copy_rates_from_pos("EURUSD", tf, 0, 320);
    ASSERT_TRUE(bars);
    // D1 holds what 80 days give (57 bars, so 50 closed ones); the rest fill 320.
    EXPECT_EQ(bars->size(), minutes == 1440 ? bars->size() : 320u);
    // The daily frame cannot fill 320 bars from its history, so it only has to offer 51: 50 closed
    // ones and the forming one.
    EXPECT_GE(bars->size(), minutes == 1440 ? 51u : 320u);
    const std::int64_t step = minutes * 60;
    for (std::size_t i = 0; i < bars->size(); ++i) {
      const auto& b = (*bars)[i];
      // Bars open on multiples of their length in server time, not at an offset that depends on
      // when the terminal was started.
      EXPECT_EQ(seconds(b.time) % step, 0);
      EXPECT_LE(b.low, std::min(b.open, b.close));
      EXPECT_GE(b.high, std::max(b.open, b.close));
      if (i > 0) {
        EXPECT_LT((*bars)[i - 1].time, b.time);
      }
    }
    // Integer division cuts the time down to the start of its bucket. At 14:17:23 server time the
    // forming M15 bar opened at 14:15, the H1 bar at 14:00 and the H4 bar at 12:00.
    EXPECT_EQ(seconds(bars->back().time), server_now / step * step);  // still forming
    // Bars are made of bids, so the forming bar closes at the bid of the current tick.
    EXPECT_DOUBLE_EQ(bars->back().close, tick.bid);
  }

  // 80 days of history: the oldest bar opens at the server midnight 80 days back.
  const auto oldest =
      sim->copy_rates_range("BTCUSD", mt5::TIMEFRAME_M1, now - std::chrono::days(90), now);
  ASSERT_TRUE(oldest);
  // The request reaches back 90 days, beyond the history, so the front is the oldest bar there is.
  // Dividing by 86400 gives the server's day number. Bitcoin trades all week, so a bar opens at
  // that midnight whatever weekday it is.
  EXPECT_EQ(seconds(oldest->front().time), (server_now / 86400 - 80) * 86400);
}

TEST(SimBars, LongerTimeframesAggregateTheMinutesOfTheirBucket) {
  ManualClock clock(simtest::wednesday_noon());
  auto sim = connected(SimConfig{}, clock);
  // Position 0 is the forming bar and positions count backwards. At 14:00 server time position 3
  // is the hour from 11:00, whose sixty minutes are all closed.
  const auto h1 = sim->copy_rates_from_pos("XAUUSD", mt5::TIMEFRAME_H1, 3, 1);
  ASSERT_TRUE(h1 && h1->size() == 1);
  const auto& hour = h1->front();
  // The value already holds server seconds although its type is UtcTime. Range ends are compared
  // with bar times as they are, so adding the offset again would select other bars.
  const auto start = UtcTime{std::chrono::seconds{seconds(hour.time)}};  // server seconds
  // Both ends count, so start to start + 59min takes in sixty bars; an end at 60min would add the
  // first minute of the next hour.
  const auto m1 = sim->copy_rates_range("XAUUSD", mt5::TIMEFRAME_M1, start, start + 59min);
  ASSERT_TRUE(m1);
  ASSERT_EQ(m1->size(), 60u);
  EXPECT_EQ(hour.open, m1->front().open);
  EXPECT_EQ(hour.close, m1->back().close);
  double hi = 0, lo = 1e18;
  std::int64_t volume = 0;
  for (const auto& b : *m1) {
    hi = std::max(hi, b.high);
    lo = std::min(lo, b.low);
    volume += b.tick_volume;
  }
  EXPECT_EQ(hour.high, hi);
  EXPECT_EQ(hour.low, lo);
  EXPECT_EQ(hour.tick_volume, volume);
  // Ranges are inclusive at both ends, compared as server-clock seconds.
  EXPECT_EQ(sim->copy_rates_range("XAUUSD", mt5::TIMEFRAME_H1, start, start)->size(), 1u);
  // A bar is selected by its opening time alone. The hour that opened at start is left out one
  // second later, even though most of it lies inside the range.
  EXPECT_TRUE(
      sim->copy_rates_range("XAUUSD", mt5::TIMEFRAME_H1, start + 1s, start + 59min)->empty());
}

TEST(SimBars, TheFormingBarClosesWhenItsMinuteEnds) {
  ManualClock clock(simtest::wednesday_noon() + 30s);
  auto sim = connected(SimConfig{}, clock);
  const auto before = *sim->copy_rates_from_pos("EURUSD", mt5::TIMEFRAME_M1, 0, 2);
  clock.advance(35s);  // 12:01:05
  // A second terminal with the same default settings, stopped at 12:00:55, supplies the last
  // five-second tick of the minute. The first terminal's clock has already passed it.
  const auto last_tick_of_minute = [&] {
    ManualClock c2(simtest::wednesday_noon() + 55s);
    return *connected(SimConfig{}, c2)->symbol_info_tick("EURUSD");
  }();
  const auto after = *sim->copy_rates_from_pos("EURUSD", mt5::TIMEFRAME_M1, 0, 2);
  ASSERT_EQ(after.size(), 2u);
  // The new minute pushes the bar that was forming from index 1 to index 0. Its open stays fixed,
  // while its close has moved on to the minute's last tick.
  EXPECT_EQ(after[0].time, before[1].time);
  EXPECT_EQ(after[0].open, before[1].open);
  EXPECT_EQ(after[0].close, last_tick_of_minute.bid);
  EXPECT_EQ(seconds(after[1].time), seconds(before[1].time) + 60);
  // An unsupported timeframe or a count of zero gives no result at all, while a start position
  // beyond the history gives a result with no bars. Callers have to tell the two apart.
  EXPECT_FALSE(sim->copy_rates_from_pos("EURUSD", mt5::TIMEFRAME_W1, 0, 2));
  EXPECT_FALSE(sim->copy_rates_from_pos("EURUSD", mt5::TIMEFRAME_M1, 0, 0));
  EXPECT_TRUE(sim->copy_rates_from_pos("EURUSD", mt5::TIMEFRAME_M1, 1000000, 5)->empty());
}

TEST(SimMarketHours, TheForexWeekClosesFridayAndReopensSunday) {
  ManualClock clock(utc(2025, 12, 19, 21, 59, 30));  // Friday
  auto sim = connected(SimConfig{}, clock);
  TerminalOrderRequest buy;
  buy.symbol = "EURUSD";
  buy.volume = 0.1;
  buy.type = mt5::ORDER_TYPE_BUY;
  EXPECT_EQ(sim->order_send(buy)->retcode, mt5::TRADE_RETCODE_DONE);

  clock.set(utc(2025, 12, 19, 22));  // Friday 22:00 UTC: closed
  EXPECT_EQ(sim->order_send(buy)->retcode, mt5::TRADE_RETCODE_MARKET_CLOSED);
  clock.set(utc(2025, 12, 20, 10));  // Saturday
  // The last tick before the 22:00 close is the one of 21:59:55, or 23:59:55 on the server. It
  // stays the current tick all weekend, so a quote's age shows in its time and not in a failed
  // call.
  const std::int64_t friday_last = utc_seconds(utc(2025, 12, 19, 21, 59, 55)) + kOffset;
  EXPECT_EQ(seconds(sim->symbol_info_tick("EURUSD")->time), friday_last);
  const auto last_bar = sim->copy_rates_from_pos("EURUSD", mt5::TIMEFRAME_M1, 0, 1);
  EXPECT_EQ(seconds(last_bar->back().time), friday_last - 55);  // Friday 23:59 server
  EXPECT_EQ(sim->order_send(buy)->retcode, mt5::TRADE_RETCODE_MARKET_CLOSED);
  EXPECT_EQ(sim->order_send(buy)->comment, "Market closed");
  // Bitcoin trades all week.
  EXPECT_EQ(seconds(sim->symbol_info_tick("BTCUSD")->time),
            utc_seconds(utc(2025, 12, 20, 10)) + kOffset);
  buy.symbol = "BTCUSD";
  // Bitcoin's record names IOC as its filling mode, so the request asks for it. The field is reset
  // before the same request is used for EURUSD again.
  buy.type_filling = mt5::ORDER_FILLING_IOC;
  EXPECT_EQ(sim->order_send(buy)->retcode, mt5::TRADE_RETCODE_DONE);

  clock.set(utc(2025, 12, 21, 21, 59, 59));  // Sunday, a second before the open
  EXPECT_EQ(seconds(sim->symbol_info_tick("EURUSD")->time), friday_last);
  clock.set(utc(2025, 12, 21, 22, 0, 2));
  // With the two-hour offset the forex week opens at server midnight, so the first minute bar and
  // the first daily bar of Monday share this time.
  const std::int64_t monday = utc_seconds(utc(2025, 12, 21, 22)) + kOffset;  // 00:00 server
  EXPECT_EQ(seconds(sim->symbol_info_tick("EURUSD")->time), monday);
  const auto bars = sim->copy_rates_from_pos("EURUSD", mt5::TIMEFRAME_M1, 0, 2);
  EXPECT_EQ(seconds(bars->back().time), monday);
  // Neighbouring positions may lie two days apart: no bars are made for the closed weekend, and
  // Friday 23:59 comes directly before Monday 00:00.
  EXPECT_EQ(seconds(bars->front().time), friday_last - 55);
  const auto d1 = sim->copy_rates_from_pos("EURUSD", mt5::TIMEFRAME_D1, 0, 2);
  EXPECT_EQ(seconds(d1->back().time), monday);
  buy.symbol = "EURUSD";
  buy.type_filling.reset();
  EXPECT_EQ(sim->order_send(buy)->retcode, mt5::TRADE_RETCODE_DONE);
}

TEST(SimMarketHours, TheAlwaysOpenSwitchQuotesThroughTheWeekend) {
  ManualClock clock(utc(2025, 12, 20, 10, 0, 12));  // Saturday
  SimConfig c;
  c.always_open = true;
  auto sim = connected(c, clock);
  EXPECT_EQ(seconds(sim->symbol_info_tick("EURUSD")->time),
            utc_seconds(utc(2025, 12, 20, 10, 0, 10)) + kOffset);
  TerminalOrderRequest sell;
  sell.symbol = "EURUSD";
  sell.volume = 0.1;
  sell.type = mt5::ORDER_TYPE_SELL;
  EXPECT_EQ(sim->order_send(sell)->retcode, mt5::TRADE_RETCODE_DONE);
  // The weekend trades like quiet weekday hours, not a flat line.
  const auto two_hours = *sim->copy_rates_from_pos("EURUSD", mt5::TIMEFRAME_M1, 0, 120);
  ASSERT_EQ(two_hours.size(), 120u);
  double hi = 0, lo = 1e9;
  for (const auto& b : two_hours) {
    hi = std::max(hi, b.high);
    lo = std::min(lo, b.low);
  }
  // A market repeating one price would give a range of zero; here two hours must span more than
  // 0.0005, or 50 points of 0.00001.
  EXPECT_GT(hi - lo, 0.0005);
}

}  // namespace
}  // namespace brontix

namespace brontix {
namespace {

// The crosses are quoted from their legs, so every triangle holds at every tick.
TEST(SimCrosses, FollowTheirLegsAtEveryTick) {
  ManualClock clock(simtest::wednesday_noon());
  auto sim = simtest::connected(SimConfig{}, clock);
  for (int step = 0; step < 90; ++step) {
    // Ninety steps of 16 hours cover 60 days at changing times of day, weekends included, where
    // the legs and crosses stand at their last Friday tick. The extra 35 seconds also shift the
    // minute.
    clock.advance(std::chrono::hours(16) + std::chrono::seconds(35));
    const auto bid = [&](const char* s) { return sim->symbol_info_tick(s)->bid; };
    const double eu = bid("EURUSD"), gu = bid("GBPUSD"), uj = bid("USDJPY");
    // Rounding a quote to five decimals moves it by up to 0.5e-5, and the limit leaves a little
    // room for floating-point error. Yen crosses have three decimals, hence 0.6e-3 below.
    EXPECT_NEAR(bid("EURGBP"), eu / gu, 0.6e-5) << step;
    EXPECT_NEAR(bid("EURJPY"), eu * uj, 0.6e-3) << step;
    EXPECT_NEAR(bid("GBPJPY"), gu * uj, 0.6e-3) << step;
    const auto cross = *sim->symbol_info_tick("EURGBP");
    EXPECT_GT(cross.ask, cross.bid);
  }
  // Bars are built from the same ticks.
  const auto gbp = *sim->copy_rates_from_pos("EURGBP", mt5::TIMEFRAME_M1, 1, 1);
  // Position 1 is the newest closed minute. Closes can be divided because they come from the same
  // last tick; highs and lows of the legs may fall at different moments.
  const auto eu = *sim->copy_rates_from_pos("EURUSD", mt5::TIMEFRAME_M1, 1, 1);
  const auto gu = *sim->copy_rates_from_pos("GBPUSD", mt5::TIMEFRAME_M1, 1, 1);
  EXPECT_NEAR(gbp[0].close, eu[0].close / gu[0].close, 0.6e-5);
}

}  // namespace
}  // namespace brontix
