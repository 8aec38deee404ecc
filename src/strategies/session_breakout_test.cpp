// Session breakout on hand-made M5 days whose every true range is 4.0 (so the ATR is 4.0).
#include <gtest/gtest.h>

#include <cmath>

#include "core/errors.h"
#include "strategies/registry.h"
#include "strategies/strategy_test_data.h"

namespace brontix {
namespace {

using testdata::at;
using testdata::Walk;

ServerTime t5(int h, int m) { return at(2024, 3, 5, h, m); }

// Range 1990 .. 2000 from 00:00 to 06:55; closes inside it from 07:00 to 07:20; 07:25 closes at
// `breakout`; 08:10 closes at 2001; 09:00 closes at 1989.5 and 09:05 at 1989.
Walk day(double breakout = 2000.5) {
  Walk w;
  const double cycle[] = {1992, 1994, 1996, 1998, 1996, 1994};
  for (int k = 0; k < 84; ++k) w.bar(t5(0, 0) + std::chrono::minutes(5 * k), cycle[k % 6]);
  const double early[] = {1996, 1998, 1998.5, 1999, 1999};
  for (int k = 0; k < 5; ++k) w.bar(t5(7, 5 * k), early[k]);
  w.bar(t5(7, 25), breakout);
  w.flat(t5(7, 30), t5(8, 10), 5, 1999);
  w.bar(t5(8, 10), 2001);
  const double down[] = {1999, 1997, 1995, 1993, 1991, 1991, 1991, 1991, 1991};
  for (int k = 0; k < 9; ++k) w.bar(t5(8, 15 + 5 * k), down[k]);
  w.bar(t5(9, 0), 1989.5).bar(t5(9, 5), 1989);
  return w;
}

Frames frames_of(const BarTable& m5) {
  Frames f;
  f.emplace("M5", m5);
  return f;
}

std::size_t row(const SignalFrame& s, ServerTime t) {
  for (std::size_t i = 0; i < s.size(); ++i)
    if (s.time[i] == t) return i;
  throw std::runtime_error("no row at that time");
}

// The rows with a side, as (time, side).
std::vector<std::pair<ServerTime, int>> signals(const SignalFrame& s) {
  std::vector<std::pair<ServerTime, int>> out;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (s.side[i]) out.emplace_back(s.time[i], s.side[i]);
  return out;
}

using Signals = std::vector<std::pair<ServerTime, int>>;

TEST(SessionBreakout, FirstBuyAndFirstSellOfTheDay) {
  const SignalFrame s = session_breakout(frames_of(day().table()), Value::object());
  EXPECT_EQ(signals(s), (Signals{{t5(7, 25), 1}, {t5(9, 0), -1}}));
  const std::size_t b = row(s, t5(7, 25));
  EXPECT_EQ(s.atr[b], 4.0);
  EXPECT_EQ(s.sl[b], 5.0);  // min(6.0, max(5.0, 3.2))
  EXPECT_EQ(s.tp[b], 7.5);
  EXPECT_EQ(s.sl[row(s, t5(9, 0))], 5.0);
  EXPECT_EQ(s.sl[0], 3.2);  // written on quiet rows too: the range so far is 4.0 wide
}

TEST(SessionBreakout, CloseOnTheRangeHighIsNoBreakout) {
  const SignalFrame s = session_breakout(frames_of(day(2000.0).table()), Value::object());
  EXPECT_EQ(signals(s), (Signals{{t5(8, 10), 1}, {t5(9, 0), -1}}));
}

TEST(SessionBreakout, RangeLimitsAndStopBounds) {
  const BarTable m5 = day().table();
  struct Case {
    const char* what;
    Value p;
    std::size_t signals;
    double sl;  // of the 07:25 row
  } cases[] = {
      {"range exactly at the lower limit", {{"min_range_atr", 2.5}}, 2, 5.0},
      {"range below the lower limit", {{"min_range_atr", 2.6}}, 0, 5.0},
      {"range exactly at the upper limit", {{"max_range_atr", 2.5}}, 2, 5.0},
      {"range above the upper limit", {{"max_range_atr", 2.4}}, 0, 5.0},
      {"cap", {{"sl_range_frac", 2.0}}, 2, 6.0},
      {"floor", {{"sl_range_frac", 0.1}}, 2, 3.2},
      {"floor above the cap: the cap wins", {{"min_sl_atr", 2.0}, {"sl_atr", 1.0}}, 2, 4.0},
      {"EMA filter with period 1 (the close itself) blocks both", {{"ema_filter", 1}}, 0, 5.0},
      {"EMA filter 0 is off", {{"ema_filter", 0}}, 2, 5.0},
      {"integer and boolean numbers", {{"rr", true}, {"sl_atr", 2}}, 2, 5.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SignalFrame s = session_breakout(frames_of(m5), c.p);
    EXPECT_EQ(signals(s).size(), c.signals);
    EXPECT_EQ(s.sl[row(s, t5(7, 25))], c.sl);
  }
  const SignalFrame rr = session_breakout(frames_of(m5), {{"rr", true}});
  EXPECT_EQ(rr.tp[row(rr, t5(7, 25))], 5.0);
  EXPECT_THROW(session_breakout(frames_of(m5), {{"rr", "2"}}), TypeError);
  EXPECT_THROW(session_breakout(Frames{}, Value::object()), KeyError);
}

TEST(SessionBreakout, WindowsOverlapAndDaysWithoutARange) {
  // Trade window opening inside the range window: those bars widen the range themselves.
  const BarTable m5 = day().table();
  const SignalFrame overlap = session_breakout(frames_of(m5), {{"trade_start", 6}});
  EXPECT_EQ(signals(overlap), (Signals{{t5(7, 25), 1}, {t5(9, 0), -1}}));
  // Range window until 07:30: the 07:25 bar is part of the range, not a breakout.
  const SignalFrame late = session_breakout(frames_of(m5), {{"range_end", 7.5}});
  EXPECT_EQ(signals(late), (Signals{{t5(9, 0), -1}}));
  // The next day has no bar before 07:00: it trades against this day's range.
  Walk w = day();
  w.flat(at(2024, 3, 6, 7, 0), at(2024, 3, 6, 7, 20), 5, 1990.5).bar(at(2024, 3, 6, 7, 20), 1989);
  const SignalFrame next = session_breakout(frames_of(w.table()), Value::object());
  EXPECT_EQ(signals(next).back(), std::make_pair(at(2024, 3, 6, 7, 20), -1));
}

TEST(SessionBreakout, NoRangeBeforeTheFirstRangeBar) {
  Walk w;
  w.flat(t5(7, 0), t5(9, 0), 5, 2000);
  w.bar(t5(9, 0), 2001.5);
  const SignalFrame s = session_breakout(frames_of(w.table()), Value::object());
  for (std::size_t i = 0; i < s.size(); ++i) {
    EXPECT_EQ(s.side[i], 0);
    EXPECT_TRUE(std::isnan(s.sl[i]) && std::isnan(s.tp[i]));
    EXPECT_EQ(s.atr[i], 4.0);
  }
  EXPECT_TRUE(session_breakout(frames_of(BarTable{}), Value::object()).empty());
}

}  // namespace
}  // namespace brontix
