// Statistics and portfolio rules on small hand-made trade tables.
#include "backtest/stats.h"

#include <gtest/gtest.h>

#include "backtest/test_support.h"
#include "core/errors.h"

namespace brontix {
namespace {

using bttest::at;

// The holding time is worked out from the two stamps, so it always agrees with them.
Trade trade(double pnl, const char* entry, const char* exit, const char* reason = "sl",
            double r = 0.0) {
  Trade t;
  t.pnl = pnl;
  t.r = r;
  t.entry_time = at(entry);
  t.exit_time = at(exit);
  t.reason = reason;
  t.hold_min = static_cast<double>(epoch_seconds(t.exit_time) - epoch_seconds(t.entry_time)) / 60;
  t.risk_usd = 2.0;
  return t;
}

// Trades last one minute and start two minutes apart, so they do not overlap and exit in the order
// given. Up to 30 fit before the minute passes 59.
TradeTable table(std::initializer_list<double> pnls, const char* day = "2024-03-04") {
  TradeTable t;
  int m = 0;
  for (double p : pnls) {
    char e[32], x[32];
    std::snprintf(e, sizeof e, "%s 10:%02d:00", day, m);
    std::snprintf(x, sizeof x, "%s 10:%02d:00", day, m + 1);
    t.rows.push_back(trade(p, e, x, p > 0 ? "tp" : "sl"));
    m += 2;
  }
  return t;
}

TEST(Stats, DrawdownProfitFactorStreakAndKeyOrder) {
  // Equity goes 200, 210, 205, 200. The fall of 10 from the peak of 210 is 4.76 percent, rounded
  // to 4.8, and a gain of 10 against a loss of 10 gives a profit factor of 1.
  const Value s = stats(table({10, -5, -5}), 200.0);
  std::vector<std::string> keys;
  for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"trades", "win_pct", "pnl", "avg_r", "expectancy", "pf",
                                      "max_dd", "max_dd_pct", "per_day", "pnl_per_month", "sharpe",
                                      "worst_streak", "days", "reasons", "avg_hold_min"}));
  EXPECT_EQ(s["max_dd"], 10.0);
  EXPECT_EQ(s["max_dd_pct"], 4.8);
  EXPECT_EQ(s["pf"], 1.0);
  EXPECT_EQ(s["win_pct"], 33.3);
  EXPECT_EQ(s["worst_streak"], 2);
  EXPECT_EQ(s["sharpe"], 0.0);
  EXPECT_EQ(s["days"], 1);
  EXPECT_EQ(s["per_day"], 3.0);
  EXPECT_EQ(py::str(s["reasons"]), "{'sl': 2, 'tp': 1}");

  const Value w = stats(table({1, 2}));
  EXPECT_EQ(w["pf"], 99.0);
  EXPECT_EQ(w["max_dd"], 0.0);
  EXPECT_EQ(w["worst_streak"], 0);
  const Value l = stats(table({-1, -2}));
  EXPECT_EQ(l["pf"], 0.0);
  EXPECT_EQ(l["win_pct"], 0.0);
  // Two results of 0 form a streak of 2 and leave one win in three.
  const Value z = stats(table({0, 0, 1}));
  EXPECT_EQ(z["win_pct"], 33.3);
  EXPECT_EQ(z["worst_streak"], 2);
  EXPECT_EQ(stats(table({0, 0}))["pf"], 99.0);
  // The fall is measured from the starting equity: 20 of 200 is 10 percent.
  const Value first_loss = stats(table({-20}), 200.0);
  EXPECT_EQ(first_loss["max_dd"], 20.0);
  EXPECT_EQ(first_loss["max_dd_pct"], 10.0);
  EXPECT_EQ(stats(TradeTable{}), Value({{"trades", 0}}));
}

