// The rule desk's position management: booking, time and Friday closes, trailing, shadows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "config/testing_log.h"
#include "desk/test_support.h"
#include "risk/trail.h"

namespace brontix::desktest {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Runs the desk "alfa" against the simulated terminal and a journal. The helpers write rows
// straight to the journal, so a test can set up a position or a paper trade without a strategy
// signal.
class Manage : public DeskTest {
 protected:
  // Opens a position of the desk on `base` with its journal row; answers the ticket.
  std::int64_t open(const std::string& base, const std::string& side, double volume = 0.1,
                    double risk_usd = 50.0) {
    const std::string sym = *mt->resolve_symbol(base);
    // The order goes out without stop or target, so the terminal's stop reads 0.0 until something
    // moves it. The tests use that to see whether trailing acted.
    const auto r = mt->open_market(sym, side, volume, 0, 0, "brx-alfa");
    EXPECT_TRUE(r.ok) << r.message;
    TradeFields t;
    t.ticket = *r.ticket;
    // The journal keeps the base name, while the order uses the terminal's resolved symbol.
    t.symbol = base;
    t.side = side;
    t.volume = volume;
    t.entry = *r.price;
    // This stop exists in the journal alone, 10 below the fill for a buy and 10 above it for a
    // sell.
    t.sl = side == "buy" ? *r.price - 10.0 : *r.price + 10.0;
    t.risk_usd = risk_usd;
    t.desk = "alfa";
    j->add_trade(t);
    return *r.ticket;
  }
  // Dereferences the lookup, so the ticket must still be open in the terminal.
  TerminalPosition position(std::int64_t ticket) { return *mt->position_by_ticket(ticket); }
  std::string status_of(std::int64_t ticket) {
    return py::str(scalar("SELECT status FROM trades WHERE ticket = ?", {ticket}));
  }
  // Adds an open paper trade of 0.1 lot on gold. A level of 0 means none, and a missing hold
  // leaves the column to the desk's default.
  std::int64_t shadow(const std::string& desk, const std::string& side, double sl, double tp,
                      const std::string& kind = "ai", std::optional<double> manual = {},
                      std::optional<std::int64_t> hold = {}) {
    ShadowFields s;
    s.desk = desk;
    s.symbol = "XAUUSD";
    s.side = side;
    s.volume = 0.1;
    // The entry is the ask for sells as well; the expected money is computed from the stored
    // entry, so this doesn't disturb the checks.
    s.entry = mt->tick(gold())->ask;
    s.sl = sl;
    s.tp = tp;
    s.kind = kind;
    s.manual_pnl = manual;
    s.max_hold_min = hold;
    return j->add_shadow(s);
  }
};

TEST_F(Manage, BooksACloseFromTheDealHistoryWithItsROnAPausedPass) {
  RuleDesk& a = desk();
  const auto win = open("XAUUSD", "buy", 0.1, 50.0);
  // A risk of 0 exercises the guard against dividing by zero.
  const auto flat = open("EURUSD", "sell", 0.1, 0.0);
  // A row whose ticket the terminal never had: it is absent from the listing and has no closing
  // deals.
  j->add_trade(TradeFields{424242, "XAUUSD", "buy", 0.1, 1.0, 0.5, 2.0, 10.0, {}, "r", "alfa"});
  clock.advance(30min);
  // Both real positions are still listed and the made-up ticket has no result, so nothing is
  // booked.
  a.manage(clock.utc_now());
  EXPECT_TRUE(events().empty());

  ASSERT_TRUE(mt->close_position(position(win)));
  ASSERT_TRUE(other->close_position(position(flat)));  // closed by someone else
  config([](Value& v) { v["runtime"]["paused"] = true; });
  // A full tick instead of manage, to show that a paused desk still books its closes.
  a.tick();
  const auto r1 = *mt->closed_result(win);
  const auto r2 = *mt->closed_result(flat);
  // Built from the terminal's own result, because the simulated price may leave either a gain or a
  // loss.
  auto text = [](const ClosedResult& r, const std::string& word, const std::string& base,
                 const std::string& rr) {
    return std::string(r.net >= 0 ? "✅ " : "❌ ") + "Zatvoren " + word + " " + base +
           " 0.1 lot: " + fmt::format("{:+.2f}", r.net) + "$ (" + rr + "R)";
  };
  const auto ev = events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0]["text"], text(r1, "KUPI", "XAUUSD", fmt::format("{:+.2f}", r1.net / 50.0)));
  EXPECT_EQ(ev[0]["kind"], r1.net >= 0 ? "close_win" : "close_loss");
  EXPECT_EQ(ev[0]["symbol"], "XAUUSD");
  // The zero risk gives +0.00 whatever the net result was.
  EXPECT_EQ(ev[1]["text"], text(r2, "PRODAJ", "EURUSD", "+0.00"));
  EXPECT_EQ(notices.size(), 2u);
  EXPECT_EQ(status_of(win), "closed");
  EXPECT_EQ(scalar("SELECT profit FROM trades WHERE ticket = ?", {win}), r1.net);
  EXPECT_EQ(scalar("SELECT exit_price FROM trades WHERE ticket = ?", {win}), r1.exit_price);
  // The clock starts at 12:00 and was advanced by 30 minutes before the booking.
  EXPECT_EQ(scalar("SELECT closed_at FROM trades WHERE ticket = ?", {win}), "2025-12-17 12:30:00");
  EXPECT_EQ(status_of(424242), "open");  // no deals yet: asked again at the next pass
  EXPECT_EQ(agent_text("aggr"), py::str(ev[1]["text"]));  // the statement holds the board

  clock.advance(2min);
  a.tick();
  // The rows are closed now, so a second tick must not announce them again.
  EXPECT_EQ(events().size(), 2u);
  EXPECT_EQ(agent_text("aggr"),
            "PAUZA – ne otvaram nove pozicije (uključi iz panela ili /resume).");
}

