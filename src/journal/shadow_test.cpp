/*
 * Runs shadow trades and reviews through a real journal and reads the rows back with plain SQL.
 * The fixture's two helpers fill in fixed fields, so a test names just the desk, kind, verdict or
 * links it depends on. Stamps come from the fixture's clock, which at() moves, so they can be
 * compared as exact texts. The last two tests work out by hand which rows review_stats may count.
 */
#include <gtest/gtest.h>

#include "journal/test_support.h"

namespace brontix {
namespace {

class ShadowTest : public JournalTest {
 protected:
  // Returns the new row's id for close_shadow or a review; src_ticket and manual_pnl stay unset
  // and are stored as NULL.
  std::int64_t shadow(const std::string& desk, const std::string& kind = "ai") {
    return j->add_shadow({.desk = desk,
                          .symbol = "XAUUSD",
                          .side = "sell",
                          .volume = 0.1,
                          .entry = 2000.0,
                          .sl = 2010.0,
                          .tp = 1980.0,
                          .risk_usd = 10.0,
                          .max_hold_min = 1440,
                          .reason = "veto",
                          .kind = kind});
  }
  // review_stats follows ticket to the trades table but does not read shadow_id, so a veto without
  // a ticket adds to the vetoed count alone; its paper result comes from the shadow row.
  void review(const std::string& verdict, std::optional<std::int64_t> ticket = std::nullopt,
              std::optional<std::int64_t> shadow_id = std::nullopt) {
    j->add_review({.desk = "d1",
                   .symbol = "XAUUSD",
                   .side = "buy",
                   .verdict = verdict,
                   .reason = "r",
                   .confidence = 0.6,
                   .ticket = ticket,
                   .shadow_id = shadow_id});
  }
};

TEST_F(ShadowTest, AddShadowDefaultsAndIncreasingIds) {
  auto first = shadow("d1");
  auto second = shadow("d2", "watch");
  EXPECT_GT(second, first);
  auto row = j->_one("SELECT * FROM shadow_trades WHERE id=?", {first});
  // The schema's 16 columns plus kind, src_ticket and manual_pnl, which opening the journal adds.
  EXPECT_EQ(row->size(), 19u);
  EXPECT_EQ((*row)["kind"], "ai");
  EXPECT_TRUE((*row)["src_ticket"].is_null());
  EXPECT_TRUE((*row)["manual_pnl"].is_null());
  // The insert names no status, so this value comes from the column's default.
  EXPECT_EQ((*row)["status"], "open");
  EXPECT_EQ((*row)["opened_at"], "2024-03-04 10:00:00");
  EXPECT_EQ((*row)["max_hold_min"], 1440);
}

TEST_F(ShadowTest, OpenShadowsOfEveryDeskAndClose) {
  auto a = shadow("d1");
  auto b = shadow("d2", "manual");
  auto c = shadow("d1", "watch");
  // Moves the clock past the opening time, so that closed_at shows the moment of closing.
  at("2024-03-04 12:00:00");
  j->close_shadow(b, -3.5, 2003.5);
  j->close_shadow(999, 1.0, 1.0);  // no row: nothing happens
  auto open = j->open_shadows();
  // Only the closed row drops out: neither desk nor kind filters the list, and the ids keep their
  // order.
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open[0]["id"], a);
  EXPECT_EQ(open[1]["id"], c);
  auto closed =
      j->_one("SELECT status, closed_at, profit, exit_price FROM shadow_trades WHERE id=?", {b});
  EXPECT_EQ(closed->to_value(), Value({{"status", "closed"},
                                       {"closed_at", "2024-03-04 12:00:00"},
                                       {"profit", -3.5},
                                       {"exit_price", 2003.5}}));
}

TEST_F(ShadowTest, ReviewRowsAreStampedNow) {
  review("approve", 42);
  auto row = j->_one("SELECT * FROM reviews");
  EXPECT_EQ(row->to_value(), Value({{"id", 1},
                                    {"ts", "2024-03-04 10:00:00"},
                                    {"desk", "d1"},
                                    {"symbol", "XAUUSD"},
                                    {"side", "buy"},
                                    {"verdict", "approve"},
                                    {"confidence", 0.6},
                                    {"reason", "r"},
                                    {"ticket", 42},
                                    {"shadow_id", nullptr}}));
}

TEST_F(ShadowTest, ReviewStatsCountRefusalsOnPaperAndTradedAfterAVeto) {
  EXPECT_EQ(j->review_stats().to_value(),
            Value({{"approved", 0}, {"vetoed", 0}, {"shadow_closed", 0}, {"shadow_pnl", 0.0}}));

  review("approve", 1);
  // A reduce verdict belongs to neither total, so approved stays at 1.
  review("reduce", 2);
  // A veto kept on paper: counts once its shadow trade is closed.
  auto paper = shadow("d1");
  review("veto", std::nullopt, paper);
  j->close_shadow(paper, -4.0, 1.0);
  auto open_paper = shadow("d1");
  review("veto", std::nullopt, open_paper);
  // A shadow trade without a kind counts as "ai"; "watch" and "manual" do not count.
  auto old = shadow("d1");
  // add_shadow writes a kind with each row, so a row without one has to be made by a direct
  // update.
  j->_exec("UPDATE shadow_trades SET kind=NULL WHERE id=?", {old});
  j->close_shadow(old, 1.5, 1.0);
  j->close_shadow(shadow("d1", "watch"), 100.0, 1.0);
  j->close_shadow(shadow("d1", "manual"), 100.0, 1.0);
  // A veto that only scaled the trade down: counts once the trade is closed.
  for (std::int64_t t : {10, 11}) {
    j->add_trade({.ticket = t, .symbol = "X", .side = "buy", .reason = "r"});
    review("veto", t);
  }
  // Ticket 11 stays open, so its veto raises vetoed but adds nothing to the closed count or the
  // profit.
  j->close_trade(10, 7.0, 1.0);

  auto s = j->review_stats();
  EXPECT_EQ(s.approved, 1);
  EXPECT_EQ(s.vetoed, 4);
  EXPECT_EQ(s.shadow_closed, 3);
  // The paper veto, the row without a kind and ticket 10 give -4.0 + 1.5 + 7.0 = 4.5; either 100.0
  // leaking in would show at once.
  EXPECT_EQ(s.shadow_pnl, 4.5);
}

// Only the exact texts count: near misses on either side of "approve" and "veto", other
// verdicts, a missing verdict and a blob are in neither total.
TEST_F(ShadowTest, ReviewStatsCountOnlyExactVerdicts) {
  for (const char* v : {"approve", "approve", "veto", "", "Approve", "approv", "approve ", "reduce",
                        "Veto", "vet", "veto ", "vetoes", "zz"}) {
    review(v);
  }
  // In SQL a comparison with NULL is not true, so this row matches neither verdict.
  j->_exec("INSERT INTO reviews(verdict) VALUES(NULL)");
  // A TEXT column keeps a blob as a blob, and SQLite sorts blobs after all texts, so neither this
  // one nor the next can equal a verdict.
  j->_exec("INSERT INTO reviews(verdict) VALUES(x'00')");
  j->_exec("INSERT INTO reviews(verdict) VALUES(x'ff')");
  auto s = j->review_stats();
  EXPECT_EQ(s.approved, 2);
  EXPECT_EQ(s.vetoed, 1);
}

}  // namespace
}  // namespace brontix
