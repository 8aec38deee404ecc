/*
 * Drives the journal's agent status, event feed, decisions, cost and key-value methods against a
 * database file, then checks the stored rows with raw SQL. The fixture's clock is moved with at(),
 * so time stamps and day limits are exact; until then it reads 2024-03-04 10:00:00. Some tests
 * write rows directly, either to reach the feed's size limit quickly or to store text that set()
 * would not produce. Texts use two-byte letters where a cut by bytes and a cut by characters would
 * differ.
 */
#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include "core/errors.h"
#include "journal/test_support.h"

namespace brontix {
namespace {

std::string repeat(std::string_view unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

// Fills the feed with the events of ids 1 to n in one statement.
void seed_events(Journal& j, int n) {
  // Bypasses add_event, so nothing is trimmed and `n` may exceed the feed's limit. The first
  // SELECT yields its row before any comparison, so `n` must be at least 1. Ids start at 1 only in
  // an empty table.
  j._exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
      "INSERT INTO events(ts, agent, symbol, kind, text) SELECT '2024-03-04 09:00:00', 'a', '', "
      "'say', 'e' FROM n",
      {n});
}

// True when another connection can take the write lock at once (no transaction left open).
bool file_writable_by_others(const std::string& path) {
  // The last argument is the busy time-out: a lock held elsewhere makes the probe fail after about
  // 200 ms.
  SQLite::Database other(path, SQLite::OPEN_READWRITE, 200);
  try {
    // Needs the write lock even when the row exists, so the probe can be repeated; it leaves a
    // 'probe' entry in kv.
    other.exec("INSERT INTO kv(k, v) VALUES('probe', '1') ON CONFLICT(k) DO NOTHING");
    return true;
  } catch (const SQLite::Exception&) {
    return false;
  }
}

TEST_F(JournalTest, SetAgentCutsByCharactersAndReplacesTheOneRow) {
  j->set_agent("scout", "working", repeat("š", 700), "XAUUSD");
  at("2024-03-04 10:05:00");
  // Leaves out the symbol, which must clear the earlier XAUUSD instead of keeping it.
  j->set_agent("scout", "talking", "kratko");
  auto rows = j->_all("SELECT * FROM agent_status");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["state"], "talking");
  EXPECT_EQ(rows[0]["text"], "kratko");
  EXPECT_EQ(rows[0]["symbol"], "");
  EXPECT_EQ(rows[0]["ts"], "2024-03-04 10:05:00");

