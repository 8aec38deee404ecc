// The account snapshot: document layout, labels, money figures and the two caches.
#include "broker/snapshot.h"

#include <gtest/gtest.h>

#include "broker/client_test_support.h"
#include "broker/mt5_client.h"

namespace brontix {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using ::testing::_;
using ::testing::ElementsAre;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::StrictMock;

// Equals 2025-03-07T14:05:09 UTC. The fixture gives its ticks and the client's clock this same
// instant, so the two clocks agree in these tests.
constexpr std::int64_t kNow = 1'741'356'309;  // server clock

// Ticket and identifier are equal, so deals keyed by either number belong to the same position.
// The profit of 24.004 carries a third decimal to make the rounding to 2 visible, and the opening
// time is two hours before kNow, 1741349109.
TerminalPosition pos(std::int64_t ticket, std::string symbol, int type, std::int64_t magic) {
  TerminalPosition p;
  p.ticket = ticket;
  p.identifier = ticket;
  p.symbol = std::move(symbol);
  p.type = type;
  p.magic = magic;
  p.volume = 0.2;
  p.price_open = 1.1;
  p.price_current = 1.1012;
  p.sl = 1.095;
  p.tp = 1.12;
  p.profit = 24.004;
  p.swap = 0.0;
  p.time = server_time_from_epoch(kNow - 7200);
  return p;
}

// The member order matters: the scope installs the mock as backend before the client exists, and
// destruction runs in reverse. The tests edit fake_ after SetUp and expect the next snapshot to
// see the change. The client's own magic number is 1000.
class SnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The account is an optional, so it needs a value before the fields below can be written
    // through it. Its trade mode stays at the default, which the tests expect to read as a demo
    // account.
    fake_.account = TerminalAccount{};
    fake_.account->login = 42;
    fake_.account->server = "Sim-Demo";
    fake_.account->currency = "USD";
    fake_.account->balance = 10000.0;
    fake_.account->equity = 10012.5;
    fake_.account->margin_free = 9800.25;
    fake_.add_symbol(FakeTerminal::symbol("GOLD", 2));
    fake_.add_symbol(FakeTerminal::symbol("EURUSD"));
    fake_.add_symbol(FakeTerminal::symbol("USDJPY", 3));
    fake_.ticks["GOLD"] = tick_at(kNow, 2650.55, 2650.85);
    fake_.ticks["EURUSD"] = tick_at(kNow, 1.10120, 1.10135);
    // The last argument is the bar's open, which becomes day_open. The one-hour bars below feed
    // the sparkline through their closes.
    fake_.bars[{"GOLD", mt5::TIMEFRAME_D1}] = {bar(kNow - 3600, 2651.0, 2640.125)};
    fake_.bars[{"GOLD", mt5::TIMEFRAME_H1}] = {bar(kNow - 7200, 2648.123), bar(kNow, 2650.555)};
    // A one-minute bar 60 seconds older than the newest tick keeps the market open. USDJPY gets
    // neither bars nor a tick.
    fake_.bars[{"EURUSD", mt5::TIMEFRAME_M1}] = {bar(kNow - 60, 1.1012)};
    fake_.bars[{"GOLD", mt5::TIMEFRAME_M1}] = {bar(kNow - 60, 2650.5)};
    // Stands in for the terminal's calculator with 100000 units per lot: a buy from 1.1 to 1.1012
    // at 0.2 lots gives about 24, a sell the negative of that.
    fake_.profit = [](int type, const std::string&, double volume, double open, double close) {
      return std::optional<double>((close - open) * 100000 * volume *
                                   (type == mt5::ORDER_TYPE_BUY ? 1 : -1));
    };
    mock_->delegate_to(fake_);
  }

  FakeTerminal fake_;
  std::shared_ptr<NiceMock<MockTerminal>> mock_ = std::make_shared<NiceMock<MockTerminal>>();
  BackendScope scope_{mock_};
  // The odd microseconds make the fraction in the "ts" text observable.
  ManualClock clock_{UtcTime{std::chrono::seconds{kNow}} + 123456us};
  MT5Client client_{1000, clock_};
};

