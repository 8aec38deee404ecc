// Orders, positions, deals and the calculators of the simulated terminal.
#include <gtest/gtest.h>

#include <cmath>

#include "broker/sim/sim_test_support.h"
#include "core/py.h"

namespace brontix {
namespace {

using simtest::connected;
using simtest::seconds;
using namespace std::chrono_literals;

// Runs each test on its own new account with the default configuration: 10000 USD, leverage 100,
// no state file. Time stands still unless a test moves clock_, so a price read with tick() is the
// one the next order fills at. The helpers dereference the terminal's answer and so expect one;
// refusals still arrive as a retcode.
class SimTrading : public ::testing::Test {
 protected:
  explicit SimTrading(SimConfig c = {})
      : clock_(simtest::wednesday_noon()), sim_(connected(c, clock_)) {}

  TerminalOrderResult open(const std::string& symbol, int type, double volume, double sl = 0,
                           double tp = 0, std::string comment = "brx-test") {
    TerminalOrderRequest r;
    r.symbol = symbol;
    r.volume = volume;
    r.type = type;
    r.sl = sl;
    r.tp = tp;
    // Differs from the 5 used by close(), so a test can tell whose magic number a deal carries.
    r.magic = 77;
    r.comment = std::move(comment);
    // Fill-or-kill is fixed here, which is what the refusal case for BTCUSD relies on.
    r.type_filling = mt5::ORDER_FILLING_FOK;
    return *sim_->order_send(r);
  }
  // Sends the opposite of the position's own type unless told otherwise; the override exists to
  // provoke a refusal. The position must still be listed, as at(0) throws on an empty answer.
  TerminalOrderResult close(std::int64_t ticket, double volume, std::optional<int> type = {}) {
    const auto p = sim_->positions_get(PositionsQuery::of_ticket(ticket))->at(0);
    TerminalOrderRequest r;
    r.symbol = p.symbol;
    r.volume = volume;
    r.type = type.value_or(p.type == mt5::POSITION_TYPE_BUY ? mt5::ORDER_TYPE_SELL
                                                            : mt5::ORDER_TYPE_BUY);
    r.position = ticket;
    r.magic = 5;
    r.comment = "brx-close";
    return *sim_->order_send(r);
  }
  TerminalOrderResult modify(std::int64_t ticket, double sl, double tp) {
    TerminalOrderRequest r;
    r.action = mt5::TRADE_ACTION_SLTP;
    // Fixed, so this helper is meant for EURUSD positions. A level of 0 removes the stop or
    // target.
    r.symbol = "EURUSD";
    r.position = ticket;
    r.sl = sl;
    r.tp = tp;
    return *sim_->order_send(r);
  }
  TerminalTick tick(const std::string& s) { return *sim_->symbol_info_tick(s); }
  std::vector<TerminalPosition> positions() { return *sim_->positions_get({}); }
  std::vector<TerminalDeal> deals(std::int64_t ticket) { return *sim_->history_deals_get(ticket); }