  // Each letter takes two bytes, so a cut at 600 bytes would leave only 300 of them.
  j->set_agent("bull", "working", repeat("š", 700));
  EXPECT_EQ(scalar("SELECT text FROM agent_status WHERE agent='bull'"), repeat("š", 600));
}

TEST_F(JournalTest, IdleAllChangesOnlyTheState) {
  j->idle_all();  // no rows: nothing to do
  j->set_agent("a", "working", "t1", "S");
  j->set_agent("b", "talking", "t2");
  at("2024-03-04 11:00:00");
  j->idle_all();
  auto rows = j->_all("SELECT state, text, symbol, ts FROM agent_status ORDER BY agent");
  ASSERT_EQ(rows.size(), 2u);
  // The time stamp is still 10:00:00 although the clock stood at 11:00:00 when idle_all ran.
  EXPECT_EQ(
      rows[0].to_value(),
      Value({{"state", "idle"}, {"text", "t1"}, {"symbol", "S"}, {"ts", "2024-03-04 10:00:00"}}));
  EXPECT_EQ(rows[1]["state"], "idle");
}

TEST_F(JournalTest, AddEventCutsTextAndStoresEmptySymbol) {
  j->add_event("system", "say", repeat("č", 900));
  auto row = j->_one("SELECT * FROM events");
  EXPECT_EQ((*row)["text"], repeat("č", 800));  // 800 characters, 1600 bytes
  EXPECT_EQ((*row)["symbol"], "");
  EXPECT_EQ((*row)["ts"], "2024-03-04 10:00:00");
  EXPECT_EQ((*row)["agent"], "system");
  EXPECT_EQ((*row)["kind"], "say");
}

TEST_F(JournalTest, AddEventKeepsTheNewestIdAndTheThreeThousandBelowIt) {
  // The next event gets id 3001 and the trim bound becomes 1, so nothing is deleted yet.
  seed_events(*j, 3000);
  j->add_event("a", "say", "e");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM events"), 3001);
  // Id 3002 moves the bound to 2, and id 1 is the first to go.
  j->add_event("a", "say", "e");
  EXPECT_EQ(scalar("SELECT MIN(id) FROM events"), 2);
  EXPECT_EQ(scalar("SELECT MAX(id) FROM events"), 3002);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM events"), 3001);
}

TEST_F(JournalTest, FailedAddEventIsRolledBackAndLeavesNoTransactionOpen) {
  // One row more than in the test above, so the next insert has id 3002 and its trim really
  // deletes a row; otherwise the trigger would not fire.
  seed_events(*j, 3001);
  // Makes the trim fail after the insert has succeeded, the point where a half-finished
  // transaction could remain.
  j->_exec("CREATE TRIGGER no_trim BEFORE DELETE ON events BEGIN SELECT RAISE(ABORT, 'no'); END");
  EXPECT_THROW(j->add_event("a", "say", "lost"), SQLite::Exception);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM events WHERE text='lost'"), 0);
  // A transaction left open would still hold the write lock and the probe would time out.
  EXPECT_TRUE(file_writable_by_others(file()));
  j->_exec("DROP TRIGGER no_trim");
  j->add_event("a", "say", "kept");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM events WHERE text='kept'"), 1);
}

TEST_F(JournalTest, LogDecisionStoresJsonAndNullForMissingRoles) {
  // Covers the kinds of role: present (analyst, trader), null (bear), absent (bull) and unknown
  // (extra). Only the present ones may be stored as JSON.
  Value stages = {{"analyst", {{"bias", "kupovina"}, {"score", 0.5}}},
                  {"trader", {{"action", "buy"}}},
                  {"bear", nullptr},
                  {"extra", "ignored"}};
  j->log_decision("XAUUSD", Value::array({"ema_cross: Čačak"}), stages, "ok", "buy 0.1");
  auto row = j->_one("SELECT * FROM decisions");
  EXPECT_EQ((*row)["triggers"], "[\"ema_cross: Čačak\"]");
  EXPECT_EQ((*row)["analyst"], R"({"bias": "kupovina", "score": 0.5})");
  EXPECT_EQ((*row)["trader"], R"({"action": "buy"})");
  EXPECT_TRUE((*row)["bull"].is_null());
  EXPECT_TRUE((*row)["bear"].is_null());
  EXPECT_EQ((*row)["risk_verdict"], "ok");
  EXPECT_EQ((*row)["final_action"], "buy 0.1");
  EXPECT_EQ((*row)["ts"], "2024-03-04 10:00:00");
  // Text is neither a mapping nor null, so it is rejected before anything is written.
  EXPECT_THROW(j->log_decision("X", Value::array(), "text", "", ""), TypeError);

  // An absent trigger list is NULL, not the text "null".
  j->log_decision("EURUSD", nullptr, nullptr, "", "");
  EXPECT_TRUE(scalar("SELECT triggers FROM decisions WHERE symbol='EURUSD'").is_null());
}

TEST_F(JournalTest, BrokenKeyValueEntryErrorNeverQuotesIt) {
  // Inserted directly because set() stores only complete JSON; this text lacks its closing brace.
  j->_exec("INSERT INTO kv(k, v) VALUES('phone_url', ?)", {R"({"url": "https://AAHsecret)"});
  // Caught by hand instead of with EXPECT_THROW, because the message itself must be examined.
  try {
    j->get("phone_url");
    ADD_FAILURE() << "expected ValueError";
  } catch (const ValueError& e) {
    // Searches for a fragment of the stored value, so an error that quotes only part of it fails
    // too.
    EXPECT_EQ(std::string(e.what()).find("AAH"), std::string::npos) << e.what();
  }
}

TEST_F(JournalTest, ApiCostsCountOnlyTheJournalDay) {
  EXPECT_EQ(j->api_spent_today(), 0.0);
  // The last second of the previous day: this 0.25 must not count one second later.
  at("2024-03-03 23:59:59");
  j->add_api_cost("analyst", 0.25);
  at("2024-03-04 00:00:00");
  EXPECT_EQ(j->api_spent_today(), 0.0);
  j->add_api_cost("trader", 0.5);
  j->add_api_cost("bull", 0.125);
  // 0.5 + 0.125; these amounts are exact in binary, so comparing with == holds.
  EXPECT_EQ(j->api_spent_today(), 0.625);
  auto row = j->_one("SELECT ts, day, agent, usd FROM api_costs WHERE agent='trader'");
  EXPECT_EQ(row->to_value(), Value({{"ts", "2024-03-04 00:00:00"},
                                    {"day", "2024-03-04"},
                                    {"agent", "trader"},
                                    {"usd", 0.5}}));
}

TEST_F(JournalTest, KeyValueEntriesRoundTrip) {
  EXPECT_TRUE(j->get("news").is_null());
  EXPECT_EQ(j->get("news", 5), 5);
  // A stored null is an entry of its own and wins over the default.
  j->set("none", nullptr);
  EXPECT_TRUE(j->get("none", "default").is_null());

  Value snapshot = {{"sym", "Čelik"}, {"n", 1}, {"x", 2.0}, {"list", {1, "a"}}};
  j->set("snapshot", snapshot);
  // The float keeps its ".0", so 2.0 does not come back as an integer, and the letter Č is stored
  // unescaped.
  EXPECT_EQ(scalar("SELECT v FROM kv WHERE k='snapshot'"),
            R"({"sym": "Čelik", "n": 1, "x": 2.0, "list": [1, "a"]})");
  j->set("snapshot", "zamena");
  EXPECT_EQ(j->get("snapshot"), "zamena");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM kv WHERE k='snapshot'"), 1);
  // A stored text that is not JSON is an error, not the default.
  j->_exec("INSERT INTO kv(k, v) VALUES('bad', '{')");
  EXPECT_THROW(j->get("bad", 1), ValueError);
}

}  // namespace
}  // namespace brontix
