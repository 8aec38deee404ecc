// The simulated terminal's saved books (restart) and its failure switches.
#include <gtest/gtest.h>

#include <filesystem>

#include "broker/sim/sim_test_support.h"
#include "testing/temp_dir.h"

namespace brontix {
namespace {

using simtest::connected;
using namespace std::chrono_literals;

// Builds a market order in which type 0 buys and 1 sells, and a stop or target of 0 means none.
// Magic and comment are filled in so that the restart test can see them survive. The position
// field stays unset, so the order opens a new position unless the caller names one to close.
TerminalOrderRequest market(const std::string& symbol, int type, double volume, double sl = 0,
                            double tp = 0) {
  TerminalOrderRequest r;
  r.symbol = symbol;
  r.volume = volume;
  r.type = type;
  r.sl = sl;
  r.tp = tp;
  r.magic = 31;
  r.comment = "brx-restart";
  return r;
}

TEST(SimRestart, KeepsPositionsDealsBalanceAndTickets) {
  testing::TempDir dir;
  SimConfig c;
  // The test does not create the data directory, so saving the state has to.
  c.state_file = dir / "data/sim_state.json";
  ManualClock clock(simtest::wednesday_noon());
  std::vector<TerminalPosition> before;
  std::vector<TerminalDeal> deals_before;
  double balance = 0;
  std::int64_t last_order = 0;
  {
    // This terminal lives only to the end of the block. It must be gone before the second one
    // opens the same state file, as two at once would both own the books.
    auto sim = connected(c, clock);
    const auto bid = sim->symbol_info_tick("EURUSD")->bid;
    const auto a = sim->order_send(market("EURUSD", 0, 0.3, bid - 0.0100, bid + 0.0100));
    sim->order_send(market("XAUUSD", 1, 0.1));
    // A sell that names the bought position reduces it instead of opening another: 0.3 - 0.1
    // leaves 0.2 lots. The ticket of the opening order serves as the position's ticket.
    TerminalOrderRequest part = market("EURUSD", 1, 0.1);
    part.position = a->order;
    last_order = sim->order_send(part)->order;
    before = *sim->positions_get({});
    deals_before = *sim->history_deals_get(a->order);
    balance = sim->account_info()->balance;
  }
  EXPECT_TRUE(std::filesystem::exists(c.state_file));
  // Once the terminal is gone, only the finished state file remains, with no .tmp file beside it.
  EXPECT_FALSE(std::filesystem::exists(c.state_file.string() + ".tmp"));

  auto sim = connected(c, clock);
  const auto after = *sim->positions_get({});
  // The partly closed EURUSD position and the gold position; the closing order added a deal but no
  // position.
  ASSERT_EQ(after.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(after[i].ticket, before[i].ticket);
    EXPECT_EQ(after[i].symbol, before[i].symbol);
    EXPECT_EQ(after[i].type, before[i].type);
    EXPECT_EQ(after[i].volume, before[i].volume);
    EXPECT_EQ(after[i].price_open, before[i].price_open);
    EXPECT_EQ(after[i].sl, before[i].sl);
    EXPECT_EQ(after[i].tp, before[i].tp);
    EXPECT_EQ(after[i].magic, before[i].magic);
    EXPECT_EQ(after[i].comment, before[i].comment);
    EXPECT_EQ(after[i].time, before[i].time);
    EXPECT_EQ(after[i].profit, before[i].profit);  // same clock, same prices
  }
  EXPECT_EQ(*sim->history_deals_get(before[0].ticket), deals_before);
  EXPECT_EQ(sim->account_info()->balance, balance);
  // Ticket numbering goes on after the last saved order. Starting over would give a new position
  // the ticket of an old one and mix up their deals.
  EXPECT_GT(sim->order_send(market("GBPUSD", 0, 0.1))->order, last_order);
}

TEST(SimRestart, StopsReachedWhileTheWorkerWasDownAreBookedAtTheirTick) {
  testing::TempDir dir;
  SimConfig c;
  c.state_file = dir / "sim_state.json";
  ManualClock clock(simtest::wednesday_noon());
  ManualClock steady_clock(simtest::wednesday_noon());
  // It has the same default seed and start time as the terminal that is restarted, so both see the
  // same prices and can take the same request.
  auto steady = connected(SimConfig{}, steady_clock);  // runs without a restart
  std::int64_t ticket = 0;
  {
    auto sim = connected(c, clock);
    const auto bid = sim->symbol_info_tick("EURUSD")->bid;
    // Stop and target lie 0.0010 either side of the bid. The test does not fix which is reached
    // first, only that both terminals agree on it.
    const auto r = market("EURUSD", 0, 0.2, bid - 0.0010, bid + 0.0010);
    ticket = sim->order_send(r)->order;
    EXPECT_EQ(steady->order_send(r)->retcode, mt5::TRADE_RETCODE_DONE);
  }
  clock.advance(6h);
  steady_clock.advance(30min);
  // Asking halfway makes this terminal work through the six hours in two parts, while the
  // restarted one does it in one. The booked result must not depend on how often anyone asks.
  steady->positions_get({});
  steady_clock.advance(5h + 30min);
  auto sim = connected(c, clock);
  EXPECT_TRUE(sim->positions_get({})->empty());
  const auto restarted = *sim->history_deals_get(ticket);
  const auto continuous = *steady->history_deals_get(ticket);
  ASSERT_EQ(restarted.size(), 2u);
  ASSERT_EQ(continuous.size(), 2u);
  // Deal 0 is the opening and deal 1 the close. Equal times show that the close is booked at the
  // tick that reached the level, not at the moment of the restart.
  EXPECT_EQ(restarted[1].time, continuous[1].time);
  EXPECT_EQ(restarted[1].price, continuous[1].price);
  EXPECT_EQ(restarted[1].profit, continuous[1].profit);
  EXPECT_EQ(restarted[1].comment, continuous[1].comment);
}

TEST(SimRestart, AnUnreadableStateIsSetAsideForANewAccount) {
  testing::TempDir dir;
  // The JSON breaks off after a key, as in a file that was only partly written.
  dir.write("sim_state.json", "{\"login\": ");
  SimConfig c;
  c.state_file = dir / "sim_state.json";
  c.balance = 2500;
  ManualClock clock(simtest::wednesday_noon());
  auto sim = connected(c, clock);
  // The new account starts from the configured 2500, not from the default 10000.
  EXPECT_EQ(sim->account_info()->balance, 2500.0);
  // The unreadable text is kept unchanged under .bad, and a fresh state file takes its place on
  // connecting, before any order is sent.
  EXPECT_EQ(dir.read("sim_state.json.bad"), "{\"login\": ");
  EXPECT_TRUE(std::filesystem::exists(c.state_file));
}

// The clock is declared before the terminal because members are initialised in that order and the
// terminal is built on the clock.
class SimFaultsTest : public ::testing::Test {
 protected:
  SimFaultsTest() : clock_(simtest::wednesday_noon()), sim_(connected(SimConfig{}, clock_)) {}
  // Edits a copy of the current faults and puts it back, so switches set earlier stay on unless
  // the function first assigns SimFaults{}.
  void set(const std::function<void(SimFaults&)>& fn) {
    SimFaults f = sim_->faults();
    fn(f);
    sim_->set_faults(f);
  }
  ManualClock clock_;
  std::unique_ptr<SimTerminal> sim_;
};

TEST_F(SimFaultsTest, DisconnectedTerminalAnswersNothingUntilItReconnects) {
  set([](SimFaults& f) { f.disconnected = true; });
  EXPECT_FALSE(sim_->terminal_info());
  EXPECT_FALSE(sim_->account_info());
  EXPECT_FALSE(sim_->symbol_info_tick("EURUSD"));
  EXPECT_FALSE(sim_->order_send(market("EURUSD", 0, 0.1)));
  EXPECT_FALSE(sim_->initialize());
  // The code belongs to the call that failed last, here initialize, so it is read before anything
  // else is asked.
  EXPECT_EQ(sim_->last_error().code, -10003);
  set([](SimFaults& f) { f.disconnected = false; });
  EXPECT_FALSE(sim_->terminal_info());  // still needs initialize
  EXPECT_TRUE(sim_->initialize());
  EXPECT_TRUE(sim_->terminal_info());
  sim_->shutdown();
  EXPECT_FALSE(sim_->account_info());
}

TEST_F(SimFaultsTest, EachSwitchFailsItsOwnCall) {
  set([](SimFaults& f) { f.no_account = true; });
  EXPECT_TRUE(sim_->terminal_info());
  EXPECT_FALSE(sim_->account_info());
  set([](SimFaults& f) {
    // Clears the previous switch, so that a failure below can only come from the one set next.
    f = SimFaults{};
    f.algo_trading_off = true;
  });
  EXPECT_FALSE(sim_->terminal_info()->trade_allowed);
  EXPECT_EQ(sim_->order_send(market("EURUSD", 0, 0.1))->retcode, 10027);
  set([](SimFaults& f) {
    f = SimFaults{};
    f.missing_ticks = {"EURUSD"};
  });
  EXPECT_FALSE(sim_->symbol_info_tick("EURUSD"));
  // The record itself is still answered without a tick, but with a bid of 0. A caller has to take
  // that as no price.
  EXPECT_EQ(sim_->symbol_info("EURUSD")->bid, 0.0);
  EXPECT_TRUE(sim_->symbol_info_tick("GBPUSD"));
  EXPECT_EQ(sim_->order_send(market("EURUSD", 0, 0.1))->retcode, 10021);
  set([](SimFaults& f) {
    f = SimFaults{};
    f.refuse_orders = true;
  });
  const auto refused = sim_->order_send(market("EURUSD", 0, 0.1));
  EXPECT_EQ(refused->retcode, mt5::TRADE_RETCODE_REJECT);
  EXPECT_EQ(refused->comment, "Request rejected");
  set([](SimFaults& f) {
    f = SimFaults{};
    f.order_send_none = true;
  });
  EXPECT_FALSE(sim_->order_send(market("EURUSD", 0, 0.1)));
  EXPECT_EQ(sim_->last_error().code, -10001);
  // None of the orders sent so far in this test may have left a position or touched the balance.
  EXPECT_TRUE(sim_->positions_get({})->empty());
  EXPECT_EQ(sim_->account_info()->balance, 10000.0);

  set([](SimFaults& f) {
    f = SimFaults{};
    f.delay_new_positions = true;
  });
  const auto opened = sim_->order_send(market("EURUSD", 0, 0.1));
  EXPECT_EQ(opened->retcode, mt5::TRADE_RETCODE_DONE);
  // The order is done, yet the first listing leaves its position out. That uses up the delay, and
  // the same question asked again finds it.
  EXPECT_TRUE(sim_->positions_get(PositionsQuery::of_symbol("EURUSD"))->empty());
  ASSERT_EQ(sim_->positions_get(PositionsQuery::of_symbol("EURUSD"))->size(), 1u);
  EXPECT_EQ(sim_->positions_get({})->at(0).ticket, opened->order);
}

}  // namespace
}  // namespace brontix
