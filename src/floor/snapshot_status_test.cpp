// The snapshot loop's pass and the status text.
#include "config/testing_log.h"
#include "floor/test_support.h"
#include "risk/guardian.h"

namespace brontix::floortest {
namespace {

using ::testing::ElementsAre;

// The desk of a position comes from the magic map that snapshot_pass builds out of the desk
// config. Magic 999 is not expected in the result, so two opened positions leave one in the
// snapshot.
TEST_F(FloorTest, SnapshotIsStoredWithEquitySamplesEvery300Seconds) {
  floor().startup_checks();
  const auto own = open(kAlfa);
  open(999);  // another program's position
  // The pass takes this mark by reference and moves it forward itself. Starting at 0.0 makes the
  // first pass take a sample, because the wall clock is far more than 300 s past zero.
  double last = 0.0;
  floor().snapshot_pass(last);
  const auto snap = floor().last_snap();
  ASSERT_FALSE(snap->empty());
  ASSERT_EQ(snap->positions.size(), 1u);
  EXPECT_EQ(snap->positions[0].ticket, own.ticket);
  EXPECT_EQ(snap->positions[0].desk, "alfa");
  EXPECT_EQ(snap->positions[0].symbol, "XAUUSD");
  EXPECT_EQ(py::dumps(j->get("snapshot")), py::dumps(snap->to_value()));
  auto samples = [&] { return py::to_int(j->_one("SELECT COUNT(*) FROM equity_history")->at(0)); };
  EXPECT_EQ(samples(), 1);
  // 299 s after the first sample the pass still skips it. The next second makes the gap exactly
  // 300, which counts because the comparison is >=.
  clock.advance(299s);
  floor().snapshot_pass(last);
  EXPECT_EQ(samples(), 1);
  clock.advance(1s);
  floor().snapshot_pass(last);
  EXPECT_EQ(samples(), 2);
}

// snapshot_pass takes the top-level symbols first and then appends each desk symbol not yet
// listed, and the prices must keep that order.
TEST_F(FloorTest, SnapshotPricesTheBaseListInOrder) {
  floor().startup_checks();
  mt->resolve_symbol("GBPUSD");
  double last = 0.0;
  floor().snapshot_pass(last);
  std::vector<std::string> bases;
  for (const auto& [base, price] : floor().last_snap()->prices) bases.push_back(base);
  EXPECT_THAT(bases, ElementsAre("XAUUSD", "EURUSD", "GBPUSD"));
}

TEST_F(FloorTest, NoAccountLeavesTheLastSnapshotInPlace) {
  floor().startup_checks();
  double last = 0.0;
  floor().snapshot_pass(last);
  const std::string stored = py::dumps(j->get("snapshot"));
  sim->set_faults(SimFaults{.no_account = true});
  // 400 s is past the sampling interval, so a sample would be due. The count stays at 1 because an
  // empty snapshot ends the pass before anything is stored.
  clock.advance(400s);
  floor().snapshot_pass(last);
  EXPECT_EQ(py::dumps(j->get("snapshot")), stored);
  EXPECT_EQ(py::to_int(j->_one("SELECT COUNT(*) FROM equity_history")->at(0)), 1);
}

TEST_F(FloorTest, AJournalThatCannotBeWrittenIsLoggedOncePerRunWithItsRepeats) {
  floor().startup_checks();
  double last = 0.0;
  floor().snapshot_pass(last);
  testing::LogCapture log;
  auto journal_lines = [&] {
    std::vector<std::string> out;
    for (const auto& l : log.lines()) {
      if (l.find("snapshot nije upisan") != std::string::npos) out.push_back(l);
    }
    return out;
  };
  // The trigger fires on UPDATE only, so the good pass above has to create the row first.
  j->_exec(
      "CREATE TRIGGER locked BEFORE UPDATE ON kv WHEN NEW.k = 'snapshot' "
      "BEGIN SELECT RAISE(ABORT, 'database is locked'); END");
  // The first failure is written at once, and the other two are only counted.
  for (int i = 0; i < 3; ++i) {
    clock.advance(1s);
    floor().snapshot_pass(last);
  }
  EXPECT_THAT(journal_lines(),
              ElementsAre("bot|warning|snapshot nije upisan u dnevnik: database is locked"));
  j->_exec("DROP TRIGGER locked");
  clock.advance(1s);
  // The first good pass closes the run and writes the line again with its 2 repeats. The second
  // finds no open run and adds nothing.
  floor().snapshot_pass(last);
  floor().snapshot_pass(last);
  EXPECT_THAT(journal_lines(),
              ElementsAre("bot|warning|snapshot nije upisan u dnevnik: database is locked",
                          "bot|warning|snapshot nije upisan u dnevnik: database is locked "
                          "(ponovljeno još 2×)"));
  EXPECT_EQ(py::dumps(j->get("snapshot")), py::dumps(floor().last_snap()->to_value()));
}

TEST_F(FloorTest, StatusTextListsOwnPositionsByBaseSymbol) {
  floor().startup_checks();
  EXPECT_EQ(floor().status_text(),
            "📊 Balans 10000.00 | Kapital 10000.00 | Danas +0.00$\n"
            "▶️ radi | rizik 1.0% | pozicija: 0\n"
            "  nema otvorenih pozicija");
  // The first status_text call above fixed the day's starting equity at 10000.00, so the later
  // text shows today's result against that figure.
  const auto p = open(kAlfa, "XAUUSD", 0.1);
  open(999);
  const auto live = *mt->position_by_ticket(p.ticket, floor().magics());
  const auto acct = *mt->account();
  config([](Value& v) {
    v["runtime"]["paused"] = true;
    v["risk"]["risk_per_trade_pct"] = 2;
  });
  EXPECT_EQ(floor().status_text(),
            "📊 Balans " + py::fixed(acct.balance, 2) + " | Kapital " + py::fixed(acct.equity, 2) +
                " | Danas " + py::signed_fixed(acct.equity - 10000.0, 2) + "$\n" +
                "⏸ PAUZA | rizik 2% | pozicija: 1\n" + "  KUPI XAUUSD 0.1 lot  " +
                py::signed_fixed(live.profit + live.swap.value_or(0.0), 2) + "$  #" +
                std::to_string(p.ticket));
}

// status_text returns before it asks the journal for the day's starting equity, so no day_state
// row may appear.
TEST_F(FloorTest, StatusTextWithoutTerminalTouchesNoDayStart) {
  sim->set_faults(SimFaults{.no_account = true});
  EXPECT_EQ(floor().status_text(), "MT5 nije povezan.");
  EXPECT_FALSE(j->_one("SELECT 1 FROM day_state"));
}

}  // namespace
}  // namespace brontix::floortest