// The strict mock fails the test on any terminal call besides account_info, so a snapshot without
// an account must stop right there.
TEST(SnapshotEmptyTest, NoAccountAnswersTheEmptyDocumentAfterOneCall) {
  auto mock = std::make_shared<StrictMock<MockTerminal>>();
  EXPECT_CALL(*mock, account_info()).WillOnce(Return(std::nullopt));
  BackendScope scope(mock);
  MT5Client client(1);
  auto snap = client.snapshot({"XAUUSD"});
  EXPECT_TRUE(snap.empty());
  EXPECT_EQ(snap.to_value(), Value::object());
}

// The symbols are resolved with XAUUSD first but requested with EURUSD first. The result must
// follow the requested order, not the order of resolution.
TEST_F(SnapshotTest, PricesFollowTheBasesThisClientResolved) {
  client_.resolve_symbol("XAUUSD");
  client_.resolve_symbol("EURUSD");
  client_.resolve_symbol("USDJPY");  // no tick: no line
  fake_.add_symbol(FakeTerminal::symbol("GBPUSD"));
  fake_.ticks["GBPUSD"] = tick_at(kNow, 1.3, 1.3002);  // offered, never resolved: no line
  auto snap = client_.snapshot({"EURUSD", "GBPUSD", "USDJPY", "XAUUSD"});
  ASSERT_FALSE(snap.empty());
  const Value doc = snap.to_value();
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc["prices"].items()) keys.push_back(k);
  EXPECT_THAT(keys, ElementsAre("EURUSD", "XAUUSD"));

  // day_open keeps its third decimal although digits is 2: only the sparkline closes are rounded.
  EXPECT_EQ(snap.price("XAUUSD")->to_value(), Value::parse(R"({"sym": "GOLD", "bid": 2650.55,
      "ask": 2650.85, "digits": 2, "day_open": 2640.125, "open": true,
      "spark": [2648.12, 2650.55]})"));  // CPython: round(2650.555, 2) == 2650.55
  // EURUSD has one-minute bars only. The missing daily bar gives a null day_open and the missing
  // hourly bars an empty sparkline, yet the line itself is kept because a tick exists.
  const PriceView& eur = *snap.price("EURUSD");
  EXPECT_FALSE(eur.day_open.has_value());
  EXPECT_TRUE(eur.spark.empty());
  EXPECT_TRUE(eur.open);
  EXPECT_EQ(eur.to_value()["day_open"], Value(nullptr));
}

TEST_F(SnapshotTest, DocumentKeysAndTimestamp) {
  auto v = client_.snapshot({}).to_value();
  std::vector<std::string> keys;
  for (const auto& [k, x] : v.items()) keys.push_back(k);
  EXPECT_THAT(keys, ElementsAre("ts", "demo", "account", "prices", "positions"));
  EXPECT_EQ(v["ts"], "2025-03-07T14:05:09.123456+00:00");
  EXPECT_EQ(v["demo"], true);
  // Compared as text, so the key order and the ".0" of whole doubles count as well.
  EXPECT_EQ(v["account"].dump(),
            R"({"balance":10000.0,"equity":10012.5,"margin_free":9800.25,"currency":"USD",)"
            R"("login":42,"server":"Sim-Demo"})");
  // With whole seconds the fraction disappears entirely instead of being written as zeros. The
  // second snapshot must also pick up the changed trade mode, so demo cannot be remembered from
  // the first.
  clock_.set(UtcTime{std::chrono::seconds{kNow}});
  fake_.account->trade_mode = mt5::ACCOUNT_TRADE_MODE_REAL;
  v = client_.snapshot({}).to_value();
  EXPECT_EQ(v["ts"], "2025-03-07T14:05:09+00:00");
  EXPECT_EQ(v["demo"], false);
}

