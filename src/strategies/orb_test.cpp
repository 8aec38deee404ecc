// Opening-range breakout on hand-made M5 days (every true range 4.0) with H1 bars whose ATR is 8.0.
#include <gtest/gtest.h>

#include <cmath>

#include "strategies/registry.h"
#include "strategies/strategy_test_data.h"

namespace brontix {
namespace {

using testdata::at;
using testdata::Walk;

ServerTime t5(int h, int m) { return at(2024, 3, 5, h, m); }

using Signals = std::vector<std::pair<ServerTime, int>>;

Signals signals(const SignalFrame& s) {
  Signals out;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (s.side[i]) out.emplace_back(s.time[i], s.side[i]);
  return out;
}

std::size_t row(const SignalFrame& s, ServerTime t) {
  for (std::size_t i = 0; i < s.size(); ++i)
    if (s.time[i] == t) return i;
  throw std::runtime_error("no row at that time");
}

// H1 bars of the previous day and of this day until 06:00, flat at 1995 +- 4: ATR 8.0, EMA 1995.
BarTable hours() {
  Walk w(4.0);
  w.flat(at(2024, 3, 4, 0, 0), t5(7, 0), 60, 1995);
  return w.table();
}

// M5 bars from 06:00: flat at 1995, the range 07:00 .. 07:55 spans 1990 .. 2000, then `after`
// gives (time, mid) from 08:00 on.
Frames day(const std::vector<std::pair<ServerTime, double>>& after) {
  Walk w;
  w.flat(t5(6, 0), t5(7, 0), 5, 1995);
  const double cycle[] = {1994, 1992, 1994, 1996, 1998, 1996};
  for (int k = 0; k < 12; ++k) w.bar(t5(7, 5 * k), cycle[k % 6]);
  for (const auto& [t, mid] : after) w.bar(t, mid);
  Frames f;
  f.emplace("M5", w.table());
  f.emplace("H1", hours());
  return f;
}

TEST(Orb, FirstBreakoutEachSideAfterTheRange) {
  const Frames f = day({{t5(8, 0), 1998},
                        {t5(8, 5), 1999.5},
                        {t5(8, 10), 2000.5},  // first buy
                        {t5(8, 15), 1999},
                        {t5(8, 20), 2001},  // second buy of the day
                        {t5(8, 25), 1999},
                        {t5(8, 30), 1997},
                        {t5(8, 35), 1995},
                        {t5(8, 40), 1993},
                        {t5(8, 45), 1991},
                        {t5(8, 50), 1989.5},  // first sell
                        {t5(8, 55), 1990}});
  const SignalFrame s = orb(f, Value::object());
  EXPECT_EQ(signals(s), (Signals{{t5(8, 10), 1}, {t5(8, 50), -1}}));
  const std::size_t b = row(s, t5(8, 10));
  EXPECT_EQ(s.sl[b], 5.0);  // half the range of 10, inside [4, 12]
  EXPECT_EQ(s.tp[b], 15.0);
  EXPECT_EQ(s.atr[b], 4.0);  // the M5 ATR, not the H1 one
  // Limits: range 10 against H1 ATR 8 passes at exactly 1.25 x ATR either way.
  EXPECT_EQ(signals(orb(f, {{"min_range_atr", 1.25}})).size(), 2u);
  EXPECT_EQ(signals(orb(f, {{"max_range_atr", 1.25}})).size(), 2u);
  EXPECT_TRUE(signals(orb(f, {{"min_range_atr", 1.3}})).empty());
  EXPECT_TRUE(signals(orb(f, {{"max_range_atr", 1.2}})).empty());
  // Stop bounds in H1 ATR: a floor of 0.75 x 8 = 6, a cap of 0.5 x 8 = 4.
  EXPECT_EQ(orb(f, {{"min_sl_atr", 0.75}}).sl[b], 6.0);
  EXPECT_EQ(orb(f, {{"max_sl_atr", 0.5}}).sl[b], 4.0);
  // EMA filter: the H1 EMA is 1995, so both breakouts pass; a period of 1 on a flat H1 keeps it.
  EXPECT_EQ(signals(orb(f, {{"ema_filter", true}})).size(), 2u);
  // No breakout window when it would end before the range does.
  EXPECT_TRUE(signals(orb(f, {{"end_hour", 8}})).empty());
}

TEST(Orb, WindowEdgesAndClosesOnTheRange) {
  // 07:55 is still in the range period: a close above the range so far there is no signal.
  Walk w;
  w.flat(t5(6, 0), t5(7, 0), 5, 1995);
  for (int k = 0; k < 11; ++k) w.bar(t5(7, 5 * k), k % 2 ? 1996 : 1994);
  w.bar(t5(7, 55), 1997.5);  // above the range so far (1998) only by its own high
  w.bar(t5(8, 0), 1999.5);   // the range is now 1992 .. 1999.5: 1999.5 equals its high
  w.flat(t5(8, 5), t5(11, 55), 5, 1998);
  w.bar(t5(11, 55), 2000);  // last bar of the window
  w.bar(t5(12, 0), 2001);
  Frames f;
  f.emplace("M5", w.table());
  f.emplace("H1", hours());
  EXPECT_EQ(signals(orb(f, Value::object())), (Signals{{t5(11, 55), 1}}));
  EXPECT_TRUE(signals(orb(f, {{"end_hour", 11.9}})).empty());
}

// A history cut at 07:00: the range starts on the first row, and until the first H1 bar closes
// (with the M5 bar of 07:55) the stop and target it scales are missing, not the bare range part.
TEST(Orb, CutHistoryHasNoStopBeforeTheFirstH1BarCloses) {
  Walk m5;
  const double cycle[] = {1994, 1992, 1994, 1996, 1998, 1996};
  for (int k = 0; k < 12; ++k) m5.bar(t5(7, 5 * k), cycle[k % 6]);
  m5.bar(t5(8, 0), 2000.5);
  Walk h1(4.0);
  h1.flat(t5(7, 0), t5(9, 0), 60, 1995);
  Frames f;
  f.emplace("M5", m5.table());
  f.emplace("H1", h1.table());
  const SignalFrame s = orb(f, Value::object());
  for (std::size_t i = 0; i < 11; ++i) {
    EXPECT_TRUE(std::isnan(s.sl[i])) << "row " << i << ": " << s.sl[i];
    EXPECT_TRUE(std::isnan(s.tp[i])) << "row " << i << ": " << s.tp[i];
  }
  EXPECT_EQ(s.sl[11], 5.0);  // half the range of 10 against an H1 ATR of 8
  EXPECT_EQ(s.tp[11], 15.0);
  EXPECT_EQ(signals(s), (Signals{{t5(8, 0), 1}}));
}

TEST(Orb, NoH1BarYetMeansNoSignal) {
  Frames f = day({{t5(8, 0), 1998}, {t5(8, 5), 1999.5}, {t5(8, 10), 2000.5}});
  f["H1"] = BarTable{};
  const SignalFrame s = orb(f, Value::object());
  EXPECT_TRUE(signals(s).empty());
  EXPECT_EQ(s.size(), f.at("M5")->size());
}

}  // namespace
}  // namespace brontix
