// The paper-trading panel.
#include <gmock/gmock.h>

#include "dashboard/state.h"
#include "dashboard/test_support.h"

namespace brontix {
namespace {

// Checks build_sol against a temporary journal file: what it returns when the panel is off or its
// tables are absent, and the figures and lists it derives from seeded rows. The fixture's journal
// does the writing, and panel() then reads the same file through a second, read-only connection. A
// test that needs the two sol tables calls tables() before it inserts into them. Text in JSON form
// serves both as configuration and as expected result.
Value J(const char* text) { return py::loads(text); }

class Sol : public ::testing::Test {
 protected:
  Sol() : journal(path()) {}
  std::string path() const { return (dir / "data/journal.db").string(); }
  // A null argument leaves the base configuration as it is, so the same helper also covers a
  // configuration to which the test added no solana section.
  Value panel(const Value& solana) {
    Value cfg = testing::base_config();
    if (!solana.is_null()) cfg["solana"] = solana;
    ReadOnlyJournal db(path());
    return build_sol(db, cfg);
  }
  void tables() {
    journal._exec("CREATE TABLE sol_cash (team TEXT, cash REAL, start REAL)");
    journal._exec(
        "CREATE TABLE sol_trades (id INTEGER PRIMARY KEY, team TEXT, mint TEXT, symbol TEXT, "
        "size_usd REAL, last_value REAL, last_pct REAL, peak_pct REAL, opened_at TEXT, url TEXT, "
        "reason_in TEXT, realized REAL, partial_done INTEGER, score REAL, status TEXT, pnl REAL, "
        "pnl_pct REAL, closed_at TEXT, reason_out TEXT)");
  }
  // Leaves out size, value and opening time, so those columns are NULL in the closed rows.
  void closed(const char* team, double pnl, double pct, const std::string& closed_at) {
    journal._exec(
        "INSERT INTO sol_trades(team,symbol,status,pnl,pnl_pct,closed_at) "
        "VALUES(?,'BONK','closed',?,?,?)",
        {team, pnl, pct, closed_at});
  }
  // The directory is declared before the journal because members are built in this order and the
  // journal's constructor calls path(), which reads dir.
  testing::TempDir dir;
  Journal journal;
};

TEST_F(Sol, OffMissingOrWithoutTables) {
  EXPECT_EQ(panel(nullptr), nullptr);
  EXPECT_EQ(panel(J(R"({"enabled": false})")), nullptr);
  EXPECT_EQ(panel(J(R"({})")), nullptr);
  EXPECT_EQ(panel(J(R"({"enabled": true})")),
            J(R"({"enabled": true, "teams": {}, "positions": [], "trades": [], "scanner": [],
                  "events": []})"));
}

TEST_F(Sol, TeamFiguresListsAndFeeds) {
  tables();
  const std::string now =
      py::strftime(std::chrono::floor<std::chrono::seconds>(SystemClock::instance().utc_now()),
                   "%Y-%m-%d %H:%M:%S");
  journal._exec(
      "INSERT INTO sol_cash VALUES('sol_trend', 800.0, 1000.0), "
      "('sol_snipe', 500.0, 500.0), ('sol_migr', 100.0, 100.0)");
  journal._exec(
      "INSERT INTO sol_trades(team,symbol,size_usd,last_value,opened_at,status,"
      "realized,partial_done) VALUES('sol_trend','WIF',100,150.0,'2026-01-02','open',"
      "NULL,NULL)");
  // For sol_trend the profit factor is 10 / 5 = 2.0, the zero trade adding to neither side, and
  // only the row stamped now counts for today.
  closed("sol_trend", 10.0, 12.0, now);
  closed("sol_trend", 0.0, 0.0, "2020-01-01 10:00:00");
  closed("sol_trend", -5.0, -8.0, "2020-01-02 10:00:00");
  closed("sol_snipe", 4.0, 30.0, "2020-01-02 10:00:00");
  // Starting at 10 keeps the seconds two digits wide, 10 to 54, so the stamps sort correctly as
  // text. With the four rows above there are 49 closed trades, more than the 40 the list may hold.
  for (int i = 0; i < 45; ++i)
    closed("sol_migr", 1.0, 1.0, "2019-01-01 00:00:" + std::to_string(10 + i));
  // The two scan events go to the scanner list whichever agent sent them, the sol_trend purchase
  // goes to the events, and the purchase by trend appears in neither.
  journal.add_event("scout", "scan_ok", "a");
  journal.add_event("sol_snipe", "scan_no", "b");
  journal.add_event("sol_trend", "buy", "c");
  journal.add_event("trend", "buy", "d");

  Value p = panel(J(R"({"enabled": true, "virtual_balance_usd": 1600})"));
  EXPECT_EQ(p["mode"], "paper");
  EXPECT_EQ(p["balance"], 1600);
  // Equity is 800 cash plus the open position's last value of 150, and pnl is that 950 less the
  // 1000 start. The open row is not among the 3 trades.
  EXPECT_EQ(p["teams"]["sol_trend"],
            J(R"({"cash": 800.0, "start": 1000.0, "equity": 950.0, "open": 1, "trades": 3,
                  "pnl": -50.0, "wins": 1, "pf": 2.0, "best": 12.0, "today": 10.0})"));
  EXPECT_EQ(p["teams"]["sol_snipe"]["pf"], nullptr);  // only wins
  EXPECT_EQ(p["teams"]["sol_snipe"]["today"], 0);
  EXPECT_EQ(p["teams"]["sol_migr"]["trades"], 45);
  EXPECT_EQ(p["trades"].size(), 40u);
  EXPECT_EQ(p["trades"][0]["closed_at"], now);
  ASSERT_EQ(p["positions"].size(), 1u);
  EXPECT_EQ(p["positions"][0]["realized"], 0);
  EXPECT_EQ(p["positions"][0]["partial_done"], 0);
  EXPECT_EQ(p["scanner"].size(), 2u);
  ASSERT_EQ(p["events"].size(), 1u);
  EXPECT_EQ(p["events"][0]["text"], "c");
  EXPECT_EQ(p["events"][0].size(), 6u);
}

TEST_F(Sol, ATeamWithoutTrades) {
  tables();
  journal._exec("INSERT INTO sol_cash VALUES('sol_trend', 90.0, 100.0)");
  // With nothing open, equity equals cash, so pnl is 90 - 100 = -10.
  EXPECT_EQ(panel(J(R"({"enabled": true, "mode": "live"})"))["teams"]["sol_trend"],
            J(R"({"cash": 90.0, "start": 100.0, "equity": 90.0, "open": 0, "trades": 0,
                  "pnl": -10.0, "wins": 0, "pf": null, "best": 0, "today": 0})"));
}

}  // namespace
}  // namespace brontix