TEST_F(Manage, ClosesAtTheFridayCutOffExceptCryptoAndAfterTheHoldingTime) {
  clock.set(simtest::utc(2025, 12, 19, 19, 0));  // Friday
  // Two hours of holding keep the time limit out of the way until 21:00, so what happens at 20:00
  // is down to the weekend rule.
  config([&](Value& v) { alfa(v)["max_hold_min"] = 120; });
  RuleDesk& a = desk();
  const auto gold_t = open("XAUUSD", "buy");
  const auto btc_t = open("BTCUSD", "buy", 0.01);
  clock.advance(59min);
  // The hour is floored to 19, below the cut-off, and 59 minutes is below the holding time.
  a.manage(clock.utc_now());  // 19:59: nothing due
  EXPECT_EQ(mt->positions().size(), 2u);

  // Each pass reads the settings afresh, so this change applies to the desk already built.
  config([](Value& v) { v["risk"]["close_before_weekend"] = false; });
  clock.advance(1min);
  a.manage(clock.utc_now());  // 20:00 without the weekend close
  EXPECT_EQ(mt->positions().size(), 2u);

  // With the key gone the default applies, which is to close.
  config([](Value& v) { v["risk"].erase("close_before_weekend"); });
  a.manage(clock.utc_now());
  EXPECT_FALSE(mt->position_by_ticket(gold_t));
  EXPECT_TRUE(mt->position_by_ticket(btc_t));
  auto ev = events();
  // Just the announcement so far: the booking waits for a pass whose listing no longer has the
  // ticket.
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["text"], "XAUUSD: pred vikend – zatvaram poziciju.");
  EXPECT_EQ(ev[0]["kind"], "say");
  EXPECT_TRUE(notices.empty());

  clock.advance(60min);  // 21:00, the crypto position held exactly 120 minutes
  a.manage(clock.utc_now());
  EXPECT_FALSE(mt->position_by_ticket(btc_t));
  ev = events();
  // This pass first books the gold close from the previous one and then closes the crypto
  // position, which fixes the order of the events checked below.
  ASSERT_GE(ev.size(), 3u);
  // Gain or loss depends on the simulated price, so both openings are accepted.
  EXPECT_THAT(py::str(ev[1]["text"]), ::testing::AnyOf(::testing::StartsWith("✅ Zatvoren KUPI"),
                                                       ::testing::StartsWith("❌ Zatvoren KUPI")));
  EXPECT_EQ(ev[2]["text"], "BTCUSD: vreme isteklo – zatvaram poziciju.");
  EXPECT_TRUE(mt->positions().empty());
}

