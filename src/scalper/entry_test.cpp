// The scalper's gate and entry against the simulated terminal with hand-made bars.
#include <gtest/gtest.h>

#include <limits>

#include "core/errors.h"
#include "risk/plan.h"
#include "scalper/scalper_test_support.h"

namespace brontix {
namespace {

using namespace std::chrono_literals;
using scalpertest::World;
using simtest::LogCapture;

// A closed trade of the desk booked today with `profit`.
void closed_today(World& w, std::int64_t ticket, double profit, const std::string& desk = "brzi") {
  TradeFields f;
  f.ticket = ticket;
  f.symbol = "XAUUSD";
  f.side = "buy";
  f.volume = 0.01;
  f.desk = desk;
  w.journal.add_trade(f);
  // The third argument is the exit price. The gate works from the booked profit, so any number
  // does here.
  w.journal.close_trade(ticket, profit, 1.0);
}

// The desk's result for the day is held against the start equity of 10000, and reaching the limit
// exactly already stops it. The reason text carries the actual percentage and the configured one.
TEST(ScalperGate, DailyStop) {
  World w;
  closed_today(w, 1, -299.99);
  // -299.99 is -2.9999 % of 10000, one cent short of the 3 % limit.
  EXPECT_EQ(w.desk->can_trade(w.clock.utc_now()), (ScalperGate{true, "ok"}));
  closed_today(w, 2, -0.01);  // exactly -3 %
  EXPECT_EQ(w.desk->can_trade(w.clock.utc_now()).reason,
            "dnevni stop tima (-3.00% od max \u22123%)");
  closed_today(w, 3, 100.0, "other");  // another desk's result does not count
  w.set("daily_loss_pct", 2.5);
  // The desk's own sum is now -300 + 50 = -250, which is -2.50 % and meets the new limit exactly.
  // Had the other desk's 100 been counted, the sum would be -150 and the gate would open.
  closed_today(w, 4, 50.0);
  EXPECT_EQ(w.desk->can_trade(w.clock.utc_now()).reason,
            "dnevni stop tima (-2.50% od max \u22122.5%)");
  // The risk section's limit is read even when the desk has its own.
  w.cfg.update([](Value& c) { c["risk"].erase("daily_loss_limit_pct"); });
  EXPECT_THROW(w.desk->can_trade(w.clock.utc_now()), KeyError);
}

// A percentage of zero equity has no meaning, so the daily stop has to stand aside instead of
// dividing by it. The day's row is written before the gate is asked, so that the gate finds the
// zero there.
TEST(ScalperGate, StartEquityZeroNeverStops) {
  World w;
  w.journal._exec("INSERT INTO day_state (day, start_equity) VALUES (?, 0)", {w.journal._today()});
  closed_today(w, 1, -5000);
  EXPECT_TRUE(w.desk->can_trade(w.clock.utc_now()).ok);
}

TEST(ScalperGate, CapsAndTodaysResult) {
  World w;
  // Open positions on any symbol count, and their profit and swap join the day's result.
  ASSERT_TRUE(w.mt->open_market(w.broker("XAUUSD"), "buy", 0.01, 0, 0, "t").ok);
  ASSERT_TRUE(w.mt->open_market(w.broker("EURUSD"), "sell", 0.01, 0, 0, "t").ok);
  closed_today(w, 1, 12.5);
  double open_pnl = 0;
  // Swap is optional on a position and counts as zero when absent.
  for (const auto& p : w.mt->positions()) open_pnl += p.profit + p.swap.value_or(0.0);
  EXPECT_DOUBLE_EQ(w.desk->desk_pnl_today(), 12.5 + open_pnl);
  EXPECT_EQ(w.desk->can_trade(w.clock.utc_now()).reason, "već je otvoreno 2 pozicija");

  // Raising the position cap lets the gate get past the two open positions and reach the cap on
  // trades per day.
  w.set("max_open", 3);
  // Tickets 2 to 6 join ticket 1 to make six trades. Their zero profit keeps the daily stop out of
  // the picture.
  for (int i = 2; i <= 6; ++i) closed_today(w, i, 0.0);
  EXPECT_EQ(w.desk->can_trade(w.clock.utc_now()).reason, "dostignut max 6 trejdova danas");
  // Six trades pass under a cap of seven, which also shows that the two open positions, having no
  // trades row, are not counted as trades.
  w.set("max_trades_per_day", 7);
  EXPECT_TRUE(w.desk->can_trade(w.clock.utc_now()).ok);
}

// Calls the entry directly, without the session and gate checks that a full pass makes first. Each
// test starts from hand-made rising XAUUSD bars that give a momentum buy, then changes one
// condition. The log capture is declared after the world, so it starts empty once the world is
// built, and tests that expect silence can compare it with an empty string.
class ScalperEntry : public ::testing::Test {
 protected:
  explicit ScalperEntry(SimConfig c = {}) : w(scalpertest::default_config(), c) {
    w.set("strategy", "momentum");
    sym = w.broker("XAUUSD");
    w.momentum("XAUUSD", true);
  }