  // Declared before sim_, so it is built first and destroyed last: the terminal keeps a reference
  // to it.
  ManualClock clock_;
  std::unique_ptr<SimTerminal> sim_;
};

TEST_F(SimTrading, FillsBuysAtTheAskAndSellsAtTheBid) {
  // Read before the orders. The clock does not move during this test, so every later price can be
  // compared exactly.
  const auto t = tick("EURUSD");
  const auto buy =
      open("EURUSD", mt5::ORDER_TYPE_BUY, 0.5, 0, 0, "brx-a-comment-of-forty-characters-long!!");
  ASSERT_EQ(buy.retcode, mt5::TRADE_RETCODE_DONE);
  EXPECT_EQ(buy.comment, "Request executed");
  EXPECT_EQ(buy.price, t.ask);
  const auto sell = open("EURUSD", mt5::ORDER_TYPE_SELL, 0.2);
  EXPECT_EQ(sell.price, t.bid);

  const auto ps = positions();
  ASSERT_EQ(ps.size(), 2u);
  EXPECT_EQ(ps[0].ticket, buy.order);
  EXPECT_EQ(ps[0].identifier, buy.order);
  EXPECT_EQ(ps[0].type, mt5::POSITION_TYPE_BUY);
  EXPECT_EQ(ps[0].price_open, t.ask);
  EXPECT_EQ(ps[0].price_current, t.bid);
  // A buy is valued at the bid and so starts with the spread as its loss: a spread of 0.0001 on
  // 0.5 lot, 50000 units, is -5.00.
  EXPECT_DOUBLE_EQ(ps[0].profit, py::round((t.bid - t.ask) * 0.5 * 100000, 2));
  EXPECT_EQ(ps[0].comment, "brx-a-comment-of-forty-characte");  // 31 characters kept
  EXPECT_EQ(ps[0].magic, 77);
  EXPECT_EQ(seconds(*ps[0].time), seconds(t.time));
  EXPECT_EQ(ps[1].price_current, t.ask);
  EXPECT_EQ(sim_->positions_get(PositionsQuery::of_ticket(sell.order))->size(), 1u);
  EXPECT_TRUE(sim_->positions_get(PositionsQuery::of_symbol("GBPUSD"))->empty());

  const auto in = deals(buy.order);
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0].entry, mt5::DEAL_ENTRY_IN);
  EXPECT_EQ(in[0].type, mt5::DEAL_TYPE_BUY);
  EXPECT_EQ(in[0].price, t.ask);
  EXPECT_DOUBLE_EQ(in[0].commission, -1.75);  // 3.50 per lot
  EXPECT_EQ(in[0].ticket, buy.deal);

  // Commissions leave the balance at once; equity and margin follow the positions.
  const auto a = *sim_->account_info();
  // Commission is 3.50 per lot on opening: 1.75 for 0.5 lot and 0.70 for 0.2 lot leave 9997.55.
  EXPECT_DOUBLE_EQ(a.balance, 10000.0 - 1.75 - 0.70);
  EXPECT_DOUBLE_EQ(a.equity, py::round(a.balance + ps[0].profit + ps[1].profit, 2));
  // The margins of the buy and the sell add up instead of cancelling out. At a price of 1.10 for
  // both they come to 550 + 220 = 770.
  EXPECT_DOUBLE_EQ(a.margin, py::round((0.5 * t.ask + 0.2 * t.bid) * 100000 / 100, 2));
  EXPECT_DOUBLE_EQ(a.margin_free, py::round(a.equity - a.margin, 2));
  EXPECT_EQ(a.currency, "USD");
  EXPECT_EQ(a.leverage, 100);
  EXPECT_EQ(a.trade_mode, mt5::ACCOUNT_TRADE_MODE_DEMO);
}

TEST_F(SimTrading, RefusalsCarryTheBrokersCodesAndBookNothing) {
  const auto t = tick("EURUSD");
  // One point of EURUSD, which has five decimals.
  const double p = 0.00001;
  // Types are 0 for a buy and 1 for a sell. Each case should break one rule only: 95 lots stay
  // below the maximum volume but need 104500 of margin at 1.10, far beyond the balance, and a stop
  // 9 points away misses the level of 10 by one.
  const struct {
    const char* what;
    std::string symbol;
    int type;
    double volume, sl, tp;
    int retcode;
  } cases[] = {
      {"below the minimum volume", "EURUSD", 0, 0.001, 0, 0, 10014},
      {"off the volume step", "EURUSD", 0, 0.015, 0, 0, 10014},
      {"above the maximum volume", "EURUSD", 0, 101, 0, 0, 10014},
      {"stop inside the stops level", "EURUSD", 0, 0.1, t.bid - 9 * p, 0, 10016},
      {"stop above a buy", "EURUSD", 0, 0.1, t.bid + 50 * p, 0, 10016},
      {"target below a buy", "EURUSD", 0, 0.1, 0, t.bid - 50 * p, 10016},
      {"stop below a sell", "EURUSD", 1, 0.1, t.ask - 50 * p, 0, 10016},
      {"margin beyond the free margin", "EURUSD", 0, 95, 0, 0, 10019},
      {"fill-or-kill where only immediate-or-cancel is allowed", "BTCUSD", 0, 0.1, 0, 0, 10030},
      {"unknown symbol", "EURUSD.x", 0, 0.1, 0, 0, 10013},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(open(c.symbol, c.type, c.volume, c.sl, c.tp).retcode, c.retcode);
  }
  // Exactly the stops level is allowed.
  EXPECT_EQ(open("EURUSD", 0, 0.1, t.bid - 10 * p, t.bid + 10 * p).retcode, 10009);
  // The refused orders must have left nothing behind, so the first position is the one just
  // opened.
  const auto ticket = positions().at(0).ticket;
  EXPECT_EQ(close(ticket, 0.1, mt5::ORDER_TYPE_BUY).retcode, 10013);  // same direction
  EXPECT_EQ(close(ticket, 0.2).retcode, 10014);                       // more than is open
  // Built by hand because close() looks the position up first and would throw for a ticket that
  // does not exist.
  TerminalOrderRequest gone;
  gone.symbol = "EURUSD";
  gone.volume = 0.1;
  gone.type = mt5::ORDER_TYPE_SELL;
  gone.position = 999;
  EXPECT_EQ(sim_->order_send(gone)->retcode, 10036);
  EXPECT_EQ(positions().size(), 1u);
  // Only the commission of the single accepted order, 0.1 lot at 3.50, has left the balance.
  EXPECT_DOUBLE_EQ(sim_->account_info()->balance, 10000.0 - 0.35);
}