// A position of the desk's magic that the journal never recorded (the worker ended between the
// broker's fill and the row) is taken over on the desk's first pass from what the terminal holds,
// then closed by the holding time counted from its opening time and booked. A position of
// another magic is left alone.
TEST_F(Manage, TakesOverAPositionWithoutARowAndManagesItFromItsOpeningTime) {
  config([&](Value& v) { alfa(v)["max_hold_min"] = 15; });
  const std::string sym = gold();
  const double bid = mt->tick(sym)->bid;
  // For a sell the stop lies above the price and the target below it.
  const auto r = mt->open_market(sym, "sell", 0.05, bid + 40.0, bid - 80.0, "brx-alfa");
  ASSERT_TRUE(r.ok) << r.message;
  const auto foreign = other->open_market(sym, "buy", 0.1, 0, 0, "x");
  ASSERT_TRUE(foreign.ok) << foreign.message;
  // Kept from before the take-over, so the row can be compared with what the terminal held.
  const TerminalPosition p = position(*r.ticket);
  // Ten minutes is short of the 15 allowed, so the first pass takes the position over without
  // closing it.
  clock.advance(10min);
  RuleDesk& a = desk();
  a.manage(clock.utc_now());

  const auto row = j->trade(*r.ticket);
  ASSERT_TRUE(row);
  EXPECT_EQ((*row)["symbol"], "XAUUSD");
  EXPECT_EQ((*row)["side"], "sell");
  EXPECT_EQ((*row)["volume"], 0.05);
  EXPECT_EQ((*row)["entry"], p.price_open);
  EXPECT_EQ((*row)["sl"], p.sl);
  EXPECT_EQ((*row)["tp"], p.tp);
  // The risk is the loss at the stop, rounded to two decimals.
  EXPECT_EQ((*row)["risk_usd"], py::round(*mt->loss_at(sym, "sell", 0.05, p.price_open, p.sl), 2));
  EXPECT_TRUE((*row)["confidence"].is_null());
  EXPECT_EQ((*row)["reason"], "Preuzeta iz terminala posle prekida rada.");
  EXPECT_EQ((*row)["desk"], "alfa");
  EXPECT_EQ((*row)["status"], "open");
  // The opening time, not the 12:10 of the take-over; the holding time below depends on it.
  EXPECT_EQ((*row)["opened_at"], "2025-12-17 12:00:00");
  EXPECT_FALSE(j->trade(*foreign.ticket));
  const std::string text = "Pozicija #" + std::to_string(*r.ticket) +
                           " (PRODAJ XAUUSD 0.05 lot @ " + py::repr(p.price_open) +
                           ", otvorena 2025-12-17 12:00:00 UTC) nije bila u dnevniku – preuzimam "
                           "je i vodim od sada.";
  auto ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["agent"], "aggr");
  EXPECT_EQ(ev[0]["kind"], "warn");
  EXPECT_EQ(ev[0]["symbol"], "XAUUSD");
  EXPECT_EQ(ev[0]["text"], text);
  // The notice carries the desk's icon and name in front of the same text as the event.
  EXPECT_THAT(notices, ElementsAre(a.icon() + " " + a.name() + ": " + text));

  a.manage(clock.utc_now());  // nothing to take over again
  EXPECT_EQ(events().size(), 1u);

  clock.advance(5min);  // 15 minutes after the opening, 5 after the take-over
  // The limit is inclusive: exactly 15 minutes is due.
  a.manage(clock.utc_now());
  EXPECT_FALSE(mt->position_by_ticket(*r.ticket));
  // A further pass is needed, since the closing pass still had the ticket in its listing.
  a.manage(clock.utc_now());
  EXPECT_EQ(status_of(*r.ticket), "closed");
  EXPECT_EQ(scalar("SELECT profit FROM trades WHERE ticket = ?", {*r.ticket}),
            mt->closed_result(*r.ticket)->net);
  ev = events();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[1]["text"], "XAUUSD: vreme isteklo – zatvaram poziciju.");
  EXPECT_THAT(py::str(ev[2]["kind"]), ::testing::StartsWith("close_"));
  EXPECT_TRUE(mt->position_by_ticket(*foreign.ticket));
}

