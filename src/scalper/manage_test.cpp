// The scalper's position management against the simulated terminal.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "scalper/scalper_test_support.h"

namespace brontix {
namespace {

using namespace std::chrono_literals;
using scalpertest::World;
using simtest::utc;

// Builds one entry of a position's history. A booked result adds up all the deals that share the
// position number.
TerminalDeal deal(std::int64_t position, int entry, double profit, double price = 0.0,
                  double commission = 0.0) {
  TerminalDeal d;
  d.position_id = position;
  d.entry = entry;
  d.profit = profit;
  d.price = price;
  d.commission = commission;
  return d;
}

// Writes only the journal row and opens nothing in the terminal, so on its own it stands for a
// trade whose position has gone. The stop matters to the trailing tests, where its distance from
// the entry sets the size of one R.
void book(World& w, std::int64_t ticket, const std::string& side, double volume,
          const std::string& symbol = "XAUUSD", double sl = 0.0) {
  TradeFields f;
  f.ticket = ticket;
  f.symbol = symbol;
  f.side = side;
  f.volume = volume;
  f.sl = sl;
  f.desk = "brzi";
  w.journal.add_trade(f);
}

TEST(ScalperManage, BooksClosedTradesFromTheDealHistory) {
  World w;
  book(w, 9001, "buy", 0.05);
  book(w, 9002, "sell", 0.1, "EURUSD");
  book(w, 9003, "buy", 1.0);
  book(w, 9004, "sell", 0.02);
  // The net result is 3.9 - 0.35 - 0.35 = 3.20, so the commission of the entry deal counts too.
  // The exit price is that of the closing deal.
  w.term->set_deals(9001, {deal(9001, mt5::DEAL_ENTRY_IN, 0.0, 2350, -0.35),
                           deal(9001, mt5::DEAL_ENTRY_OUT, 3.9, 2351.5, -0.35)});
  // A result of exactly zero is booked as a win.
  w.term->set_deals(9002, {deal(9002, mt5::DEAL_ENTRY_OUT, 0.0, 1.0851)});
  // Closing against an opposite position also counts as an exit. The sign is judged before
  // rounding, so -0.004 is a loss although it prints as -0.00.
  w.term->set_deals(9003, {deal(9003, mt5::DEAL_ENTRY_OUT_BY, -0.004, 2349)});
  w.term->set_deals(9004, {deal(9004, mt5::DEAL_ENTRY_IN, 0.0, 2350)});  // no exit yet

  w.desk->manage(w.clock.utc_now());
  const auto r1 = *w.journal.trade(9001);
  EXPECT_EQ(r1["status"], "closed");
  EXPECT_DOUBLE_EQ(r1["profit"].get<double>(), 3.2);
  EXPECT_EQ(r1["exit_price"], 2351.5);
  EXPECT_EQ(w.events(),
            (std::vector<std::string>{"close_win|XAUUSD|Zatvoren KUPI XAUUSD 0.05 lot: +3.20",
                                      "close_win|EURUSD|Zatvoren PRODAJ EURUSD 0.1 lot: +0.00",
                                      "close_loss|XAUUSD|Zatvoren KUPI XAUUSD 1.0 lot: -0.00"}));
  EXPECT_EQ(w.sent(),
            (std::vector<std::string>{"\u2705 Brzi: Zatvoren KUPI XAUUSD 0.05 lot: +3.20",
                                      "\u2705 Brzi: Zatvoren PRODAJ EURUSD 0.1 lot: +0.00",
                                      "\u274C Brzi: Zatvoren KUPI XAUUSD 1.0 lot: -0.00"}));
  // Only 9004 remains open, because it has no exit deal yet.
  EXPECT_EQ(w.journal.open_trades("brzi").size(), 1u);

  // Booked once; the row without an exit deal is looked up again until it has one.
  w.term->set_deals(9004, {deal(9004, mt5::DEAL_ENTRY_IN, 0.0, 2350),
                           deal(9004, mt5::DEAL_ENTRY_OUT, -7.5, 2351)});
  w.desk->manage(w.clock.utc_now());
  // One event has been added to the first three, so the trades already booked were not announced
  // again.
  EXPECT_EQ(w.events().size(), 4u);
  EXPECT_EQ(w.events().back(), "close_loss|XAUUSD|Zatvoren PRODAJ XAUUSD 0.02 lot: -7.50");
  EXPECT_TRUE(w.journal.open_trades("brzi").empty());
}

class ScalperExits : public ::testing::Test {
 protected:
  // Opens a desk position on XAUUSD and books its trade row now.
  TerminalPosition open(bool with_row = true) {
    const auto r = w.mt->open_market(w.broker(), "buy", 0.01, 0, 0, "brx-brzi");
    EXPECT_TRUE(r.ok);
    // The holding time is counted from this row and not from the position, so the row must be
    // written before the clock moves.
    if (with_row) book(w, *r.ticket, "buy", 0.01);
    return *w.mt->position_by_ticket(*r.ticket);
  }
  bool is_open(const TerminalPosition& p) { return w.mt->position_by_ticket(p.ticket).has_value(); }
  static constexpr const char* kTimeUp =
      "talking|XAUUSD|XAUUSD: vreme isteklo – zatvaram poziciju.";