  void enter(const Value& news = nullptr) {
    w.desk->try_enter("XAUUSD", sym, w.clock.utc_now(), news);
  }
  // Counts all orders since the test began, so a second call that places nothing leaves the number
  // as it was.
  std::size_t orders() const { return w.term->sent.size(); }

  World w;
  std::string sym;
  LogCapture log;
};

TEST_F(ScalperEntry, MinimumLotOrderWithRowStatementAndNotice) {
  // The expected prices are taken before the entry. The clock does not move in between, so the
  // desk works from the same tick.
  const auto t = *w.mt->tick(sym);
  const auto spec = w.mt->spec(sym);
  // The bars give an ATR of 2.0, so the stop lies one ATR below the ask and the target one and a
  // half ATR above it.
  const double stop = py::round(t.ask - 2.0, 2);
  const double target = py::round(t.ask + 3.0, 2);
  // The loss is computed for a whole lot and scaled down: about $200 a lot at this stop distance
  // makes $2.00 for 0.01 lot.
  const double loss = *w.mt->loss_at(sym, "buy", 1.0, t.ask, t.ask - 2.0) * spec.volume_min;

  enter();
  ASSERT_EQ(orders(), 1u);
  const auto& req = w.term->sent.back();
  EXPECT_EQ(req.comment, "brx-brzi");
  EXPECT_EQ(req.volume, spec.volume_min);
  EXPECT_EQ(req.sl, stop);
  EXPECT_EQ(req.tp, target);
  EXPECT_EQ(req.magic, scalpertest::kMagic);

  const auto pos = w.mt->positions(sym);
  ASSERT_EQ(pos.size(), 1u);
  const auto row = *w.journal.trade(pos[0].ticket);
  // The row holds the price of the actual fill, read back from the position, not the ask seen
  // before the order.
  const double entry = py::round(pos[0].price_open, 2);
  EXPECT_EQ(row["symbol"], "XAUUSD");
  EXPECT_EQ(row["side"], "buy");
  EXPECT_EQ(row["volume"], 0.01);
  EXPECT_EQ(row["entry"], entry);
  EXPECT_EQ(row["sl"], stop);
  EXPECT_EQ(row["tp"], target);
  EXPECT_EQ(row["risk_usd"], py::round(loss, 2));
  // This desk has no confidence figure to give, and the column stays null so that it cannot be
  // mistaken for a score of zero.
  EXPECT_TRUE(row["confidence"].is_null());
  EXPECT_EQ(row["reason"], "M1 zamah naviše");
  EXPECT_EQ(row["desk"], "brzi");
  EXPECT_EQ(row["status"], "open");

  const std::string text = "Otvoren KUPI XAUUSD 0.01 lot @ " + py::repr(entry) + ". SL " +
                           py::repr(stop) + ", TP " + py::repr(target) + ".";
  EXPECT_EQ(w.events(), std::vector<std::string>{"open|XAUUSD|" + text});
  EXPECT_EQ(w.agent_row(), "talking|XAUUSD|" + text);
  // The sent notice adds the risk in dollars, which the event and the agent row leave out.
  EXPECT_EQ(w.sent(), std::vector<std::string>{"\u26A1 Brzi: " + text + " Rizik $" +
                                               py::fixed(loss, 2) + "."});
  EXPECT_NE(log.text().find("info BRZI " + text), std::string::npos);

  // The open position blocks the symbol without spending the next bar.
  w.clock.advance(1min);
  // A new bar has closed by now, so the refusal comes from the open position and not from the bar
  // already used.
  enter();
  EXPECT_EQ(orders(), 1u);
}

TEST_F(ScalperEntry, PullbackReasonForASell) {
  // Without a strategy of momentum the desk trades pullbacks: M15 gives the trend and M5 the
  // entry.
  w.erase("strategy");
  w.term->set_bars(sym, 15, scalpertest::bars_of(scalpertest::line(201, 2400, -0.5), 1.0));
  std::vector<double> c = scalpertest::line(190, 2300, -0.1);
  // Six rises of 0.6 lift the price by 3.6 against the falling trend, and the drop of 3.0 that
  // follows ends the pullback and gives the sell.
  for (int k = 0; k < 6; ++k) c.push_back(c.back() + 0.6);
  c.push_back(c.back() - 3.0);
  c.push_back(c.back());
  w.term->set_bars(sym, 5, scalpertest::bars_of(c, 1.0));
  // The wide ceiling keeps the spread check from refusing, so the test depends on the signal
  // alone.
  w.set("max_spread_atr", 5);
  enter();
  ASSERT_EQ(orders(), 1u);
  const auto row = *w.journal.trade(w.mt->positions(sym)[0].ticket);
  EXPECT_EQ(row["side"], "sell");
  EXPECT_EQ(row["reason"], "M5 povlačenje u silaznom M15 trendu");
}

TEST_F(ScalperEntry, TheBarIsSpentBeforeAnyCheck) {
  // With an ATR of 2.0 the ceiling is 0.02, less than the simulated spread, so the signal is
  // refused after its bar has been recorded.
  w.set("max_spread_atr", 0.01);
  enter();
  EXPECT_NE(log.text().find("info XAUUSD: Brzi – signal preskočen, spread "), std::string::npos);
  EXPECT_EQ(w.desk->last_bar().at(sym), w.term->closed_bar_time(1));
  // The spread would pass now, so only the recorded bar can hold back the next call.
  w.set("max_spread_atr", 0.5);
  enter();  // same bar: nothing
  EXPECT_EQ(orders(), 0u);
  w.clock.advance(1min);  // the next closed bar is decided again
  enter();
  EXPECT_EQ(orders(), 1u);
}

TEST_F(ScalperEntry, NoSignalOrNoSideDoesNotPlaceAndOnlyASignalSpendsTheBar) {
  // Thirty bars yield no signal at all, so nothing is recorded and the same bar can still be
  // decided. The second call relies on this, as the clock does not move.
  w.term->set_bars(sym, 1, scalpertest::bars_of(scalpertest::line(30, 2300, 0.1), 0.5));
  enter();
  EXPECT_TRUE(w.desk->last_bar().empty());
  w.term->set_bars(sym, 1, scalpertest::bars_of(scalpertest::line(121, 2300, 0.0), 0.5));
  enter();  // no side: the bar is spent, nothing said
  EXPECT_EQ(w.desk->last_bar().at(sym), w.term->closed_bar_time(1));
  EXPECT_EQ(orders(), 0u);
  EXPECT_TRUE(w.events().empty());
}

TEST_F(ScalperEntry, NewsBlackoutIsSaid) {
  const Value news = py::loads(R"({"high_impact_events": [
      {"name": "NFP", "time_utc": "2025-12-17 12:15", "currency": "USD", "impact": "high"}]})");
  // A USD event blocks gold because the symbol is quoted in dollars. The pause is written as an
  // event but not sent as a message.
  enter(news);
  EXPECT_EQ(orders(), 0u);
  EXPECT_EQ(w.events(), std::vector<std::string>{
                            "warn|XAUUSD|XAUUSD: signal, ali pauza – važna vest za USD: NFP u "
                            "2025-12-17 12:15 UTC."});
  EXPECT_TRUE(w.sent().empty());
}