// After its first pass the desk takes positions over only once the terminal connection was made
// again, so an order that another thread has just filled keeps the row its own desk writes.
TEST_F(Manage, TakesOverAgainAfterAReconnectOnly) {
  RuleDesk& a = desk();
  // With nothing open, this pass succeeds and records the current connection count.
  a.manage(clock.utc_now());
  const auto r = mt->open_market(gold(), "buy", 0.1, 0, 0, "brx-alfa");
  ASSERT_TRUE(r.ok) << r.message;
  a.manage(clock.utc_now());
  // The count has not changed, so the position without a row is ignored.
  EXPECT_FALSE(j->trade(*r.ticket));
  // The connection count is shared between clients, so a reconnect by the other client triggers
  // the take-over as well.
  other->connect();
  a.manage(clock.utc_now());
  const auto row = j->trade(*r.ticket);
  ASSERT_TRUE(row);
  EXPECT_EQ((*row)["risk_usd"], 0.0);  // no stop
  EXPECT_EQ(events("warn").size(), 1u);
}

// The take-over's row and its event are written together: when the event cannot be written, no
// row stays behind either, and the next pass takes the position over with its event.
TEST_F(Manage, ATakeOverWritesItsRowAndItsEventTogether) {
  const auto r = mt->open_market(gold(), "buy", 0.1, 0, 0, "brx-alfa");
  ASSERT_TRUE(r.ok) << r.message;
  // Makes the insert into events fail, which must undo the trade row written with it.
  j->_exec("CREATE TRIGGER no_events BEFORE INSERT ON events BEGIN SELECT RAISE(ABORT, 'no'); END");
  RuleDesk& a = desk();
  a.manage(clock.utc_now());
  EXPECT_FALSE(j->trade(*r.ticket));
  j->_exec("DROP TRIGGER no_events");
  // No reconnect happens in between: the failed take-over left the connection count unrecorded, so
  // this pass tries again.
  a.manage(clock.utc_now());
  EXPECT_TRUE(j->trade(*r.ticket));
  EXPECT_EQ(events("warn").size(), 1u);
}

TEST_F(Manage, AFailedCloseIsNotStatedNorTrailedAndHoldAndFridayTogetherSayPredVikend) {
  config([&](Value& v) {
    // Opened at 19:00, the position reaches 60 minutes at 20:00, the same moment as the Friday
    // cut-off.
    alfa(v)["max_hold_min"] = 60;
    alfa(v)["trail"] = {{"trail_after_r", 0.1}};
  });
  clock.set(simtest::utc(2025, 12, 19, 19, 0));  // Friday
  RuleDesk& a = desk();
  const auto t = open("XAUUSD", "buy");
  j->_exec("UPDATE trades SET sl = 1.0 WHERE ticket = ?", {t});  // a huge R: trailing would act
  clock.advance(60min);
  auto f = sim->faults();
  // The terminal turns the close down while the position is due.
  f.refuse_orders = true;
  sim->set_faults(f);
  a.manage(clock.utc_now());
  // The stop is untouched: a due position skips trailing even when its close was refused.
  EXPECT_EQ(position(t).sl, 0.0);
  EXPECT_TRUE(events().empty());
  f.refuse_orders = false;
  sim->set_faults(f);
  // Nothing else is reset; the pass itself retries the close, and the weekend text wins over the
  // holding time.
  a.manage(clock.utc_now());
  EXPECT_FALSE(mt->position_by_ticket(t));
  EXPECT_EQ(events().at(0)["text"], "XAUUSD: pred vikend – zatvaram poziciju.");
}

