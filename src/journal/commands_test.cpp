/*
 * Follows command rows through the journal, from queuing over taking to finishing, and checks the
 * waiting time computed from them. The fixture's clock stands at 2024-03-04 10:00:00 until at()
 * moves it, which is why exact time stamps can be expected. Rows are read back with plain SQL, so
 * the tests also pin down the column names and the stored defaults.
 */
#include <gtest/gtest.h>

#include "journal/test_support.h"

namespace brontix {
namespace {

TEST_F(JournalTest, AddCommandDefaultsAndPayload) {
  std::int64_t first = j->add_command("closeall");
  auto row = j->_one("SELECT * FROM commands WHERE id=?", {first});
  // The whole row is compared, so a new column or a changed default in the table shows up here.
  // Ticket 0 and fraction 1.0 come from the default arguments of add_command.
  EXPECT_EQ(row->to_value(), Value({{"id", first},
                                    {"ts", "2024-03-04 10:00:00"},
                                    {"kind", "closeall"},
                                    {"ticket", 0},
                                    {"fraction", 1.0},
                                    {"status", "pending"},
                                    {"result", nullptr},
                                    {"done_at", nullptr},
                                    {"taken", nullptr},
                                    {"origin", nullptr},
                                    {"sent_at", nullptr}}));
  std::int64_t second = j->add_command("close", 42, 0.5, R"({"usd": 5})");
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(scalar("SELECT result FROM commands WHERE id=?", {second}), R"({"usd": 5})");
}

// A command from the chat keeps where it came from and when the user sent it; its wait counts
// from then.
TEST_F(JournalTest, ACommandFromTheChatKeepsItsOriginAndItsWaitCountsFromItsSending) {
  const auto id =
      j->add_command("close", 42, 1.0, std::nullopt, {"telegram", "2024-03-04 09:58:20"});
  const auto row = *j->_one("SELECT * FROM commands WHERE id=?", {id});
  EXPECT_EQ(row["origin"], "telegram");
  EXPECT_EQ(row["sent_at"], "2024-03-04 09:58:20");
  // From 09:58:20 to 10:00:00 is 100 s; counted from ts, the wait would be 0.
  EXPECT_EQ(j->command_wait(row), std::chrono::seconds(100));
}

TEST_F(JournalTest, PendingCommandsOldestFirstAndFinishOverwritesThePayload) {
  EXPECT_TRUE(j->pending_commands().empty());
  auto a = j->add_command("close", 1);
  auto b = j->add_command("settings", 0, 1.0, R"({"telegram_token": "123:secret"})");
  auto c = j->add_command("pause");
  at("2024-03-04 10:00:07");
  j->finish_command(b, "done", std::string(350, 'x'));
  auto pending = j->pending_commands();
  // Finishing the middle command leaves the first and third, still in the order they were queued.
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0]["id"], a);
  EXPECT_EQ(pending[1]["id"], c);
  EXPECT_EQ(pending[1]["kind"], "pause");

  auto done = j->_one("SELECT status, result, done_at FROM commands WHERE id=?", {b});
  EXPECT_EQ((*done)["status"], "done");
  EXPECT_EQ((*done)["result"], std::string(300, 'x'));  // the token is gone with the payload
  EXPECT_EQ((*done)["done_at"], "2024-03-04 10:00:07");

  j->finish_command(c, "error", "Nepoznata komanda – ćao");
  EXPECT_EQ(scalar("SELECT result FROM commands WHERE id=?", {c}), "Nepoznata komanda – ćao");
  j->finish_command(999, "done", "none");  // no such row: nothing happens
  // Finished commands stay in the table, and the unknown id 999 has not created a row.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM commands"), 3);
}

TEST_F(JournalTest, TakingMarksTheRowAndLeavesItPending) {
  const auto id = j->add_command("close", 7, 0.5);
  j->take_command(id, R"({"at": "2024-03-04 10:00:00"})");
  // The second note replaces the first completely; notes are not merged.
  j->take_command(id, R"({"at": "2024-03-04 10:00:01", "volume": 0.02})");
  const auto pending = j->pending_commands();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0]["taken"], R"({"at": "2024-03-04 10:00:01", "volume": 0.02})");
  EXPECT_TRUE(pending[0]["result"].is_null());
  j->finish_command(id, "done", "ok");
  EXPECT_TRUE(j->pending_commands().empty());
}

TEST_F(JournalTest, CommandWaitCountsFromTheQueuingTimeByTheJournalClock) {
  const auto id = j->add_command("closeall");
  at("2024-03-04 10:01:05");
  auto row = [&] { return *j->_one("SELECT * FROM commands WHERE id=?", {id}); };
  EXPECT_EQ(j->command_wait(row()), std::chrono::seconds(65));
  at("2024-03-04 09:59:00");
  // The clock now stands a minute before the queuing time, and the wait comes out negative instead
  // of being cut to zero.
  EXPECT_EQ(j->command_wait(row()), std::chrono::seconds(-60));
  // These are strings, but not in the "%Y-%m-%d %H:%M:%S" form; even the T between date and time
  // is enough for strptime to refuse, and command_wait turns that error into no value.
  for (const char* ts : {"gestern", "2024-03-04T10:00:00", ""}) {
    j->_exec("UPDATE commands SET ts=? WHERE id=?", {std::string(ts), id});
    EXPECT_EQ(j->command_wait(row()), std::nullopt) << ts;
  }
  // NULL takes the other way out: it isn't a string, so parsing is never tried.
  j->_exec("UPDATE commands SET ts=NULL WHERE id=?", {id});
  EXPECT_EQ(j->command_wait(row()), std::nullopt);
}

}  // namespace
}  // namespace brontix