TEST_F(ScalperEntry, BrokerMinimumStop) {
  const auto spec = w.mt->spec(sym);
  // The numbers below hold only for a minimum distance of 0.5, so the test stops here if the
  // simulated instrument differs.
  ASSERT_DOUBLE_EQ(spec.stops_level * spec.point, 0.5);
  // 0.2 times the ATR of 2.0 gives 0.4, while 0.25 gives 0.5.
  w.set("sl_atr", 0.2);  // 0.4 below the minimum: silent
  enter();
  EXPECT_EQ(orders(), 0u);
  EXPECT_EQ(log.text(), "");
  // The refused attempt used up its bar, so the next one needs a new one.
  w.clock.advance(1min);
  w.set("sl_atr", 0.25);  // exactly the minimum passes
  enter();
  EXPECT_EQ(orders(), 1u);
}

TEST_F(ScalperEntry, ZeroOrNonFiniteAtrIsLoggedAsSpread) {
  // The spread ceiling is a multiple of the M5 ATR. Flat bars without range make it zero, and any
  // spread is above that. The M1 bars still give the signal.
  w.term->set_bars(sym, 5, scalpertest::bars_of(scalpertest::line(61, 2300, 0.0), 0.0));
  enter();
  EXPECT_NE(log.text().find("prevelik za ATR 0.00000"), std::string::npos);
  w.clock.advance(1min);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Comparisons with NaN are false, so the spread check must let an entry through only on a
  // comparison that holds. A plain "spread greater than ceiling" would let NaN pass.
  w.term->set_bars(sym, 5, std::vector<scalpertest::HandBar>(61, {2300, nan, nan}));
  enter();
  EXPECT_NE(log.text().find("prevelik za ATR nan"), std::string::npos) << log.text();
  EXPECT_EQ(orders(), 0u);
}