  World w;
};

TEST_F(ScalperExits, HoldingTimeClosesThenTheNextPassBooks) {
  const auto p = open();
  w.clock.advance(29min);
  w.desk->manage(w.clock.utc_now());
  EXPECT_TRUE(is_open(p));
  EXPECT_EQ(w.agent_row(), "");

  w.clock.advance(1min);  // exactly max_hold_min
  // The pass only closes the position here. Its list of open tickets was taken before the close,
  // so the trade is not booked until the next pass and no message is sent yet.
  w.desk->manage(w.clock.utc_now());
  EXPECT_FALSE(is_open(p));
  EXPECT_EQ(w.agent_row(), kTimeUp);
  EXPECT_TRUE(w.sent().empty());

  w.desk->manage(w.clock.utc_now());
  const auto res = *w.mt->closed_result(p.ticket);
  ASSERT_EQ(w.sent().size(), 1u);
  // The result depends on the simulated prices, so the sign and the amount are taken from the
  // terminal instead of being written out.
  EXPECT_EQ(w.sent()[0],
            std::string(res.net >= 0 ? "\u2705" : "\u274C") +
                " Brzi: Zatvoren KUPI XAUUSD 0.01 lot: " + py::signed_fixed(res.net, 2));
  EXPECT_EQ(w.journal.trade(p.ticket)->at("status"), "closed");
}

TEST_F(ScalperExits, RefusedCloseIsTriedAgain) {
  const auto p = open();
  w.clock.advance(31min);
  auto f = w.term->sim->faults();
  f.refuse_orders = true;
  w.term->sim->set_faults(f);
  // A failed close writes no status and stores nothing. The time limit still holds on the next
  // pass, and that alone brings the second attempt.
  w.desk->manage(w.clock.utc_now());
  EXPECT_TRUE(is_open(p));
  EXPECT_EQ(w.agent_row(), "");
  f.refuse_orders = false;
  w.term->sim->set_faults(f);
  w.desk->manage(w.clock.utc_now());
  EXPECT_FALSE(is_open(p));
}

// A position without a row may not belong to the desk, so it is skipped before any setting is
// read.
TEST_F(ScalperExits, PositionWithoutATradesRowIsLeftAlone) {
  const auto p = open(false);
  w.clock.advance(2h);
  w.erase("max_hold_min");  // not even read
  w.desk->manage(w.clock.utc_now());
  EXPECT_TRUE(is_open(p));
  // With a row, the missing key fails the pass.
  book(w, p.ticket, "buy", 0.01);
  // The holding limit is read before it is compared, so the missing key throws even for a row
  // booked a moment ago.
  EXPECT_THROW(w.desk->manage(w.clock.utc_now()), KeyError);
}

// 19 December 2025 is a Friday, and the cut-off applies from 20:00 UTC.
TEST_F(ScalperExits, FridayCutOff) {
  w.clock.set(utc(2025, 12, 19, 18, 45));
  const auto p = open();
  w.clock.set(utc(2025, 12, 19, 19, 0));  // one hour before: only the holding time
  w.desk->manage(w.clock.utc_now());
  EXPECT_TRUE(is_open(p));
  w.clock.set(utc(2025, 12, 19, 20, 0));
  // By 20:00 the position has been held for 75 minutes. The long limit rules out the holding time
  // as the cause of the close.
  w.set("max_hold_min", 100000);
  w.desk->manage(w.clock.utc_now());
  EXPECT_FALSE(is_open(p));
  EXPECT_EQ(w.agent_row(), kTimeUp);
}

// A position whose price has moved at least `distance` in its favour (buy and sell opened, the
// loser closed).
TerminalPosition winner(World& w, double distance, double& move, bool& buy) {
  const std::string s = w.broker();
  const auto b = w.mt->open_market(s, "buy", 0.1, 0, 0, "brx-brzi");
  const auto se = w.mt->open_market(s, "sell", 0.1, 0, 0, "brx-brzi");
  // Searches at most three days of minutes, so a quiet price series fails the test instead of
  // running without end.
  for (int i = 0; i < 3 * 24 * 60; ++i) {
    w.clock.advance(1min);
    const auto t = w.mt->tick(s);
    if (!t) continue;
    // Each side is measured at the price it would close at: the bid for the buy and the ask for
    // the sell.
    const double up = t->bid - *b.price, down = *se.price - t->ask;
    if (up >= distance || down >= distance) {
      buy = up >= distance;
      move = buy ? up : down;
      // Only the winner may remain open, so that the test manages a single position.
      EXPECT_TRUE(w.mt->close_position(*w.mt->position_by_ticket(buy ? *se.ticket : *b.ticket)));
      return *w.mt->position_by_ticket(buy ? *b.ticket : *se.ticket);
    }
  }
  ADD_FAILURE() << "no winner";
  return {};
}

TEST(ScalperTrail, LockIsSaidAndSentWithTheLockSign) {
  World w;
  // Finding a winner can take up to three days, and the normal holding limit would close the
  // position before it could be trailed.
  w.set("max_hold_min", 1000000);
  double move = 0;
  bool buy = true;
  const auto p = winner(w, 3.0, move, buy);
  // A move of 3.0 gives R = 2.5. With the booked stop 2.5 on the losing side of the entry, the
  // gain is 3.0 / 2.5 = 1.2 R.
  const double r = move / 1.2;  // the gain is 1.2 R: half an R locked by the default steps
  book(w, p.ticket, buy ? "buy" : "sell", 0.1, "XAUUSD", buy ? p.price_open - r : p.price_open + r);
  w.desk->manage(w.clock.utc_now());

  const auto ev = w.events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].rfind("breakeven|XAUUSD|XAUUSD: zaključan profit od ~$", 0), 0u) << ev[0];
  ASSERT_EQ(w.sent().size(), 1u);
  EXPECT_EQ(w.sent()[0],
            "\U0001F512 Brzi: " + ev[0].substr(std::string("breakeven|XAUUSD|").size()));
  // The position was opened without a stop, so a value other than zero shows that the lock reached
  // the terminal and was not merely announced.
  EXPECT_NE(w.mt->position_by_ticket(p.ticket)->sl, 0.0);
}