TEST_F(SimTrading, StopsAndTargetsMoveWithinTheStopsLevel) {
  const auto t = tick("EURUSD");
  const auto ticket = open("EURUSD", mt5::ORDER_TYPE_BUY, 0.1).order;
  // Rounded to the symbol's five digits, so the stored levels can be compared for equality below.
  const double sl = py::round(t.bid - 0.0020, 5), tp = py::round(t.bid + 0.0030, 5);
  EXPECT_EQ(modify(ticket, sl, tp).retcode, mt5::TRADE_RETCODE_DONE);
  EXPECT_EQ(positions()[0].sl, sl);
  EXPECT_EQ(positions()[0].tp, tp);
  EXPECT_EQ(modify(ticket, sl, tp).retcode, 10025);  // no changes
  // Five points from the bid, inside the level of ten.
  EXPECT_EQ(modify(ticket, t.bid - 0.00005, tp).retcode, 10016);
  EXPECT_EQ(modify(ticket, 1.2345678, 0).retcode, 10016);  // above the bid
  // Zero for both is a change here, since levels were set before, and clears them.
  EXPECT_EQ(modify(ticket, 0, 0).retcode, mt5::TRADE_RETCODE_DONE);
  EXPECT_EQ(positions()[0].sl, 0.0);
  EXPECT_EQ(modify(424242, sl, tp).retcode, 10036);
}

TEST_F(SimTrading, PartialClosesLeaveTheRestAndBookEveryDeal) {
  const auto t = tick("EURUSD");
  const auto ticket = open("EURUSD", mt5::ORDER_TYPE_BUY, 0.3).order;
  // Lets the price move, so that a close booked at the opening quote would show up.
  clock_.advance(40s);
  const auto t2 = tick("EURUSD");
  const auto part = close(ticket, 0.1);
  ASSERT_EQ(part.retcode, mt5::TRADE_RETCODE_DONE);
  EXPECT_EQ(part.price, t2.bid);
  EXPECT_EQ(part.volume, 0.1);
  ASSERT_EQ(positions().size(), 1u);
  // Compared exactly on purpose: 0.3 - 0.1 in doubles is 0.19999999999999998, so the remaining
  // volume has to be rounded and not just subtracted.
  EXPECT_EQ(positions()[0].volume, 0.2);
  EXPECT_EQ(positions()[0].ticket, ticket);

  clock_.advance(3min);
  const auto t3 = tick("EURUSD");
  EXPECT_EQ(close(ticket, 0.2).retcode, mt5::TRADE_RETCODE_DONE);
  EXPECT_TRUE(positions().empty());

  // The opening and both closes are found under the one position ticket.
  const auto ds = deals(ticket);
  ASSERT_EQ(ds.size(), 3u);
  EXPECT_EQ(ds[0].entry, mt5::DEAL_ENTRY_IN);
  EXPECT_DOUBLE_EQ(ds[0].commission, -1.05);
  // Slot 0 belongs to the opening deal and is not read; the loop starts at the first close. Both
  // profits are measured from the opening ask.
  const double profits[] = {0, py::round((t2.bid - t.ask) * 0.1 * 100000, 2),
                            py::round((t3.bid - t.ask) * 0.2 * 100000, 2)};
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(ds[i].entry, mt5::DEAL_ENTRY_OUT);
    EXPECT_EQ(ds[i].type, mt5::DEAL_TYPE_SELL);
    EXPECT_EQ(ds[i].position_id, ticket);
    EXPECT_EQ(ds[i].comment, "brx-close");
    EXPECT_EQ(ds[i].magic, 5);  // the closing order's magic number
    EXPECT_DOUBLE_EQ(ds[i].profit, profits[i]);
    EXPECT_EQ(ds[i].swap, 0.0);
    EXPECT_EQ(ds[i].fee, 0.0);
  }
  EXPECT_DOUBLE_EQ(ds[1].commission, -0.35);
  EXPECT_DOUBLE_EQ(ds[2].commission, -0.70);
  EXPECT_EQ(ds[2].price, t3.bid);
  // The balance moved by exactly the money of the deals.
  double net = 0;
  // Counts the opening commission too, so the sum covers everything since the deposit.
  for (const auto& d : ds) net += d.profit + d.commission + d.swap + *d.fee;
  EXPECT_NEAR(sim_->account_info()->balance, 10000.0 + net, 1e-9);
}