TEST_F(ScalperEntry, NonFiniteStopOrVolumeRefusesSilently) {
  const double inf = std::numeric_limits<double>::infinity();
  w.set("sl_atr", inf);
  enter();
  // The stop distance is made finite again so that the second case fails on the volume alone.
  w.set("sl_atr", 1.0);
  w.set("sizing", "usd");
  w.set("risk_usd", inf);
  w.clock.advance(1min);
  enter();
  EXPECT_EQ(orders(), 0u);
  EXPECT_EQ(log.text(), "");
  EXPECT_TRUE(w.events().empty());
}

TEST_F(ScalperEntry, RiskAboveTheCeilingIsLogged) {
  // The volume is already the smallest allowed, so the risk of $2.00 cannot be reduced and the
  // entry is dropped.
  w.set("max_risk_pct", 0.001);  // $0.10 of $10000
  enter();
  EXPECT_EQ(orders(), 0u);
  EXPECT_NE(log.text().find("info XAUUSD: Brzi preskače – rizik $2.00 > $0.10"), std::string::npos)
      << log.text();
}

TEST_F(ScalperEntry, BrokerRefusalIsSaid) {
  auto f = w.term->sim->faults();
  f.refuse_orders = true;
  w.term->sim->set_faults(f);
  enter();
  const auto ev = w.events();
  ASSERT_EQ(ev.size(), 1u);
  // Only the start is compared, since the rest is the terminal's own wording.
  EXPECT_EQ(ev[0].rfind("reject|XAUUSD|XAUUSD: broker je odbio nalog (retcode 10006: ", 0), 0u)
      << ev[0];
  EXPECT_TRUE(w.mt->positions().empty());
  // The trades row is written after a fill, so a refused order must leave none behind.
  EXPECT_EQ(w.journal._all("SELECT * FROM trades").size(), 0u);
}

