// The broker client on the simulated terminal, end to end.
#include <gtest/gtest.h>

#include "broker/mt5_client.h"
#include "broker/sim/sim_test_support.h"
#include "core/py.h"

namespace brontix {
namespace {

using namespace std::chrono_literals;

// Start sets the clock, builds the simulated terminal on it and installs that terminal as the
// backend, so a test calls it before its MT5Client connects. The fixture keeps its own pointer to
// the terminal so that a test can switch faults while the client runs. TearDown takes the backend
// out again, which keeps one test's terminal from reaching the next.
class SimClient : public ::testing::Test {
 protected:
  void start(SimConfig c, UtcTime now) {
    clock_.set(now);
    sim_ = std::make_shared<SimTerminal>(std::move(c), clock_);
    use_backend(sim_);
  }
  void TearDown() override { use_backend(nullptr); }

  ManualClock clock_;
  std::shared_ptr<SimTerminal> sim_;
};

TEST_F(SimClient, TradesThroughTheBrokerClient) {
  SimConfig c;
  for (auto& s : c.instruments) s.name = s.base + ".m";
  start(c, simtest::wednesday_noon());
  // The callback does nothing, so a wait that goes through it costs no real time.
  MT5Client client(1001, clock_, [](std::chrono::milliseconds) {});
  client.connect();
  EXPECT_TRUE(client.is_demo());
  EXPECT_TRUE(client.algo_trading_enabled());
  const auto gold = client.resolve_symbol("XAUUSD");
  ASSERT_TRUE(gold);
  EXPECT_EQ(*gold, "XAUUSD.m");
  EXPECT_FALSE(client.resolve_symbol("DE40"));
  EXPECT_TRUE(client.market_open(*gold));

  const auto h1 = client.rates(*gold, "H1", 320);
  ASSERT_TRUE(h1);
  // The terminal counts the forming bar among the 320; the client hands back one fewer.
  EXPECT_EQ(h1->size(), 319u);
  const auto spec = client.spec(*gold);
  const auto tick = *client.tick(*gold);
  // Gold has a point of 0.01 and a stops level of 50 points, that is 0.50, so levels 5.0 from the
  // bid are well outside it.
  const auto opened =
      client.open_market(*gold, "buy", 0.1, tick.bid - 5.0, tick.bid + 5.0, "brx-test");
  ASSERT_TRUE(opened.ok) << opened.message;
  EXPECT_EQ(*opened.price, tick.ask);
  auto mine = client.positions(*gold);
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0].ticket, *opened.ticket);
  EXPECT_TRUE(client.modify_sl(mine[0], tick.bid - 3.0));
  EXPECT_TRUE(client.close_position(client.positions(*gold)[0], 0.05));
  clock_.advance(1min);
  EXPECT_TRUE(client.close_position(client.positions(*gold)[0]));
  const auto result = client.closed_result(*opened.ticket);
  ASSERT_TRUE(result);
  const auto costs = client.position_costs(*opened.ticket);
  // Opening 0.1 lots costs 3.5 * 0.1 = 0.35. Each half closed costs 3.5 * 0.05 = 0.175, rounded to
  // cents on its own before the sum.
  EXPECT_DOUBLE_EQ(costs.commission, -0.35 - 2 * py::round(3.5 * 0.05, 2));
  EXPECT_NEAR(client.account()->balance, 10000.0 + result->net, 1e-9);
  EXPECT_EQ(spec.stops_level, 50);

  // A position that the first listing misses still answers the order's ticket.
  auto f = sim_->faults();
  f.delay_new_positions = true;
  sim_->set_faults(f);
  const auto late = client.open_market(*gold, "sell", 0.1, 0, 0, "brx-test");
  ASSERT_TRUE(late.ok);
  // The missed listing was used up inside open_market; otherwise at(0) would throw here.
  EXPECT_EQ(client.positions(*gold).at(0).ticket, *late.ticket);
  EXPECT_FALSE(client.snapshot({"XAUUSD"}).empty());
}

TEST_F(SimClient, SeesTheForexMarketClosedAtTheWeekend) {
  start(SimConfig{}, simtest::utc(2025, 12, 20, 12));  // Saturday
  MT5Client client(1, clock_, [](std::chrono::milliseconds) {});
  client.connect();
  const auto eurusd = *client.resolve_symbol("EURUSD");
  const auto btc = *client.resolve_symbol("BTCUSD");
  EXPECT_FALSE(client.market_open(eurusd));
  EXPECT_TRUE(client.market_open(btc));
  EXPECT_FALSE(client.open_market(eurusd, "buy", 0.1, 0, 0, "brx-x").ok);
}

TEST_F(SimClient, ConnectRefusesWhileTheTerminalIsDown) {
  start(SimConfig{}, simtest::wednesday_noon());
  SimFaults f;
  f.disconnected = true;
  sim_->set_faults(f);
  MT5Client client(1, clock_, [](std::chrono::milliseconds) {});
  // EXPECT_THROW alone would not show the message, which has to carry the terminal's error code.
  try {
    client.connect();
    FAIL() << "connect succeeded";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("-10003"), std::string::npos) << e.what();
  }
  f.disconnected = false;
  // The terminal is reachable again, but connect must still refuse without an account.
  f.no_account = true;
  sim_->set_faults(f);
  EXPECT_THROW(client.connect(), std::runtime_error);
}

}  // namespace
}  // namespace brontix