// Both the stop and the target lie inside the range of the minute after the opening, and the
// first tick after it touches neither; whichever level a later tick reaches first closes the
// position, at that tick's time and price. Minutes are searched until both outcomes were seen.
TEST_F(SimTrading, StopsAndTargetsInsideOneBarTriggerInTickOrder) {
  SimConfig c;
  // With a stops level above zero the server could refuse levels this close to the price.
  for (auto& s : c.instruments) s.stops_level = 0;
  for (const int type : {mt5::ORDER_TYPE_BUY, mt5::ORDER_TYPE_SELL}) {
    SCOPED_TRACE(type);
    const bool buy = type == mt5::ORDER_TYPE_BUY;
    // The side on which the position would be closed, and so the one its stop and target are
    // compared with.
    const auto px = [&](const TerminalTick& t) { return buy ? t.bid : t.ask; };
    bool seen[2] = {false, false};  // stop first, target first
    UtcTime start = simtest::wednesday_noon();
    for (int tries = 0; tries < 500 && !(seen[0] && seen[1]); ++tries, start += 1min) {
      // The ticks of the minute, read one by one from a twin terminal with the same seed.
      ManualClock twin_clock(start);
      // The same seed and start give the same prices, so the twin shows the coming ticks without
      // touching the terminal under test.
      auto twin = connected(c, twin_clock);
      std::vector<TerminalTick> ticks;
      // Twelve readings five seconds apart cover one minute; reading 0 is the moment of opening.
      for (int k = 0; k < 12; ++k) {
        twin_clock.set(start + std::chrono::seconds(5 * k));
        ticks.push_back(*twin->symbol_info_tick("EURUSD"));
      }
      // Covers readings 1 to 11 only. The opening price is left out because it cannot trigger
      // anything.
      double lo = px(ticks[1]), hi = lo;
      for (int k = 2; k < 12; ++k) {
        lo = std::min(lo, px(ticks[k]));
        hi = std::max(hi, px(ticks[k]));
      }
      const double px0 = px(ticks[0]), px1 = px(ticks[1]);
      // The opening price must lie strictly between the levels for both to be valid, and the next
      // tick too, so that neither level is reached at once. Other minutes are skipped.
      if (!(lo < px0 && px0 < hi && lo < px1 && px1 < hi)) continue;
      // The search is sure to end: lowest and highest come from readings 1 to 11, and reading 1
      // has just been shown to be neither.
      std::size_t first = 2;
      while (px(ticks[first]) != lo && px(ticks[first]) != hi) ++first;
      // For a buy the stop is the low and the target the high; for a sell it is the other way
      // round.
      const bool stop = px(ticks[first]) == (buy ? lo : hi);
      // One example of each outcome is enough, so a repeated one goes on to the next minute.
      if (seen[stop ? 0 : 1]) continue;
      seen[stop ? 0 : 1] = true;

      ManualClock clock(start);
      auto sim = connected(c, clock);
      TerminalOrderRequest r;
      r.symbol = "EURUSD";
      r.volume = 0.1;
      r.type = type;
      r.sl = buy ? lo : hi;
      r.tp = buy ? hi : lo;
      r.magic = 9;
      const auto opened = *sim->order_send(r);
      ASSERT_EQ(opened.retcode, 10009);
      // A single jump past the whole minute: the next call has to find the trigger among past
      // ticks, not in the current price.
      clock.advance(10min);
      EXPECT_TRUE(sim->positions_get({})->empty());
      const auto ds = *sim->history_deals_get(opened.order);
      ASSERT_EQ(ds.size(), 2u);
      EXPECT_EQ(ds[1].time, ticks[first].time);
      EXPECT_EQ(ds[1].price, px(ticks[first]));
      // Closed by the broker, the deal carries the magic number of the opening order.
      EXPECT_EQ(ds[1].magic, 9);
      EXPECT_EQ(ds[1].comment.substr(0, 4), stop ? "[sl " : "[tp ");
      const double open_px = buy ? ticks[0].ask : ticks[0].bid;
      const double move = buy ? ds[1].price - open_px : open_px - ds[1].price;
      EXPECT_DOUBLE_EQ(ds[1].profit, py::round(move * 0.1 * 100000, 2));
    }
    // Guards against passing empty: if no suitable minute turned up, the checks above never ran.
    EXPECT_TRUE(seen[0] && seen[1]);
  }
}

