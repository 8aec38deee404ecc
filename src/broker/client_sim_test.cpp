// The broker client end to end against the simulated terminal.
#include <gtest/gtest.h>

#include <cmath>

#include "broker/mt5_client.h"
#include "broker/sim/sim_test_support.h"
#include "core/py.h"

namespace brontix {
namespace {

using namespace std::chrono_literals;

// No backend is installed until a test calls start, which lets a test begin without a terminal.
// The simulator and the clients share one manual clock, so time moves only when a test advances
// it.
class ClientOnSim : public ::testing::Test {
 protected:
  void start(SimConfig c = {}) {
    sim_ = std::make_shared<SimTerminal>(std::move(c), clock_);
    use_backend(sim_);
  }
  void TearDown() override { use_backend(nullptr); }
  // Reads the current faults, changes them and writes them back, so faults set earlier stay on
  // until cleared. The parameter is a plain function pointer, so the lambdas passed in cannot
  // capture anything.
  void fault(void (*set)(SimFaults&)) {
    auto f = sim_->faults();
    set(f);
    sim_->set_faults(f);
  }
  // The client's waits are recorded in waits_ instead of slept, so reconnect delays cost no test
  // time and can be checked.
  MT5Client client(std::int64_t magic) {
    return MT5Client(magic, clock_, [this](std::chrono::milliseconds d) { waits_.push_back(d); });
  }
  // The text of connect's error, or an empty string when it succeeds.
  static std::string error_of(MT5Client& c) {
    try {
      c.connect();
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "";
  }

  // Declared before sim_, so it is destroyed after the simulator that was given it.
  ManualClock clock_{simtest::wednesday_noon()};
  std::shared_ptr<SimTerminal> sim_;
  std::vector<std::chrono::milliseconds> waits_;
};

TEST_F(ClientOnSim, ConnectRefusesAndReconnects) {
  MT5Client c = client(1);
  // start has not run yet, so there is no backend and connect has to report that first.
  EXPECT_EQ(
      error_of(c),
      "Terminal nije dostupan: ova verzija radi sa simuliranim terminalom (mt5: backend: sim u "
      "config.yaml). Pokreni scripts/install-deps.sh, pa make run.");
  start();
  fault([](SimFaults& f) { f.disconnected = true; });
  const std::string down = error_of(c);
  // The middle of the message is the terminal's own last error, read from the simulator after the
  // failed attempt.
  EXPECT_EQ(down, "Ne mogu da se povežem na MT5 terminal: " + sim_->last_error().text() +
                      ". Otvori MetaTrader 5 i uloguj se na nalog.");
  fault([](SimFaults& f) {
    f.disconnected = false;
    f.no_account = true;
  });
  EXPECT_EQ(error_of(c), "MT5 je otvoren, ali nijedan nalog nije ulogovan.");
  fault([](SimFaults& f) { f.no_account = false; });
  c.connect();
  // On a healthy connection this must return without waiting, as the empty waits_ shows.
  c.ensure_connected();
  EXPECT_TRUE(waits_.empty());

  // The terminal goes away: the reconnect fails with connect's error, then succeeds.
  fault([](SimFaults& f) { f.disconnected = true; });
  try {
    c.ensure_connected();
    // FAIL returns from the test instead of throwing, so the handler below cannot swallow it.
    FAIL() << "reconnected to a terminal that is down";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Ne mogu da se povežem na MT5 terminal: ", 0), 0u);
  }
  fault([](SimFaults& f) { f.disconnected = false; });
  c.ensure_connected();
  // Each of the two reconnects waited three seconds once, the failed one as well as the successful
  // one.
  EXPECT_EQ(waits_, (std::vector<std::chrono::milliseconds>{3s, 3s}));
  EXPECT_TRUE(c.account().has_value());
}

TEST_F(ClientOnSim, ResolvesSuffixedNamesShortestFirst) {
  SimConfig cfg;
  std::vector<SimInstrument> offered;
  // The loop variable is a copy, so it can be renamed and pushed twice to offer one instrument
  // under two names.
  for (auto s : cfg.instruments) {
    if (s.base == "XAUUSD") {
      s.name = "XAUUSD.pro";
      offered.push_back(s);
      s.name = "XAUUSDc";
      offered.push_back(s);
    } else if (s.base == "EURUSD") {
      s.name = "EUR/USD.m";
      offered.push_back(s);
    } else if (s.base == "BTCUSD") {
      s.name = "BITCOIN";
      offered.push_back(s);
    }
  }
  // Replaces the default list, leaving only the renamed instruments; GBPUSD is therefore not
  // offered at all.
  cfg.instruments = offered;
  start(cfg);
  MT5Client c = client(1);
  c.connect();
  // XAUUSD.pro was offered first, but XAUUSDc is shorter (7 characters against 10) and has to win.
  EXPECT_EQ(c.resolve_symbol("XAUUSD"), "XAUUSDc");
  EXPECT_EQ(c.resolve_symbol("EURUSD"), "EUR/USD.m");
  // BITCOIN does not contain BTCUSD, so this name cannot be found by looking for a suffix.
  EXPECT_EQ(c.resolve_symbol("BTCUSD"), "BITCOIN");
  EXPECT_EQ(c.resolve_symbol("GBPUSD"), std::nullopt);
  // Only the name that failed to resolve is listed, not those found under another spelling.
  EXPECT_EQ(c.missing(), std::set<std::string>{"GBPUSD"});
}

TEST_F(ClientOnSim, RatesHoldOnlyClosedBars) {
  SimConfig cfg;
  // Thirty days hold plenty of minute bars but too few daily ones, which the D1 check below relies
  // on.
  cfg.history_days = 30;
  start(cfg);
  MT5Client c = client(1);
  c.connect();
  const std::string eur = *c.resolve_symbol("EURUSD");
  const auto minute_now = std::chrono::floor<std::chrono::minutes>(sim_->server_now());
  auto m1 = c.rates(eur, "M1");
  ASSERT_TRUE(m1);
  EXPECT_EQ(m1->size(), 299u);
  // The forming bar opens at the current minute, so the newest closed one opened a minute before
  // it.
  EXPECT_EQ(m1->time.back(), minute_now - 1min);
  for (std::size_t i = 1; i < m1->size(); ++i) ASSERT_LT(m1->time[i - 1], m1->time[i]);
  EXPECT_FALSE(c.rates(eur, "D1"));  // fewer than 50 daily bars
  // The range's instants are compared with server-clock bar times unshifted; ending hours after
  // now reaches the forming five-minute bar.
  auto range = c.rates_range(eur, "M5", clock_.utc_now() - 1h, clock_.utc_now() + 6h);
  ASSERT_TRUE(range);
  // Rounds the minute down to a multiple of five: at 14:03 the forming bar opened at 14:00.
  EXPECT_EQ(range->time.back(), minute_now - minute_now.time_since_epoch() % 5min);
}

TEST_F(ClientOnSim, OpensRefusesAndFallsBackToTheOrderTicket) {
  start();
  MT5Client c = client(1001);
  c.connect();
  const std::string eur = *c.resolve_symbol("EURUSD");
  // The clock does not move between this tick and the order, so the fill can be compared with the
  // bid exactly.
  const auto t = *c.tick(eur);
  const auto ok = c.open_market(eur, "sell", 0.1, t.bid + 0.005, t.bid - 0.01, "brx-zlato");
  ASSERT_TRUE(ok.ok) << ok.message;
  EXPECT_EQ(ok.message, "ok");
  EXPECT_EQ(ok.price, t.bid);
  EXPECT_EQ(c.positions(eur).at(0).ticket, ok.ticket);

  fault([](SimFaults& f) { f.refuse_orders = true; });
  const auto refused = c.open_market(eur, "buy", 0.1, 0, 0, "brx-zlato");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.message.rfind("retcode 10006: ", 0), 0u) << refused.message;
  EXPECT_FALSE(refused.ticket);
  // The earlier fault has to be switched off explicitly, or it would still apply to the next
  // order.
  fault([](SimFaults& f) {
    f.refuse_orders = false;
    f.order_send_none = true;
  });
  // With no result there is no retcode to quote, so the message carries the terminal's last error.
  const auto none = c.open_market(eur, "buy", 0.1, 0, 0, "brx-zlato");
  EXPECT_EQ(none.message, "order_send vratio None: " + sim_->last_error().text());
  fault([](SimFaults& f) {
    f.order_send_none = false;
    f.delay_new_positions = true;
  });
  // The new position is not listed at once, yet the open must still succeed with a ticket and the
  // ask as its price. That ticket must later find the position.
  const auto late = c.open_market(eur, "buy", 0.1, 0, 0, "brx-zlato");
  ASSERT_TRUE(late.ok);
  EXPECT_EQ(late.price, c.tick(eur)->ask);
  const auto listed = c.position_by_ticket(*late.ticket, MagicSet{1001});
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->comment, "brx-zlato");
}

TEST_F(ClientOnSim, PartialCloseSettlesOverEveryDeal) {
  start();
  MT5Client c = client(1001);
  c.connect();
  const std::string gold = *c.resolve_symbol("XAUUSD");
  // Taken before the open, so the comparison at the end covers opening costs as well.
  const double balance = c.account()->balance;
  const auto opened = c.open_market(gold, "buy", 0.2, 0, 0, "brx-zlato");
  ASSERT_TRUE(opened.ok);
  clock_.advance(5min);
  auto p = *c.position_by_ticket(*opened.ticket);
  // Closes a quarter of the position: 0.2 - 0.05 leaves 0.15 under the same ticket.
  ASSERT_TRUE(c.close_position(p, 0.05));
  EXPECT_DOUBLE_EQ(c.position_by_ticket(*opened.ticket)->volume, 0.15);
  // A ticket without a closed position gives no result rather than zeros.
  EXPECT_FALSE(c.closed_result(*opened.ticket + 1000));
  clock_.advance(5min);
  ASSERT_TRUE(c.close_position(*c.position_by_ticket(*opened.ticket), 1.0));  // capped
  EXPECT_FALSE(c.position_by_ticket(*opened.ticket));

  const auto result = c.closed_result(*opened.ticket);
  ASSERT_TRUE(result);
  const auto deals = *sim_->history_deals_get(*opened.ticket);
  // One opening deal and two closing ones; the exit price is that of the last.
  ASSERT_EQ(deals.size(), 3u);
  EXPECT_EQ(result->exit_price, deals.back().price);
  EXPECT_NEAR(c.account()->balance, balance + result->net, 1e-6);
  const auto costs = c.position_costs(*opened.ticket);
  EXPECT_LT(costs.commission, 0.0);
  // With commission and swap taken out, net must equal the profit of both closing deals plus the
  // fees of all three. An absent fee counts as zero.
  EXPECT_NEAR(result->net - costs.commission - costs.swap,
              deals[1].profit + deals[2].profit + deals[1].fee.value_or(0) +
                  deals[2].fee.value_or(0) + deals[0].fee.value_or(0),
              1e-9);
}

// Three clients with different magic numbers open the same trade on one account, so the snapshot
// can only tell the positions apart by magic.
TEST_F(ClientOnSim, SnapshotLabelsDesksAndLeavesForeignPositionsOut) {
  start();
  MT5Client floor = client(1000), desk = client(1001), manual = client(0);
  floor.connect();
  for (auto* c : {&floor, &desk, &manual}) c->resolve_symbol("EURUSD");
  const std::string eur = *floor.resolve_symbol("EURUSD");
  for (auto* c : {&floor, &desk, &manual})
    ASSERT_TRUE(c->open_market(eur, "buy", 0.1, 0, 0, "x").ok);
  // The map labels magic 1001 as "zlato"; the position of the snapshot's own client comes out as
  // "ai", and the one with magic 0 is left out.
  const auto snap = floor.snapshot({"EURUSD"}, {{1001, "zlato"}});
  ASSERT_EQ(snap.positions.size(), 2u);
  EXPECT_EQ(snap.positions[0].desk, "ai");
  EXPECT_EQ(snap.positions[1].desk, "zlato");
  EXPECT_EQ(snap.positions[0].symbol, "EURUSD");
  EXPECT_LT(snap.positions[0].commission, 0.0);
  // The estimated cost of closing equals the commission already charged for opening.
  EXPECT_EQ(snap.positions[0].commission, snap.positions[0].commission_close_est);
  const PriceView* line = snap.price("EURUSD");
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->open);
  EXPECT_EQ(line->spark.size(), 36u);
  EXPECT_TRUE(line->day_open.has_value());
  // The expected spread is rounded to five decimals, because subtracting two prices leaves float
  // noise.
  EXPECT_EQ(snap.positions[0].spread, py::round(line->ask - line->bid, 5));
}

}  // namespace
}  // namespace brontix