TEST_F(SnapshotTest, LabelsOwnExtraAndForeignMagicNumbers) {
  // One position per case: the client's own magic, two magics that only an extra label can admit,
  // and 0, which no call below labels.
  fake_.open_positions = {pos(1, "EURUSD", 0, 1000), pos(2, "EURUSD", 0, 1001),
                          pos(3, "EURUSD", 0, 0), pos(4, "EURUSD", 1, 1002)};
  auto desks = [](const TerminalSnapshot& s) {
    std::vector<std::pair<std::int64_t, std::string>> out;
    for (const auto& p : s.positions) out.emplace_back(p.ticket, p.desk);
    return out;
  };
  using L = std::vector<std::pair<std::int64_t, std::string>>;
  EXPECT_EQ(desks(client_.snapshot({})), (L{{1, "ai"}}));
  EXPECT_EQ(desks(client_.snapshot({}, {{1001, "zlato"}, {1002, "brzi"}})),
            (L{{1, "ai"}, {2, "zlato"}, {4, "brzi"}}));
  // An extra label for the client's own magic replaces "ai". It does not add a second entry for
  // the position.
  EXPECT_EQ(desks(client_.snapshot({}, {{1000, "nonstop"}})), (L{{1, "nonstop"}}));
}

TEST_F(SnapshotTest, PositionFiguresAndFallbacks) {
  client_.resolve_symbol("EURUSD");
  client_.resolve_symbol("EURUSD.x");  // unknown: a miss, no effect
  fake_.add_symbol(FakeTerminal::symbol("EURUSD"));
  auto buy = pos(11, "EURUSD", mt5::POSITION_TYPE_BUY, 1000);
  auto sell = pos(12, "EURUSD", mt5::POSITION_TYPE_SELL, 1000);
  // A non-zero swap on the position wins over the deal's -1.25. The buy above keeps 0.0 and
  // therefore takes the deal's figure.
  sell.swap = -0.345;
  auto bare = pos(13, "XYZ", mt5::POSITION_TYPE_BUY, 1000);  // no record, no tick, no time
  bare.time.reset();
  bare.swap.reset();
  fake_.open_positions = {buy, sell, bare};
  TerminalDeal open_deal;
  open_deal.commission = -7.0;
  open_deal.swap = -1.25;
  fake_.deals[11] = {open_deal};
  fake_.deals[12] = {open_deal};
  fake_.profit = [](int type, const std::string& sym, double volume, double open,
                    double close) -> std::optional<double> {
    // Without a calculator result, raw_profit falls back to the position's own profit: 24.004
    // becomes 24.0.
    if (sym == "XYZ") return std::nullopt;
    return (close - open) * 100000 * volume * (type == mt5::ORDER_TYPE_BUY ? 1 : -1);
  };
  auto snap = client_.snapshot({"EURUSD"});
  ASSERT_EQ(snap.positions.size(), 3u);

  // Values checked against CPython: round(24.004 - 1.25, 2) == 22.75,
  // round((1.1012 - 1.1) * 100000 * 0.2, 2) == 24.0, round(1.10135 - 1.1012, 5) == 0.00015.
  EXPECT_EQ(snap.positions[0].to_value(), Value::parse(R"({"ticket": 11, "symbol": "EURUSD",
      "side": "buy", "volume": 0.2, "entry": 1.1, "sl": 1.095, "tp": 1.12, "price": 1.1012,
      "close_price": 1.1012, "profit": 22.75, "raw_profit": 24.0, "swap": -1.25,
      "commission": -7.0, "commission_close_est": -7.0, "spread": 0.00015, "volume_min": 0.01,
      "volume_step": 0.01, "digits": 5, "time": 1741349109, "desk": "ai"})"));

  const PositionView& s = snap.positions[1];
  EXPECT_EQ(s.side, "sell");
  EXPECT_EQ(s.close_price, 1.10135);  // the ask
  EXPECT_EQ(s.raw_profit, -27.0);     // round((1.10135 - 1.1) * -20000, 2)
  EXPECT_EQ(s.swap, -0.34);           // the record's own swap, half-even
  EXPECT_EQ(s.profit, 23.66);         // round(24.004 - 0.345, 2)

  // With no instrument record the digits and volume steps keep the defaults of PositionView, and
  // with no tick the closing price is price_current. No deals are stored for ticket 13, so its
  // commission is zero.
  const PositionView& b = snap.positions[2];
  EXPECT_EQ(b.symbol, "XYZ");
  EXPECT_EQ(b.close_price, b.price);
  EXPECT_EQ(b.spread, 0.0);
  EXPECT_EQ(b.raw_profit, 24.0);  // the position's profit, rounded
  EXPECT_EQ(b.digits, 5);
  EXPECT_EQ(b.volume_min, 0.01);
  EXPECT_EQ(b.time, 0);
  EXPECT_EQ(b.commission, 0.0);
}