TEST_F(Manage, ACloseThatFailsEveryPassOnAFullDiskIsLoggedOnce) {
  // A terminal that saves its books; the save fails while its file is a folder.
  SimConfig sc;
  // A fixed seed keeps the simulated prices repeatable.
  sc.seed = 7;
  for (auto& s : sc.instruments) s.name = s.base + ".m";
  const std::filesystem::path state = dir / "data/sim_state.json";
  sc.state_file = state;
  // The backend is replaced before the desk is built and before any position opens, so the whole
  // test runs on the saving terminal.
  sim = std::make_shared<SimTerminal>(sc, clock);
  use_backend(sim);
  mt->connect();
  config([&](Value& v) { alfa(v)["max_hold_min"] = 60; });
  RuleDesk& a = desk();
  const auto t = open("XAUUSD", "buy");
  // One minute past the holding time, so each pass below attempts the close.
  clock.advance(61min);
  mt->positions();  // the terminal catches up with the clock (and saves) before the disk fills
  // The assertion also proves that the terminal had saved a file; the folder then takes its path
  // and makes later saves fail.
  ASSERT_TRUE(std::filesystem::remove(state));
  std::filesystem::create_directory(state);

  testing::LogCapture log;
  for (int pass = 0; pass < 3; ++pass) a.manage(clock.utc_now());
  // A close that cannot be saved must not take the position away.
  ASSERT_TRUE(mt->position_by_ticket(t));
  const auto lines = log.lines();
  // Three passes fail in the same way but leave two lines, one for the save and one for the
  // refused close.
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_THAT(lines[0], ::testing::StartsWith("mt5|error|Simulator: stanje nije sačuvano ("));
  const std::string refused = "mt5|warning|Zatvaranje " + std::to_string(t) + " nije uspelo: ";
  EXPECT_THAT(lines[1], ::testing::StartsWith(refused));

  std::filesystem::remove(state);  // space again: the close goes through
  a.manage(clock.utc_now());
  EXPECT_FALSE(mt->position_by_ticket(t));
  // Of three failures the first was logged and the other two were counted, hence the 2×. The
  // counts appear once the close succeeds.
  EXPECT_THAT(log.lines(), ::testing::IsSupersetOf({lines[0] + " (ponovljeno još 2×)",
                                                    lines[1] + " (ponovljeno još 2×)"}));
}

