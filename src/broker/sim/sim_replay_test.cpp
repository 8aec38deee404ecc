// Prices of the simulated terminal: the same seed gives the same prices, and a history file is
// replayed exactly with synthetic prices joined to it.
#include <gtest/gtest.h>

#include <cmath>

#include "broker/sim/sim_test_support.h"
#include "core/py.h"
#include "testing/temp_dir.h"

namespace brontix {
namespace {

using simtest::connected;
using simtest::seconds;
using namespace std::chrono_literals;

const UtcTime kNow = simtest::wednesday_noon() + 3min + 20s;

std::vector<TerminalRate> m1(SimTerminal& sim, const std::string& s, UtcTime from, UtcTime to) {
  // Range ends are server-clock seconds; the default offset is two hours.
  return *sim.copy_rates_range(s, mt5::TIMEFRAME_M1, from + 2h, to + 2h);
}

// An M1 history file of `bars` with every time moved by `shift`.
std::string history_file(const std::vector<TerminalRate>& bars, std::chrono::seconds shift) {
  std::string text = "time,open,high,low,close,tick_volume,spread\r\n";
  for (const auto& b : bars) {
    text += sim::format_date_time(seconds(b.time) + shift.count()) + "," + py::repr(b.open) + "," +
            py::repr(b.high) + "," + py::repr(b.low) + "," + py::repr(b.close) + "," +
            std::to_string(b.tick_volume) + "," + std::to_string(b.spread) + "\r\n";
  }
  return text;
}

TEST(SimPrices, TheSameSeedGivesTheSamePricesWhateverIsAskedWhen) {
  SimConfig seven;
  seven.seed = 7;
  ManualClock clock_a(kNow);
  auto a = connected(seven, clock_a);
  const auto bars_a = *a->copy_rates_from_pos("GBPJPY", mt5::TIMEFRAME_H1, 0, 320);
  const auto tick_a = *a->symbol_info_tick("GBPJPY");

  // Started five hours earlier, asked for the tick first: the same history and tick.
  ManualClock clock_b(kNow - 5h);
  auto b = connected(seven, clock_b);
  b->symbol_info_tick("GBPJPY");
  b->copy_rates_from_pos("GBPJPY", mt5::TIMEFRAME_M5, 0, 10);
  clock_b.set(kNow);
  EXPECT_EQ(*b->symbol_info_tick("GBPJPY"), tick_a);
  EXPECT_EQ(*b->copy_rates_from_pos("GBPJPY", mt5::TIMEFRAME_H1, 0, 320), bars_a);

  // Started three hours later: the hours it shares closed are the same.
  ManualClock clock_c(kNow + 3h);
  auto c = connected(seven, clock_c);
  const auto later = *c->copy_rates_from_pos("GBPJPY", mt5::TIMEFRAME_H1, 4, 319);
  EXPECT_EQ(std::vector<TerminalRate>(later.begin(), later.end()),
            std::vector<TerminalRate>(bars_a.begin(), bars_a.end() - 1));

  SimConfig eight;
  eight.seed = 8;
  ManualClock clock_d(kNow);
  auto d = connected(eight, clock_d);
  EXPECT_NE(d->symbol_info_tick("GBPJPY")->bid, tick_a.bid);
}

TEST(SimPrices, AHistoryFileIsReplayedByWholeWeeksAndJoinedBySyntheticPrices) {
  ManualClock clock(kNow);
  SimConfig seven;
  seven.seed = 7;
  auto a = connected(seven, clock);
  // Ten days up to Monday noon, written as if exported a week earlier.
  const auto span = m1(*a, "EURUSD", kNow - std::chrono::days(10), kNow - std::chrono::days(2));
  ASSERT_GT(span.size(), 4000u);
  testing::TempDir dir;
  dir.write("history/EURUSD_M1.csv", history_file(span, -std::chrono::days(7)));

  SimConfig replay;
  replay.seed = 99;
  replay.history_dir = dir / "history";
  auto b = connected(replay, clock);
  // Moved forward by one whole week, its last bar lands in the week up to now, and every bar of
  // the file comes back unchanged.
  EXPECT_EQ(m1(*b, "EURUSD", kNow - std::chrono::days(10), kNow - std::chrono::days(2)), span);
  // After the file, synthetic prices of the other seed continue from its last close.
  const auto next =
      m1(*b, "EURUSD", kNow - std::chrono::days(2), kNow - std::chrono::days(2) + 1min);
  ASSERT_FALSE(next.empty());
  EXPECT_GT(seconds(next.front().time), seconds(span.back().time));
  EXPECT_NE(next.front().open, m1(*a, "EURUSD", kNow - std::chrono::days(2), kNow).front().open);
  EXPECT_LT(std::fabs(next.front().open - span.back().close), 0.0005);
  // Before the file as well.
  const auto before =
      *b->copy_rates_range("EURUSD", mt5::TIMEFRAME_M1,
                           UtcTime{std::chrono::seconds(seconds(span.front().time) - 3 * 86400)},
                           UtcTime{std::chrono::seconds(seconds(span.front().time) - 1)});
  ASSERT_FALSE(before.empty());
  EXPECT_LT(std::fabs(before.back().close - span.front().open), 0.0050);  // across a weekend
  // Other instruments keep their synthetic prices.
  ManualClock clock99(kNow);
  SimConfig plain99;
  plain99.seed = 99;
  EXPECT_EQ(*b->symbol_info_tick("GBPUSD"),
            *connected(plain99, clock99)->symbol_info_tick("GBPUSD"));
}

TEST(SimPrices, AnUnusableHistoryFileLeavesTheSyntheticPrices) {
  testing::TempDir dir;
  dir.write("XAUUSD_M1.csv",
            "time,open,high,low,close,tick_volume\n2025-12-15 10:00:00,1,1,1,1,1\n");
  SimConfig c;
  c.history_dir = dir.path();
  ManualClock clock(kNow);
  auto with_file = connected(c, clock);
  auto without = connected(SimConfig{}, clock);
  EXPECT_EQ(*with_file->symbol_info_tick("XAUUSD"), *without->symbol_info_tick("XAUUSD"));
}

}  // namespace
}  // namespace brontix