TEST(ScalperTrail, OwnSettingsBeforeTheRiskSectionsBeforeTheDefault) {
  World w;
  w.set("max_hold_min", 1000000);
  double move = 0;
  bool buy = true;
  const auto p = winner(w, 3.0, move, buy);
  // A move of 3.0 gives R = 10.
  const double r = move / 0.3;  // 0.3 R: below every default step
  book(w, p.ticket, buy ? "buy" : "sell", 0.1, "XAUUSD", buy ? p.price_open - r : p.price_open + r);

  w.desk->manage(w.clock.utc_now());  // the default: nothing
  EXPECT_TRUE(w.events().empty());
  // This step would act at 0.2 R, which the gain has passed. The silence of the next pass
  // therefore shows that the desk's own settings, whose step waits for 5 R, were used in its
  // place.
  w.cfg.update([](Value& c) { c["risk"]["trail"] = py::loads(R"({"steps": [[0.2, 0.0]]})"); });
  w.set("trail", py::loads(R"({"steps": [[5.0, 1.0]]})"));
  w.desk->manage(w.clock.utc_now());  // the desk's own: nothing
  EXPECT_TRUE(w.events().empty());
  // An empty object counts as not set, so the shared step now applies: at 0.3 R it locks 0 R,
  // which puts the stop at the entry price.
  w.set("trail", Value::object());  // empty: the risk section's
  w.desk->manage(w.clock.utc_now());
  EXPECT_EQ(w.events(), std::vector<std::string>{
                            "breakeven|XAUUSD|XAUUSD: SL na ulaznoj ceni – trejd više ne može da "
                            "izgubi."});
  EXPECT_EQ(w.sent(), std::vector<std::string>{
                          "\U0001F512 Brzi: XAUUSD: SL na ulaznoj ceni – trejd više ne može da "
                          "izgubi."});
}

}  // namespace
}  // namespace brontix