TEST_F(SimTrading, ProfitIsConvertedIntoTheAccountCurrency) {
  // These rates stay valid for the whole table, since the clock moves only after it.
  const double usdjpy = tick("USDJPY").bid, usdchf = tick("USDCHF").bid,
               gbpusd = tick("GBPUSD").bid;
  const struct {
    // Expected values are price move times units, then converted. USDJPY: 0.5 x 100000 = 50000
    // JPY, divided by the USDJPY bid, about 333.33 USD at 150. EURGBP: 100 GBP, multiplied by the
    // GBPUSD bid. XAUUSD: a move of 10 giving 1000 means 100 units per lot.
    const char* symbol;
    int type;
    double volume, open, close, expected;
  } cases[] = {
      {"USDJPY", 0, 1.0, 150.000, 150.500, 0.5 * 100000 / usdjpy},
      {"USDCHF", 1, 1.0, 0.88000, 0.87500, 0.005 * 100000 / usdchf},
      {"EURJPY", 1, 0.5, 160.000, 160.400, -0.4 * 50000 / usdjpy},
      {"EURGBP", 0, 1.0, 0.85000, 0.85100, 0.001 * 100000 * gbpusd},
      {"EURUSD", 1, 2.0, 1.10000, 1.09000, 0.01 * 200000},
      {"XAUUSD", 0, 1.0, 2000.00, 2010.00, 1000.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol);
    const auto got = sim_->order_calc_profit(c.type, c.symbol, c.volume, c.open, c.close);
    ASSERT_TRUE(got);
    // The tolerance scales with the result, as the calculators do not round to cents.
    EXPECT_NEAR(*got, c.expected, 1e-9 * std::fabs(c.expected));
  }
  // 100000 units at 1.1 with leverage 100 are 1100 USD. In the next line the base currency is the
  // dollar itself, so the rate drops out and 1000 remains.
  EXPECT_NEAR(*sim_->order_calc_margin(0, "EURUSD", 1.0, 1.1), 1100.0, 1e-9);
  EXPECT_NEAR(*sim_->order_calc_margin(1, "USDJPY", 1.0, usdjpy), 1000.0, 1e-9);
  EXPECT_FALSE(sim_->order_calc_profit(0, "NOPE", 1, 1, 2));

  // Closed positions book their profit converted at the closing quotes.
  for (const char* s : {"USDJPY", "USDCHF"}) {
    SCOPED_TRACE(s);
    const auto opened = open(s, mt5::ORDER_TYPE_BUY, 1.0);
    clock_.advance(7min);
    const auto t = tick(s);
    ASSERT_EQ(close(opened.order, 1.0).retcode, 10009);
    const auto out = deals(opened.order).back();
    // The closing bid is both the closing price and the conversion rate. Opened at 150.00 and
    // closed at 150.30, the profit is 30000 JPY / 150.30 = 199.60 USD.
    EXPECT_DOUBLE_EQ(out.profit, py::round((t.bid - opened.price) * 100000 / t.bid, 2));
  }
}

}  // namespace
}  // namespace brontix