TEST_F(Manage, TrailsTheStopOfAWinningPositionOnlyWithATrailSetting) {
  // The wait below can take up to 72 hours, so the holding time must not close the positions
  // first.
  config([&](Value& v) { alfa(v)["max_hold_min"] = 100000; });
  RuleDesk& a = desk();
  const auto buy = open("XAUUSD", "buy");
  // One position on each side, so whichever way the price goes one of them gains.
  const auto sell = open("XAUUSD", "sell");
  // Let the price move until one side is clearly ahead.
  double move = 0.0;
  std::int64_t winner = 0;
  for (int h = 0; h < 72 && std::abs(move) < 4.0; ++h) {
    clock.advance(1h);
    const auto tk = *mt->tick(gold());
    const auto pb = position(buy);
    // The gain of the buy, measured at the bid where it would close.
    move = tk.bid - pb.price_open;
    winner = move > 0 ? buy : sell;
    // When the buy is behind, the sell's gain is measured at the ask instead. The spread can leave
    // it small or negative, and then the loop goes on.
    if (move < 0) move = position(sell).price_open - tk.ask;
  }
  // Fails plainly if the simulated price never moved far enough, instead of testing trailing on a
  // small gain.
  ASSERT_GE(move, 4.0);
  const auto p = position(winner);
  const double r = move / 2.0;  // a gain of 2 R
  // The stop goes on the losing side of the entry, half the gain away: a buy at 100 that is 4
  // ahead gets 98.
  const double initial = MT5Client::is_buy(p) ? p.price_open - r : p.price_open + r;
  // Changes the journal alone; the terminal's stop stays 0.0, so any later value comes from
  // trailing.
  j->_exec("UPDATE trades SET sl = ? WHERE ticket = ?", {initial, winner});

  a.manage(clock.utc_now());  // no trail setting: stops stay
  config([&](Value& v) { alfa(v)["trail"] = Value::object(); });
  a.manage(clock.utc_now());  // an empty setting: stops stay
  EXPECT_EQ(position(winner).sl, 0.0);
  EXPECT_TRUE(events().empty());

  // Shared announcement state is emptied first, so that leftovers cannot affect the single event
  // expected below.
  trail::announced().clear();
  config([&](Value& v) { alfa(v)["trail"] = {{"trail_gap_r", 0.5}}; });
  a.manage(clock.utc_now());
  // Only the move away from 0.0 is checked, not the exact level.
  EXPECT_NE(position(winner).sl, 0.0);
  const auto ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["kind"], "breakeven");
  EXPECT_EQ(ev[0]["agent"], "aggr");
  EXPECT_EQ(ev[0]["symbol"], "XAUUSD");
  EXPECT_EQ(notices.size(), 1u);
  EXPECT_EQ(scalar("SELECT breakeven_done FROM trades WHERE ticket = ?", {winner}), 1);
}

TEST_F(Manage, SettlesOwnShadowsAtStopTargetOrTimeWithTheirTexts) {
  RuleDesk& a = desk();
  const auto tk = *mt->tick(gold());
  // For a buy the bid is at or below a stop of bid + 1 and at or above a target of bid - 1, so the
  // order of the two tests decides.
  const auto stop_first = shadow("alfa", "buy", tk.bid + 1.0, tk.bid - 1.0);  // both touched
  // The ask is below the target at ask + 1 and far from the stop at ask + 50, so a sell ends at
  // its target.
  const auto watch_tp = shadow("alfa", "sell", tk.ask + 50.0, tk.ask + 1.0, "watch");
  const auto manual = shadow("alfa", "buy", tk.bid + 1.0, 0.0, "manual", 12.5);
  // Its stop is touched too, but it belongs to another desk and must stay open.
  const auto foreign = shadow("beta", "buy", tk.bid + 1.0, 0.0);
  // Zero levels and a zero holding time leave just the default time limit.
  const auto no_levels = shadow("alfa", "buy", 0.0, 0.0, "ai", {}, 0);
  a.manage(clock.utc_now());

  const auto row = [&](std::int64_t id) {
    return *j->_one("SELECT * FROM shadow_trades WHERE id = ?", {id});
  };
  // Recomputes the expected profit from the stored row: the amount at the exit, positive when the
  // price moved in the trade's favour.
  const auto money = [&](std::int64_t id, double exit) {
    const Row r = row(id);
    const std::string side = py::str(r["side"]);
    const double entry = py::to_float(r["entry"]);
    const double m = *mt->loss_at(gold(), side, 0.1, entry, exit);
    return (side == "buy" ? exit > entry : exit < entry) ? m : -m;
  };
  const double r1 = money(stop_first, tk.bid + 1.0);
  const double r2 = money(watch_tp, tk.ask + 1.0);
  const double r3 = money(manual, tk.bid + 1.0);
  // The exit is the stop itself, not the bid that touched it.
  EXPECT_EQ(row(stop_first)["exit_price"], tk.bid + 1.0);
  EXPECT_EQ(row(stop_first)["profit"], r1);
  EXPECT_EQ(row(stop_first)["status"], "closed");
  EXPECT_EQ(row(foreign)["status"], "open");
  EXPECT_EQ(row(no_levels)["status"], "open");
  const auto s = [](double x) { return fmt::format("{:+.2f}", x); };
  const auto ev = events();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0]["text"], "Senka XAUUSD (KUPI, AI odbio): " + s(r1) + "$ (sl).");
  EXPECT_EQ(ev[0]["agent"], "aggr");
  EXPECT_EQ(ev[0]["kind"], "shadow");
  EXPECT_EQ(ev[1]["text"], "Samo gledam XAUUSD (PRODAJ): " + s(r2) + "$ (tp).");
  // The difference is manual − bot: a plus says closing by hand did better.
  EXPECT_EQ(ev[2]["text"], "Disciplina XAUUSD: ručno si uzeo +12.50$, bot bi završio " + s(r3) +
                               "$ (sl) – razlika " + s(12.5 - r3) + "$.");
  EXPECT_EQ(ev[2]["agent"], "mentor");
  EXPECT_EQ(ev[2]["kind"], "mentor");
  // Paper results are written as events and send no notice.
  EXPECT_TRUE(notices.empty());
  EXPECT_FALSE(agent("aggr"));

  // Without levels and without a holding time the shadow expires after 1440 minutes.
  clock.advance(1439min);
  a.manage(clock.utc_now());
  // One minute short of the default limit.
  EXPECT_EQ(row(no_levels)["status"], "open");
  clock.advance(1min);
  a.manage(clock.utc_now());
  EXPECT_EQ(row(no_levels)["status"], "closed");
  // A time exit takes the current quote, which for a buy is the bid.
  EXPECT_EQ(row(no_levels)["exit_price"], mt->tick(gold())->bid);
  EXPECT_THAT(py::str(events().back()["text"]), ::testing::EndsWith("$ (time)."));
  EXPECT_EQ(row(foreign)["status"], "open");
}