TEST_F(ScalperEntry, JournalFailureAfterTheFillIsReportedWithTheTicket) {
  // The trigger makes SQLite abort the insert, which fails the journal at the one moment when the
  // order is already filled and cannot be undone.
  w.journal._exec(
      "CREATE TRIGGER no_trades BEFORE INSERT ON trades BEGIN SELECT RAISE(ABORT, 'full'); END");
  enter();
  const auto pos = w.mt->positions(sym);
  ASSERT_EQ(pos.size(), 1u);  // the position stays open
  const std::string id = "#" + std::to_string(pos[0].ticket);
  EXPECT_NE(log.text().find("error XAUUSD: Brzi – pozicija " + id), std::string::npos);
  EXPECT_EQ(w.sent(), std::vector<std::string>{"⚠️ Brzi: pozicija " + id +
                                               " (XAUUSD) je otvorena, ali nije upisana u "
                                               "dnevnik – proveri je u terminalu."});
  // The opening statement is not made when the row could not be written. The warning is the only
  // message.
  EXPECT_TRUE(w.events().empty());
}

// Volume for each sizing mode, computed from the terminal's own calculators.
class ScalperSizing : public ScalperEntry {
 protected:
  double loss_per_lot() {
    const auto t = *w.mt->tick(sym);
    return *w.mt->loss_at(sym, "buy", 1.0, t.ask, t.ask - 2.0);
  }
  double placed() {
    enter();
    EXPECT_EQ(orders(), 1u);
    // EXPECT_EQ does not end the function, so the empty case is handled here to avoid reading the
    // last element of an empty list.
    return orders() ? *w.term->sent.back().volume : 0.0;
  }
};

TEST_F(ScalperSizing, Usd) {
  w.set("sizing", "usd");
  w.set("risk_usd", 20);
  // $20 at about $200 a lot comes to roughly 0.1 lot, rounded down to the step so that the risk
  // does not exceed the amount.
  EXPECT_EQ(placed(), floor_step(20 / loss_per_lot(), 0.01));
}

TEST_F(ScalperSizing, UsdBelowOneStepIsLiftedToTheMinimum) {
  w.set("sizing", "usd");
  // $0.50 would buy 0.0025 lot. Lifting that to 0.01 means the trade risks about $2.00, more than
  // was asked for.
  w.set("risk_usd", 0.5);
  EXPECT_EQ(placed(), 0.01);
}

TEST_F(ScalperSizing, RiskStepsDownToTheMarginCap) {
  w.set("sizing", "risk");
  w.set("risk_pct", 1.0);
  // 1 % of 10000 is $100, or about half a lot. The higher ceiling keeps the risk check from
  // interfering with the margin check.
  w.set("max_risk_pct", 5.0);
  w.set("max_margin_use_pct", 2);
  const auto t = *w.mt->tick(sym);
  const double cap = w.mt->account()->margin_free * 2 / 100;
  double want = floor_step(10000 * 1.0 / 100 / loss_per_lot(), 0.01);
  // The wanted volume must start above the cap, or the stepping would not be tested.
  ASSERT_GT(*w.mt->margin_for(sym, "buy", want, t.ask), cap);
  while (want > 0.01 && *w.mt->margin_for(sym, "buy", want, t.ask) > cap) {
    // Rounding to the step after each subtraction removes the binary error that repeated steps of
    // 0.01 would build up.
    want = floor_step(want - 0.01, 0.01);
  }
  EXPECT_EQ(placed(), want);
  // Ending above the minimum shows that the cap stopped the stepping and not the smallest lot.
  EXPECT_GT(want, 0.01);
}

TEST_F(ScalperSizing, MissingRequiredKeyFails) {
  // Risk sizing is switched on without the keys that the test above adds. The error must come
  // before an order is sent.
  w.set("sizing", "risk");
  EXPECT_THROW(enter(), KeyError);
  EXPECT_EQ(orders(), 0u);
}

// A small account: one minimum lot of gold takes more than 90 % of the free margin.
class ScalperSmallAccount : public ScalperEntry {
 protected:
  // Static because it supplies the base class's argument, before this object exists.
  static SimConfig small() {
    SimConfig c;
    c.balance = 20;
    return c;
  }
  ScalperSmallAccount() : ScalperEntry(small()) {}
};

TEST_F(ScalperSmallAccount, MarginRefusalIsLogged) {
  enter();
  EXPECT_EQ(orders(), 0u);
  EXPECT_NE(log.text().find("info XAUUSD: Brzi preskače – nema dovoljno slobodne margine"),
            std::string::npos)
      << log.text();
}

}  // namespace
}  // namespace brontix
