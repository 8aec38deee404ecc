/*
 * Checks the life of exit plans and mentor alerts through the journal, reading rows back with its
 * own getters or with raw SQL. Plans are set, locked, finished and set again to show when the
 * locked amount survives. Alerts are added, listed and dismissed, and the look-back of alert_fired
 * is tested on both sides of its limit. Time comes from the fixture's clock, which starts at
 * 2024-03-04 10:00:00 and moves only when a test sets it.
 */
#include <gtest/gtest.h>

#include "journal/test_support.h"

namespace brontix {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

TEST_F(JournalTest, SetExitPlanCarriesTheLockOnlyFromAnActiveRow) {
  j->set_exit_plan(5, 100.0, 20.0, 10.0);
  auto p = j->exit_plan(5);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->to_value(), Value({{"ticket", 5},
                                  {"target_usd", 100.0},
                                  {"min_usd", 20.0},
                                  {"step_usd", 10.0},
                                  {"locked_usd", 0.0},
                                  {"created_at", "2024-03-04 10:00:00"},
                                  {"status", "active"},
                                  {"note", ""},
                                  {"on_usd", nullptr}}));
  j->update_exit_lock(5, 40.0);
  at("2024-03-04 10:30:00");
  // Replaces a plan that is still active: the lock of 40 must survive, while the omitted target
  // becomes NULL and the creation time moves on.
  j->set_exit_plan(5, std::nullopt, 25.0, std::nullopt, "auto", 30.0);
  p = j->exit_plan(5);
  EXPECT_EQ((*p)["locked_usd"], 40.0);
  EXPECT_EQ((*p)["created_at"], "2024-03-04 10:30:00");
  EXPECT_TRUE((*p)["target_usd"].is_null());
  EXPECT_EQ((*p)["on_usd"], 30.0);
  EXPECT_EQ((*p)["note"], "auto");

  j->finish_exit_plan(5, "removed", "user");
  EXPECT_FALSE(j->exit_plan(5).has_value());
  // Puts a non-zero lock on the finished row, so the check after the next set_exit_plan tells a
  // fresh 0 from a wrongly carried 45.
  j->update_exit_lock(5, 45.0);  // written whatever the status
  EXPECT_EQ(scalar("SELECT locked_usd FROM exit_plans WHERE ticket=5"), 45.0);
  j->set_exit_plan(5, 100.0, 20.0, 10.0);
  EXPECT_EQ((*j->exit_plan(5))["locked_usd"], 0.0);
}

TEST_F(JournalTest, FinishExitPlanKeepsOrSetsTheNote) {
  j->set_exit_plan(1, 50.0, 10.0, 5.0, "auto");
  // Without further arguments the status becomes "done" and the note stays.
  j->finish_exit_plan(1);
  EXPECT_EQ(j->_one("SELECT status, note FROM exit_plans")->to_value(),
            Value({{"status", "done"}, {"note", "auto"}}));
  j->finish_exit_plan(1, "removed", "user");
  EXPECT_EQ(j->_one("SELECT status, note FROM exit_plans")->to_value(),
            Value({{"status", "removed"}, {"note", "user"}}));
  // An empty note is still a given note, so it must erase "user".
  j->finish_exit_plan(1, "closed", "");
  EXPECT_EQ(scalar("SELECT note FROM exit_plans"), "");
  j->finish_exit_plan(2);  // no row: nothing happens
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM exit_plans"), 1);
}

TEST_F(JournalTest, ExitPlansAreTheActiveRowsInTicketOrder) {
  // Inserted out of order, so the expected list proves the sorting; ticket 20 is finished and must
  // be missing.
  for (std::int64_t t : {30, 10, 20, 40}) j->set_exit_plan(t, 1.0, 1.0, 1.0);
  j->finish_exit_plan(20, "closed");
  std::vector<std::int64_t> tickets;
  for (const auto& r : j->exit_plans()) tickets.push_back(r["ticket"].get<std::int64_t>());
  EXPECT_EQ(tickets, (std::vector<std::int64_t>{10, 30, 40}));
}