TEST_F(Manage, OneBadRowDoesNotStopTheOthers) {
  testing::LogCapture logs;
  config([&](Value& v) { alfa(v)["max_hold_min"] = 1; });
  RuleDesk& a = desk();
  const auto bad = open("XAUUSD", "buy");
  const auto good = open("EURUSD", "buy");
  // Text that cannot be read as a time makes this row throw inside the pass.
  j->_exec("UPDATE trades SET opened_at = 'nekad' WHERE ticket = ?", {bad});
  const auto tk = *mt->tick(gold());
  // Both paper trades have a touched stop, so the unreadable opening time is what keeps the first
  // one open.
  const auto bad_shadow = shadow("alfa", "buy", tk.bid + 1.0, 0.0);
  const auto good_shadow = shadow("alfa", "buy", tk.bid + 1.0, 0.0);
  j->_exec("UPDATE shadow_trades SET opened_at = '' WHERE id = ?", {bad_shadow});
  // One minute is the holding time, so the good position is due exactly now.
  clock.advance(1min);
  a.manage(clock.utc_now());
  EXPECT_TRUE(mt->position_by_ticket(bad));
  // The good position comes after the bad one, so its close shows that the loop carried on.
  EXPECT_FALSE(mt->position_by_ticket(good));
  EXPECT_EQ(scalar("SELECT status FROM shadow_trades WHERE id = ?", {good_shadow}), "closed");
  EXPECT_EQ(scalar("SELECT status FROM shadow_trades WHERE id = ?", {bad_shadow}), "open");
  int errors = 0;
  for (const auto& l : logs.lines())
    errors += l.rfind("desk|error|ALFA greška kod XAUUSD: ", 0) == 0;
  // One error from the trade and one from the paper trade. Both name the base symbol, because it
  // is read from the row before the opening time is parsed.
  EXPECT_EQ(errors, 2);
}

}  // namespace
}  // namespace brontix::desktest
