/*
 * Checks how the journal stores trades and derives figures from them: open and closed lists, day
 * totals, loss streaks, day-start equity, balance peaks, shadow results and heatmap cells. A test
 * moves the fixture clock with `at`, writes through the journal `j`, then reads back through its
 * methods or with raw SQL. Stamps come from the clock at the moment of the call, so `at` has to
 * come before the add or close it dates. States that the methods are not asked to produce, such as
 * null profits or malformed stamps, are written straight into the table with `_exec`.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "journal/test_support.h"

namespace brontix {
namespace {

using ::testing::ElementsAre;

// The helpers fill in one fixed trade, so a test spells out only the ticket, desk, time and profit
// that matter to it.
class TradesTest : public JournalTest {
 protected:
  // An empty `when` leaves the clock alone; any other value moves it, and it stays there for the
  // calls that follow.
  void open(std::int64_t ticket, const std::string& desk = "ai", std::string_view when = "") {
    if (!when.empty()) at(when);
    j->add_trade({.ticket = ticket,
                  .symbol = "XAUUSD",
                  .side = "buy",
                  .volume = 0.1,
                  .entry = 2000.0,
                  .sl = 1990.0,
                  .tp = 2020.0,
                  .risk_usd = 10.0,
                  .confidence = std::nullopt,
                  .reason = "signal",
                  .desk = desk});
  }
  // Opens and books a trade closed at `when`.
  void closed(std::int64_t ticket, double profit, std::string_view when,
              const std::string& desk = "ai") {
    // `open` has already set the clock to `when`, so the opening and the closing get the same
    // stamp.
    open(ticket, desk, when);
    j->close_trade(ticket, profit, 2001.0);
  }
  // Keeps the order of the rows, so `ElementsAre` on the result checks sorting as well as content.
  std::vector<std::int64_t> tickets(const std::vector<Row>& rows, const char* column = "ticket") {
    std::vector<std::int64_t> out;
    for (const auto& r : rows) out.push_back(r[column].get<std::int64_t>());
    return out;
  }
};

TEST_F(TradesTest, AddTradeStampsNowAndASecondAddReplacesTheRowWhole) {
  // No desk is given here, which lets the check below pin the default, "ai".
  j->add_trade({.ticket = 5,
                .symbol = "EURUSD",
                .side = "sell",
                .volume = 0.2,
                .entry = 1.1,
                .sl = 1.2,
                .tp = 1.0,
                .risk_usd = 20.0,
                .confidence = 0.7,
                .reason = "r1"});
  auto t = j->trade(5);
  ASSERT_TRUE(t);
  EXPECT_EQ((*t)["desk"], "ai");
  EXPECT_EQ((*t)["status"], "open");
  EXPECT_EQ((*t)["opened_at"], "2024-03-04 10:00:00");
  EXPECT_EQ((*t)["confidence"], 0.7);
  EXPECT_EQ(t->size(), 19u);

  // Fill the columns that `add_trade` has no say in, so that the second add must reset them; a
  // partial update would leave the old values behind.
  j->mark_breakeven(5);
  j->set_max_profit(5, 12.0);
  j->set_closed_by(5, "manual");
  j->close_trade(5, 3.0, 1.05);
  at("2024-03-04 11:00:00");
  open(5, "d1");
  t = j->trade(5);
  EXPECT_EQ((*t)["status"], "open");
  EXPECT_EQ((*t)["desk"], "d1");
  EXPECT_EQ((*t)["opened_at"], "2024-03-04 11:00:00");
  EXPECT_EQ((*t)["breakeven_done"], 0);
  EXPECT_EQ((*t)["max_profit"], 0.0);
  EXPECT_TRUE((*t)["closed_by"].is_null());
  EXPECT_TRUE((*t)["closed_at"].is_null());
  // The first add stored 0.7 and `open` passes none, so a null here shows that the old value was
  // not merged in.
  EXPECT_TRUE((*t)["confidence"].is_null());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM trades"), 1);
  EXPECT_FALSE(j->trade(6).has_value());
}

TEST_F(TradesTest, AnnotationsAndClose) {
  open(7);
  j->set_trade_volume(7, 0.05);
  j->mark_breakeven(7);
  j->set_max_profit(7, 10.0);
  j->set_max_profit(7, 5.0);  // never lowered
  j->set_closed_by(7, "exit_plan");
  // The clock moves on before the close, so `closed_at` cannot be mistaken for the opening stamp.
  at("2024-03-04 12:30:00");
  j->close_trade(7, -4.5, 1995.5);
  auto t = j->trade(7);
  EXPECT_EQ((*t)["volume"], 0.05);
  EXPECT_EQ((*t)["breakeven_done"], 1);
  EXPECT_EQ((*t)["max_profit"], 10.0);
  EXPECT_EQ((*t)["closed_by"], "exit_plan");
  EXPECT_EQ((*t)["status"], "closed");
  EXPECT_EQ((*t)["closed_at"], "2024-03-04 12:30:00");
  EXPECT_EQ((*t)["profit"], -4.5);
  EXPECT_EQ((*t)["exit_price"], 1995.5);

  open(8);
  // In SQL a comparison with NULL is not true, so an update guarded only by "stored value is
  // lower" would pass this row by. A missing maximum must still accept 5.0.
  j->_exec("UPDATE trades SET max_profit=NULL WHERE ticket=8");
  j->set_max_profit(8, 5.0);
  EXPECT_EQ((*j->trade(8))["max_profit"], 5.0);
  j->set_max_profit(99, 1.0);  // no row: nothing happens
}

TEST_F(TradesTest, OpenTradesOfOneDeskInTicketOrder) {
  // Tickets go in as 30, then 10, so insertion order would fail the check for ticket order.
  open(30, "d1");
  open(10, "d1");
  open(20, "d2");
  open(40);
  closed(50, 1.0, "2024-03-04 10:00:00", "d1");
  EXPECT_THAT(tickets(j->open_trades("d1")), ElementsAre(10, 30));
  // Without an argument the call means the desk "ai", not every desk; `recent_closed` below does
  // cover all desks when none is named.
  EXPECT_THAT(tickets(j->open_trades()), ElementsAre(40));
  EXPECT_EQ(j->open_trades("d1")[0].size(), 19u);
}

TEST_F(TradesTest, RecentClosedAndClosedSince) {
  closed(1, 1.0, "2024-03-01 10:00:00", "d1");
  closed(2, 2.0, "2024-03-02 10:00:00", "d2");
  // Ticket 4 is added before ticket 3 in the same second, so neither the stamp nor the insertion
  // order can produce the expected sequence by luck.
  closed(4, 4.0, "2024-03-03 10:00:00", "d1");
  closed(3, 3.0, "2024-03-03 10:00:00", "d1");  // same second: the higher ticket is newer
  open(5, "d1");

  // Four trades are closed; the limit of three drops the oldest, ticket 1, and ticket 5 is still
  // open.
  auto rows = j->recent_closed(3);
  EXPECT_THAT(rows[0].columns(),
              ElementsAre("symbol", "side", "profit", "risk_usd", "reason", "desk"));
  std::vector<double> profits;
  for (const auto& r : rows) profits.push_back(r["profit"].get<double>());
  EXPECT_THAT(profits, ElementsAre(4.0, 3.0, 2.0));
  EXPECT_EQ(j->recent_closed().size(), 4u);
  EXPECT_EQ(j->recent_closed(10, "").size(), 4u);  // an empty desk is no desk
  EXPECT_EQ(j->recent_closed(10, "d2").size(), 1u);

  auto since = j->closed_since("2024-03-02 10:00:00");
  EXPECT_THAT(since[0].columns(), ElementsAre("profit", "closed_at"));
  ASSERT_EQ(since.size(), 3u);
  EXPECT_EQ(since[0]["closed_at"], "2024-03-02 10:00:00");  // inclusive, oldest first
  // In this ascending list the tie at 2024-03-03 10:00:00 runs the other way: ticket 3 comes
  // before ticket 4.
  EXPECT_EQ(since[1]["profit"], 3.0);
  // Desk d1 closed tickets 1, 3 and 4, and ticket 1 lies before the bound.
  EXPECT_EQ(j->closed_since("2024-03-02 10:00:00", "d1").size(), 2u);
}

TEST_F(TradesTest, TodayFiltersFollowTheUtcDayBoundary) {
  closed(1, 5.0, "2024-03-03 23:59:59", "d1");  // opened and closed yesterday
  open(2, "d1", "2024-03-03 23:59:59");
  // Midnight itself already belongs to the new day, for the opening as well as for the close on
  // the next line.
  open(3, "d1", "2024-03-04 00:00:00");
  j->close_trade(3, -2.0, 1.0);
  at("2024-03-04 00:00:01");
  j->close_trade(2, 7.5, 1.0);  // opened yesterday, closed today
  open(4, "d2");
  j->close_trade(4, 100.0, 1.0);

  EXPECT_EQ(j->trades_opened_today("d1"), 1);  // ticket 3, closed or not
  // -2.0 from ticket 3 plus 7.5 from ticket 2; the 5.0 of yesterday and the 100.0 of desk d2 stay
  // out.
  EXPECT_EQ(j->closed_pnl_today("d1"), 5.5);
  EXPECT_EQ(j->trades_opened_today(), 0);
  // A SQL SUM over no rows is NULL, yet the caller must get a plain zero.
  EXPECT_EQ(j->closed_pnl_today("none"), 0.0);
  at("2024-03-05 00:00:00");
  EXPECT_EQ(j->trades_opened_today("d1"), 0);
  EXPECT_EQ(j->closed_pnl_today("d1"), 0.0);
}

TEST_F(TradesTest, LossStreak) {
  EXPECT_EQ(j->loss_streak("d1").count, 0);
  EXPECT_FALSE(j->loss_streak("d1").last_close.has_value());

  // Profits from the newest down: -5, -3, 0, -7.
  closed(1, -7.0, "2024-03-01 10:00:00", "d1");
  // A zero profit is not a loss and ends the streak: -5 and -3 count, and the -7 behind the zero
  // is not reached.
  closed(2, 0.0, "2024-03-01 11:00:00", "d1");
  closed(3, -3.0, "2024-03-01 12:00:00", "d1");
  closed(4, -5.0, "2024-03-01 13:00:00", "d1");
  // A newer win on another desk must not break the streak of d1.
  closed(5, 50.0, "2024-03-01 14:00:00", "d2");
  auto s = j->loss_streak("d1");
  EXPECT_EQ(s.count, 2);
  EXPECT_EQ(s.last_close, "2024-03-01 13:00:00");

  // Of two trades closed in the same second the higher ticket is the newer.
  closed(7, 1.0, "2024-03-01 15:00:00", "d1");
  closed(6, -1.0, "2024-03-01 15:00:00", "d1");
  EXPECT_EQ(j->loss_streak("d1").count, 0);

  // A newest profit of none ends the walk at once.
  j->_exec("UPDATE trades SET profit=NULL WHERE ticket=7");
  // Every other d1 trade is now a loss, ticket 6 included, so a count of zero can come only from
  // the null on ticket 7. `last_close` still reports that trade.
  j->_exec("UPDATE trades SET profit=-1 WHERE ticket IN (1,2,3,4)");
  s = j->loss_streak("d1");
  EXPECT_EQ(s.count, 0);
  EXPECT_EQ(s.last_close, "2024-03-01 15:00:00");

  // Twelve losses in a row are reported as ten, the upper limit of the count.
  for (int i = 0; i < 12; ++i) closed(100 + i, -1.0, "2024-03-02 10:00:00", "d3");
  EXPECT_EQ(j->loss_streak("d3").count, 10);
}

TEST_F(TradesTest, DayStartEquityIsFixedByTheFirstCallOfEachUtcDay) {
  at("2024-03-04 23:59:59");
  EXPECT_EQ(j->day_start_equity(100.0), 100.0);
  // The second call of the day gets the stored 100.0 back, and its own 120.0 is ignored.
  EXPECT_EQ(j->day_start_equity(120.0), 100.0);
  at("2024-03-05 00:00:00");
  EXPECT_EQ(j->day_start_equity(130.0), 130.0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM day_state"), 2);

  // Simultaneous first calls of a day store one row and all answer the same start.
  at("2024-03-06 08:00:00");
  std::vector<double> got(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // Each thread offers a different equity, 200 to 207, so equal answers prove that one insert
    // won. `i` is copied because the loop goes on changing it, and each thread writes only its own
    // element of a vector sized beforehand.
    threads.emplace_back([&, i] { got[i] = j->day_start_equity(200.0 + i); });
  }
  for (auto& t : threads) t.join();
  // Which thread wins is left open, so the answers are compared with each other and with the
  // stored row, not with a fixed number.
  for (double g : got) EXPECT_EQ(g, got[0]);
  EXPECT_EQ(scalar("SELECT start_equity FROM day_state WHERE day='2024-03-06'"), got[0]);
}

TEST_F(TradesTest, FailedDayStartInsertLeavesNoTransactionOpen) {
  // The trigger makes the insert fail in the middle of the journal's work.
  j->_exec("CREATE TRIGGER no_day BEFORE INSERT ON day_state BEGIN SELECT RAISE(ABORT, 'no'); END");
  EXPECT_THROW(j->day_start_equity(100.0), SQLite::Exception);
  // Dropping the trigger needs the write lock. Had the journal kept its transaction open, this
  // second connection would give up after waiting 200 ms.
  SQLite::Database other(file(), SQLite::OPEN_READWRITE, 200);
  EXPECT_NO_THROW(other.exec("DROP TRIGGER no_day"));
  // The failed call left no row for the day, so this one counts as the first.
  EXPECT_EQ(j->day_start_equity(100.0), 100.0);
}

TEST_F(TradesTest, EquitySamplesAndPeakBalance) {
  // With no samples yet, the balance passed in is itself the peak.
  EXPECT_EQ(j->peak_balance(500.0), 500.0);
  j->add_equity(900.0, 905.0);
  // Half a second on, the stamp, which has whole seconds, is still the same.
  clock.advance(std::chrono::milliseconds(500));
  j->add_equity(910.0, 915.0);  // same second: replaces the first sample
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM equity_history"), 1);
  EXPECT_EQ(scalar("SELECT balance FROM equity_history"), 910.0);
  at("2024-03-04 10:05:00");
  j->add_equity(700.0, 700.0);
  // The peak is the larger of the stored balances and the current one. The replaced 900 is gone,
  // and the 915 is equity, not balance.
  EXPECT_EQ(j->peak_balance(800.0), 910.0);
  EXPECT_EQ(j->peak_balance(950.0), 950.0);
}

TEST_F(TradesTest, DisciplineSumsTheManualCloses) {
  auto manual = [&](double profit, std::optional<double> manual_pnl, bool close,
                    std::string_view when) {
    at(when);
    auto id = j->add_shadow({.desk = "d1",
                             .symbol = "XAUUSD",
                             .side = "buy",
                             .max_hold_min = 60,
                             .reason = "ručno zatvoreno",
                             .kind = "manual",
                             .src_ticket = 9,
                             .manual_pnl = manual_pnl});
    if (close) j->close_shadow(id, profit, 1.0);
  };
  EXPECT_EQ(j->discipline().to_value(), Value({{"manual_closed", 0},
                                               {"delta", 0.0},
                                               {"manual_pnl", 0.0},
                                               {"bot_pnl", 0.0},
                                               {"open", 0}}));
  manual(30.0, 10.0, true, "2024-03-01 10:00:00");
  manual(-5.0, std::nullopt, true, "2024-03-03 10:00:00");
  // Left open, so it adds to `open` alone; its manual result of 1.0 is missing from the sums
  // below.
  manual(0.0, 1.0, false, "2024-03-03 11:00:00");
  // The default kind is not manual, so the 99.0 must not show up in any total.
  auto ai = j->add_shadow({.desk = "d1", .symbol = "X", .side = "buy", .reason = "r"});
  j->close_shadow(ai, 99.0, 1.0);

  auto d = j->discipline();
  EXPECT_EQ(d.manual_closed, 2);
  // The difference is the bot's result less the manual one: (30 - 5) - 10 = 15, with the missing
  // manual result counted as zero.
  EXPECT_EQ(d.delta, 15.0);
  EXPECT_EQ(d.manual_pnl, 10.0);
  EXPECT_EQ(d.bot_pnl, 25.0);
  EXPECT_EQ(d.open, 1);
  d = j->discipline("2024-03-02 00:00:00");
  EXPECT_EQ(d.manual_closed, 1);
  EXPECT_EQ(d.delta, -5.0);
  EXPECT_EQ(d.open, 1);  // the open count has no time condition
  EXPECT_EQ(j->discipline("").manual_closed, 2);
}

TEST_F(TradesTest, HeatmapCellsByWeekdayAndHour) {
  EXPECT_TRUE(j->heatmap().empty());
  closed(1, 10.0, "2024-03-04 10:15:00");  // Monday
  // Cells pool all desks: this loss joins the d1-less trade above in Monday's 10 o'clock cell,
  // giving two trades, 6.0 and one win.
  closed(2, -4.0, "2024-03-04 10:45:00", "d1");
  closed(3, 1.005, "2024-03-10 23:59:59");  // Sunday
  closed(4, 1.0, "2024-03-10 23:00:00");
  closed(5, 0.125, "2024-03-09 00:00:00");  // Saturday
  open(6);                                  // open trades do not count
  closed(7, 5.0, "2024-03-05 09:00:00");
  // Month, day and hour without leading zeros are still read, and a null profit counts as a trade
  // worth 0.0 that is no win.
  j->_exec("UPDATE trades SET closed_at='2024-3-5 9:05:00', profit=NULL WHERE ticket=7");
  closed(8, 5.0, "2024-03-05 09:00:00");
  j->_exec("UPDATE trades SET closed_at='2024-02-30 10:00:00' WHERE ticket=8");  // not a date
  closed(9, 5.0, "2024-03-05 09:00:00");
  // The date is valid but the separator is not a space, so the row is left out; counted, it would
  // make three trades in Monday's 10 o'clock cell.
  j->_exec("UPDATE trades SET closed_at='2024-03-04T10:00:00' WHERE ticket=9");
  closed(10, 5.0, "2024-03-05 09:00:00");
  j->_exec("UPDATE trades SET closed_at=NULL WHERE ticket=10");
  // Same date and hour as a valid stamp just before them, but not valid times themselves.
  std::int64_t ticket = 11;
  // Checking only the date and hour would let these through, so minutes, seconds, separators and
  // trailing text all have to be verified.
  for (const char* bad : {"2024-03-04 10:45:60", "2024-03-04 10:60:00", "2024-03-04 10:4x:00",
                          "2024-03-04 10:45-00", "2024-03-04 10:45:00 "}) {
    closed(ticket, 5.0, "2024-03-05 09:00:00");
    j->_exec("UPDATE trades SET closed_at=? WHERE ticket=?", {bad, ticket});
    ++ticket;
  }

  std::vector<Value> cells;
  for (const auto& c : j->heatmap()) cells.push_back(c.to_value());
  // Expected values from CPython: round(10.0 + -4.0, 2), round(1.0 + 1.005, 2) == 2.0 (the sum is
  // just below 2.005), round(0.125, 2) == 0.12 (a tie, to the even digit).
  auto cell = [](int wd, int h, int n, double pnl, int wins) {
    return Value({{"wd", wd}, {"h", h}, {"n", n}, {"pnl", pnl}, {"wins", wins}});
  };
  // The matcher demands exactly these four cells, so any rejected stamp that slipped through would
  // add a cell or raise a count.
  EXPECT_THAT(cells,
              ::testing::UnorderedElementsAre(cell(0, 10, 2, 6.0, 1), cell(6, 23, 2, 2.0, 2),
                                              cell(5, 0, 1, 0.12, 1), cell(1, 9, 1, 0.0, 0)));
}

}  // namespace
}  // namespace brontix