TEST_F(JournalTest, AddAlertWritesAsciiActionsAndIncreasingIds) {
  auto first =
      j->add_alert("take", "Uzmi profit – čuvar", 5, "XAUUSD", {"take", "ignoriši"}, "good");
  auto second = j->add_alert("daily", "Dnevni cilj");
  EXPECT_EQ(second, first + 1);
  auto row = j->_one("SELECT * FROM mentor_alerts WHERE id=?", {first});
  // A raw string, so the backslash is part of the stored text: š is escaped in the actions, while
  // the alert text below keeps its letters.
  EXPECT_EQ((*row)["actions"], R"(["take", "ignori\u0161i"])");
  EXPECT_EQ((*row)["text"], "Uzmi profit – čuvar");
  EXPECT_EQ((*row)["status"], "active");
  EXPECT_EQ((*row)["severity"], "good");
  EXPECT_EQ((*row)["ts"], "2024-03-04 10:00:00");
  // The second alert was given only a rule and a text, so these are the defaults; ticket 0 means
  // no position was named.
  row = j->_one("SELECT ticket, symbol, actions, severity, done_at FROM mentor_alerts WHERE id=?",
                {second});
  EXPECT_EQ(row->to_value(), Value({{"ticket", 0},
                                    {"symbol", ""},
                                    {"actions", "[]"},
                                    {"severity", "info"},
                                    {"done_at", nullptr}}));
}

TEST_F(JournalTest, ActiveAlertsAndDismissals) {
  std::vector<std::int64_t> ids;
  // ids[0] to ids[3] belong to ticket 7 and ids[4] to ids[7] to ticket 8.
  for (int i = 0; i < 8; ++i) ids.push_back(j->add_alert("take", "t", i < 4 ? 7 : 8));
  auto active = j->active_alerts();
  // All eight are active, but the list stops at six, newest first: ids[7] down to ids[2].
  ASSERT_EQ(active.size(), 6u);
  EXPECT_EQ(active.front()["id"], ids[7]);
  EXPECT_EQ(active.back()["id"], ids[2]);

  at("2024-03-04 11:00:00");
  j->dismiss_alert(ids[0]);
  j->dismiss_alert(ids[1], "done");
  // Finds only ids[2] and ids[3] still active for ticket 7; the two dismissed before must keep
  // their own status.
  j->dismiss_alerts_for(7);
  auto status = [&](std::int64_t id) {
    return j->_one("SELECT status, done_at FROM mentor_alerts WHERE id=?", {id})->to_value();
  };
  EXPECT_EQ(status(ids[0]), Value({{"status", "dismissed"}, {"done_at", "2024-03-04 11:00:00"}}));
  EXPECT_EQ(status(ids[1]), Value({{"status", "done"}, {"done_at", "2024-03-04 11:00:00"}}));
  EXPECT_EQ(status(ids[2])["status"], "closed");
  EXPECT_EQ(status(ids[4])["status"], "active");
  // Only the four alerts of ticket 8 remain, now below the limit of six.
  EXPECT_EQ(j->active_alerts().size(), 4u);
}

TEST_F(JournalTest, AlertFiredLooksBackWithinTheWindowWhateverTheStatus) {
  auto id = j->add_alert("take", "t", 5);
  j->add_alert("daily", "d");
  // Dismissed before the cases run, so each expected hit for "take" also shows that the status is
  // ignored.
  j->dismiss_alert(id);
  const UtcTime written = utc("2024-03-04 10:00:00");
  struct Case {
    UtcTime now;
    std::string rule;
    std::int64_t ticket;
    double hours;
    bool fired;
  };
  // Exactly 12 hours later the window's start equals the alert's time and still matches; one
  // second more does not. The same holds for half an hour. The last cases show that ticket 0 is
  // compared like any other number: it neither matches an alert of ticket 5 nor is matched by it.
  const Case cases[] = {
      {written + hours(11) + minutes(59), "take", 5, 12.0, true},
      {written + hours(12), "take", 5, 12.0, true},
      {written + hours(12) + seconds(1), "take", 5, 12.0, false},
      {written + minutes(30), "take", 5, 0.5, true},
      {written + minutes(30) + seconds(1), "take", 5, 0.5, false},
      {written + hours(1), "take", 6, 12.0, false},
      {written + hours(1), "leak", 5, 12.0, false},
      {written + hours(19), "daily", 0, 20.0, true},
      {written + hours(1), "daily", 5, 20.0, false},
      {written + hours(1), "take", 0, 24.0, false},
  };
  for (const auto& c : cases) {
    // Sets an absolute time and alert_fired writes nothing, so the cases do not depend on their
    // order.
    clock.set(c.now);
    EXPECT_EQ(j->alert_fired(c.rule, c.ticket, c.hours), c.fired)
        << c.rule << " " << c.ticket << " " << c.hours << " at " << j->_now();
  }
}

}  // namespace
}  // namespace brontix