TEST(Stats, DaysMonthsAndSharpe) {
  TradeTable t;
  t.rows.push_back(trade(5, "2024-03-01 10:00:00", "2024-03-01 11:00:00"));
  t.rows.push_back(trade(5, "2024-03-05 10:00:00", "2024-03-11 10:30:00"));
  const Value s = stats(t);
  // From 1 March 10:00 to 11 March 10:30 is ten days and a half hour, and the rest is dropped.
  EXPECT_EQ(s["days"], 10);
  // Ten days are less than a month, so the sum of 10 is reported as it stands.
  EXPECT_EQ(s["pnl_per_month"], 10.0);
  EXPECT_EQ(s["sharpe"], 0.0);  // two exit dates
  t.rows.push_back(trade(5, "2024-03-12 10:00:00", "2024-03-12 10:30:00"));
  EXPECT_EQ(stats(t)["sharpe"], 0.0);  // three equal daily sums
  // Daily sums of 5, 5 and 8 have some spread at last, so the ratio is defined and positive.
  t.rows.back().pnl = 8;
  EXPECT_GT(stats(t)["sharpe"].get<double>(), 0.0);
  EXPECT_EQ(py::str(by_month(t)), "{'2024-03': 18.0}");
  // Entered in March and closed in April: the month follows the exit, while the hour below follows
  // the entry. -1.005 is stored slightly closer to zero, so it rounds to -1.0.
  t.rows.push_back(trade(-1.005, "2024-03-31 23:00:00", "2024-04-01 00:00:00"));
  EXPECT_EQ(py::str(by_month(t)), "{'2024-03': 18.0, '2024-04': -1.0}");
  const auto hours = by_hour(t);
  ASSERT_EQ(hours.size(), 2u);
  EXPECT_EQ(hours[0].hour, 10);
  EXPECT_EQ(hours[0].n, 3);
  EXPECT_EQ(hours[1].hour, 23);
}

TEST(Portfolio, DailyStopPauseAndPassThrough) {
  TradeTable a, b;
  // Day 1: -6, -5 (stop at -10 reached), then a third trade dropped; day 2 accepted again.
  a.rows.push_back(trade(-6, "2024-03-04 10:00:00", "2024-03-04 10:05:00"));
  // The entries of a and b alternate in time, so the stop can only work if the tables are merged
  // by entry time first.
  b.rows.push_back(trade(-5, "2024-03-04 10:01:00", "2024-03-04 10:07:00"));
  a.rows.push_back(trade(3, "2024-03-04 11:00:00", "2024-03-04 11:05:00"));
  b.rows.push_back(trade(4, "2024-03-05 09:00:00", "2024-03-05 09:05:00"));
  a.extra = {"desk"};
  TradeTable empty;
  // 5 percent of 200 sets the limit at -10. After -6 the second trade is still accepted and brings
  // the day to -11, so the winner at 11:00 is refused. The null pointer and the empty table are
  // skipped.
  const TradeTable keep = portfolio({&a, nullptr, &empty, &b}, 200.0, 5.0, std::nullopt, 60);
  ASSERT_EQ(keep.size(), 3u);
  EXPECT_EQ(keep.rows[2].pnl, 4);
  EXPECT_EQ(keep.extra, std::vector<std::string>{"desk"});
  // Both rules given as 0 act like rules left out: all four trades stay.
  EXPECT_EQ(portfolio({&a, &b}, 200.0, 0.0, 0, 60).size(), 4u);
  EXPECT_EQ(portfolio({&a, &b}, 200.0).size(), 4u);

  // Three losses in a row pause until the third's exit + 120 minutes; an entry exactly then is
  // accepted and the count starts again.
  TradeTable c;
  c.rows.push_back(trade(-1, "2024-03-04 10:00:00", "2024-03-04 10:01:00"));
  // A result of 0 counts as a loss here, so this trade belongs to the run of three.
  c.rows.push_back(trade(0, "2024-03-04 10:02:00", "2024-03-04 10:03:00"));
  c.rows.push_back(trade(-1, "2024-03-04 10:04:00", "2024-03-04 10:05:00"));
  c.rows.push_back(trade(5, "2024-03-04 12:04:00", "2024-03-04 12:06:00"));
  c.rows.push_back(trade(5, "2024-03-04 12:05:00", "2024-03-04 12:30:00"));
  // The third loss exits at 10:05, so the pause lasts until 12:05. The entry at 12:04 falls inside
  // it and is dropped.
  const TradeTable p = portfolio({&c}, 200.0, std::nullopt, 3, 120);
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p.rows[3].entry_time, at("2024-03-04 12:05:00"));
  // A list with tables but no rows is an error, not an empty result.
  EXPECT_THROW(portfolio({&empty, nullptr}, 200.0), ValueError);
}

}  // namespace
}  // namespace brontix