namespace brontix {
namespace {

// Tuesday 2025-12-16 12:00 UTC; the server day rolls at 22:00 UTC.
class SimSwap : public SimTrading {
 protected:
  SimSwap() {
    // The base fixture has already opened a terminal at Wednesday noon. It is replaced after the
    // clock is set back, so the new account starts on Tuesday and passes the Wednesday roll.
    clock_.set(simtest::utc(2025, 12, 16, 12));
    sim_ = connected(SimConfig{}, clock_);
  }
  double swap_of(std::int64_t ticket) {
    // An absent swap turns into an impossible value, so it fails a comparison instead of passing
    // for zero.
    return sim_->positions_get(PositionsQuery::of_ticket(ticket))->at(0).swap.value_or(-999);
  }
};

TEST_F(SimSwap, IsChargedAtEachDayRollTripleOnWednesdayAndBookedByTheClosingDeals) {
  const auto buy = open("EURUSD", mt5::ORDER_TYPE_BUY, 1.0);    // -7 points a night
  const auto sell = open("EURUSD", mt5::ORDER_TYPE_SELL, 0.5);  // +2 points a night
  // 15 points of 0.001 on 10000 units are 150 JPY a night.
  const auto yen = open("USDJPY", mt5::ORDER_TYPE_BUY, 0.1);    // +15 points of JPY
  ASSERT_EQ(buy.retcode, mt5::TRADE_RETCODE_DONE);
  // This is 21:00 UTC, one hour short of the roll.
  clock_.advance(9h);  // before the roll
  EXPECT_EQ(swap_of(buy.order), 0.0);

  // Amounts are running totals. One point on one lot of EURUSD is 1 USD, so the buy goes -7, then
  // -7 - 21 = -28, then -28 - 14 = -42; the sell at half a lot earns 1, 4 and 6.
  const struct {
    UtcTime at;
    double buy, sell;
  } steps[] = {
      {simtest::utc(2025, 12, 17, 12), -7.0, 1.0},   // Tuesday night
      {simtest::utc(2025, 12, 18, 12), -28.0, 4.0},  // Wednesday night: three days
      {simtest::utc(2025, 12, 22, 12), -42.0, 6.0},  // Thursday, Friday; none at the weekend
  };
  for (const auto& s : steps) {
    // The last step jumps four days at once, so a single call has to apply every roll it passed.
    clock_.set(s.at);
    EXPECT_DOUBLE_EQ(swap_of(buy.order), s.buy);
    EXPECT_DOUBLE_EQ(swap_of(sell.order), s.sell);
  }
  // 150 JPY a night for 0.1 lot, six nights, each converted at the rate of its roll.
  EXPECT_NEAR(swap_of(yen.order), 6 * 150 / tick("USDJPY").bid, 0.3);

  const auto before = *sim_->account_info();
  double floating = 0;
  for (const auto& p : positions()) floating += p.profit + p.swap.value_or(0.0);
  // Swap counts towards equity while the position is open but has not yet reached the balance.
  EXPECT_DOUBLE_EQ(before.equity, py::round(before.balance + floating, 2));

  ASSERT_EQ(close(buy.order, 0.4).retcode, mt5::TRADE_RETCODE_DONE);
  // Closing 0.4 of the lot books the same share of the swap, 0.4 x -42 = -16.8, and leaves -25.2
  // on the rest.
  EXPECT_DOUBLE_EQ(swap_of(buy.order), -25.2);
  ASSERT_EQ(close(buy.order, 0.6).retcode, mt5::TRADE_RETCODE_DONE);
  const auto ds = deals(buy.order);
  ASSERT_EQ(ds.size(), 3u);
  EXPECT_DOUBLE_EQ(ds[1].swap, -16.8);
  EXPECT_DOUBLE_EQ(ds[2].swap, -25.2);
  // The opening deal is left out, because its commission was already part of the balance read
  // before the closes.
  const double booked =
      ds[1].profit + ds[1].commission + ds[1].swap + ds[2].profit + ds[2].commission + ds[2].swap;
  EXPECT_DOUBLE_EQ(sim_->account_info()->balance, py::round(before.balance + booked, 2));
}

}  // namespace
}  // namespace brontix