// Both bases end at the broker name GOLD, the first through its alias and the second by exact
// name. A position carries only the broker name, so the earlier resolution decides its label.
TEST_F(SnapshotTest, TwoBasesOnOneBrokerNameTakeTheFirstResolved) {
  client_.resolve_symbol("XAUUSD");
  client_.resolve_symbol("GOLD");
  fake_.open_positions = {pos(1, "GOLD", 0, 1000)};
  EXPECT_EQ(client_.snapshot({}).positions[0].symbol, "XAUUSD");
}

TEST_F(SnapshotTest, SparklineIsReadAtMostOncePerMinute) {
  client_.resolve_symbol("XAUUSD");
  // gMock tries the newest expectation first. This catch-all admits the daily and one-minute
  // reads, while a second hourly read would still hit the exhausted expectation below and fail.
  EXPECT_CALL(*mock_, copy_rates_from_pos(_, _, _, _)).Times(::testing::AnyNumber());
  EXPECT_CALL(*mock_, copy_rates_from_pos("GOLD", mt5::TIMEFRAME_H1, 0, 36)).Times(1);
  client_.snapshot({"XAUUSD"});
  clock_.advance(60s);
  client_.snapshot({"XAUUSD"});  // exactly 60 s old: still used
  ::testing::Mock::VerifyAndClearExpectations(mock_.get());
  mock_->delegate_to(fake_);
  EXPECT_CALL(*mock_, copy_rates_from_pos(_, _, _, _)).Times(::testing::AnyNumber());
  EXPECT_CALL(*mock_, copy_rates_from_pos("GOLD", mt5::TIMEFRAME_H1, 0, 36)).Times(1);
  // The sparkline is now 60.5 seconds old, past the limit. The age counts from the first read: the
  // snapshot at 60 seconds reused the closes without renewing them.
  clock_.advance(500ms);
  client_.snapshot({"XAUUSD"});
}

TEST_F(SnapshotTest, CostsAreReadAtMostEveryTwoMinutesAndFailuresCountAsZero) {
  fake_.open_positions = {pos(5, "EURUSD", 0, 1000)};
  EXPECT_CALL(*mock_, history_deals_get(5))
      .WillOnce([](std::int64_t) -> std::optional<std::vector<TerminalDeal>> {
        // The snapshot must absorb this exception and still list the position with zero costs.
        throw std::runtime_error("terminal busy");
      });
  auto snap = client_.snapshot({});
  EXPECT_EQ(snap.positions[0].commission, 0.0);
  EXPECT_EQ(snap.positions[0].swap, 0.0);
  // The failed read is remembered like a successful one. WillOnce allows a single call, so asking
  // again within the two minutes would fail the test.
  clock_.advance(120s);
  client_.snapshot({});  // exactly 120 s old: still used
  ::testing::Mock::VerifyAndClearExpectations(mock_.get());
  mock_->delegate_to(fake_);

  TerminalDeal d;
  d.commission = -3.5;
  EXPECT_CALL(*mock_, history_deals_get(5)).WillOnce(Return(std::vector<TerminalDeal>{d}));
  // 121 seconds after the failed read the costs are due again. The second of the two snapshots
  // below must reuse the new figure, since only one call is allowed.
  clock_.advance(1s);
  EXPECT_EQ(client_.snapshot({}).positions[0].commission, -3.5);
  EXPECT_EQ(client_.snapshot({}).positions[0].commission, -3.5);
}

}  // namespace
}  // namespace brontix
