// Orders, positions and the deal history of a position.
#include <gtest/gtest.h>

#include "broker/client_test_support.h"
#include "broker/mt5_client.h"

namespace brontix {
namespace {

using namespace testing_support;
using ::testing::ElementsAre;

// Builds an open position with fixed prices. The identifier starts equal to the ticket, so a test
// that needs them apart must change it afterwards. The stop is 1.09 and the target 0.0, meaning
// none is set.
TerminalPosition position(std::int64_t ticket, std::string symbol, int type, std::int64_t magic,
                          double volume = 0.10) {
  TerminalPosition p;
  p.ticket = ticket;
  p.identifier = ticket;
  p.symbol = std::move(symbol);
  p.type = type;
  p.magic = magic;
  p.volume = volume;
  p.price_open = 1.1;
  p.price_current = 1.1010;
  p.sl = 1.09;
  p.tp = 0.0;
  return p;
}

// The zero defaults matter: a result with price 0.0 is how the opening test makes the client fall
// back to the tick price.
TerminalOrderResult result(int retcode, std::int64_t order = 0, double price = 0.0,
                           std::string comment = "") {
  TerminalOrderResult r;
  r.retcode = retcode;
  r.order = order;
  r.price = price;
  r.comment = std::move(comment);
  return r;
}

// Shared set-up: one symbol, EURUSD, with bid 1.10000 and ask 1.10020, and a client whose own
// magic number is 1001. The members are built in the order they are declared, so the fake exists
// before the scope that takes it, and the client comes last.
class OrdersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SymbolInfo s = FakeTerminal::symbol("EURUSD");
    // Fixes the filling that the expected requests below must carry, ORDER_FILLING_IOC.
    s.filling_mode = mt5::SYMBOL_FILLING_IOC;
    fake_->add_symbol(s);
    fake_->ticks["EURUSD"] = tick_at(1000, 1.10000, 1.10020);
  }
  std::shared_ptr<FakeTerminal> fake_ = std::make_shared<FakeTerminal>();
  BackendScope scope_{fake_};
  MT5Client client_{1001};
};

// The mode is a set of bits: 1 allows fill-or-kill and 2 immediate-or-cancel. With both set (3)
// fill-or-kill wins; 6 is 2 plus 4, so bit 2 decides; 0 and 4 have neither bit and give the return
// filling.
TEST(FillingTest, PicksFillOrKillThenImmediateOrCancelThenReturn) {
  for (auto [mode, want] : std::vector<std::pair<int, int>>{{1, mt5::ORDER_FILLING_FOK},
                                                            {3, mt5::ORDER_FILLING_FOK},
                                                            {2, mt5::ORDER_FILLING_IOC},
                                                            {6, mt5::ORDER_FILLING_IOC},
                                                            {0, mt5::ORDER_FILLING_RETURN},
                                                            {4, mt5::ORDER_FILLING_RETURN}}) {
    SymbolSpec s;
    s.filling_mode = mode;
    EXPECT_EQ(MT5Client::filling(s), want) << mode;
  }
}

// The order number 555 has to lead to the position with ticket 777. The search goes by identifier
// and magic number: the first listed position also has identifier 555, but its magic is 42, so it
// must be passed over. Ticket and price then come from the position found, 1.10022, and not from
// the send result, 1.10021.
TEST_F(OrdersTest, OpeningSendsTheFullRequestAndFindsThePosition) {
  fake_->send_result = result(mt5::TRADE_RETCODE_DONE, 555, 1.10021);
  TerminalPosition p = position(777, "EURUSD", mt5::POSITION_TYPE_BUY, 1001);
  p.identifier = 555;  // the position's ticket differs from the order's
  p.price_open = 1.10022;
  fake_->open_positions = {position(555, "EURUSD", mt5::POSITION_TYPE_BUY, 42), p};
  const std::string comment = "brx-" + std::string(36, 'k');  // 40 characters
  // The levels have more digits than the symbol and are there to show rounding to five places:
  // 1.234567 becomes 1.23457 and 1.1234549 becomes 1.12345.
  auto r = client_.open_market("EURUSD", "buy", 0.3, 1.234567, 1.1234549, comment);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.message, "ok");
  EXPECT_EQ(r.ticket, 777);
  EXPECT_EQ(r.price, 1.10022);

  // The whole request is compared, so the fields not set here are expected to keep their defaults.
  TerminalOrderRequest want;
  want.action = mt5::TRADE_ACTION_DEAL;
  want.symbol = "EURUSD";
  want.volume = 0.3;
  want.type = mt5::ORDER_TYPE_BUY;
  // A buy goes at the ask of the tick.
  want.price = 1.10020;
  want.sl = 1.23457;
  want.tp = 1.12345;
  want.deviation = 20;
  want.magic = 1001;
  want.comment = comment.substr(0, 31);
  want.type_time = mt5::ORDER_TIME_GTC;
  want.type_filling = mt5::ORDER_FILLING_IOC;
  EXPECT_THAT(fake_->sent, ElementsAre(want));
}

// The key holds five letters that take two bytes each in UTF-8. With "brx-" it has 30 characters
// but 35 bytes, so a cut at 31 bytes would lose text that fits. The longer key has room for just
// one more character.
TEST_F(OrdersTest, CommentIsCutByCharacters) {
  fake_->send_result = result(mt5::TRADE_RETCODE_DONE, 1);
  const std::string key = "zlato-čćžšđ-desk-123456789";  // 26 characters
  client_.open_market("EURUSD", "sell", 0.1, 1.2, 1.0, "brx-" + key);
  client_.open_market("EURUSD", "sell", 0.1, 1.2, 1.0, "brx-" + key + "čćž-overflow");
  ASSERT_EQ(fake_->sent.size(), 2u);
  EXPECT_EQ(fake_->sent[0].comment, "brx-" + key);
  EXPECT_EQ(fake_->sent[1].comment, "brx-" + key + "č");  // 31 characters
  EXPECT_EQ(fake_->sent[0].price, 1.10000);               // a sell goes at the bid
  EXPECT_EQ(fake_->sent[0].type, mt5::ORDER_TYPE_SELL);
}

// No position is listed in this test, so a successful opening has to answer with the order number
// as ticket. The price is then the one in the result or, when that is zero, the ask of the tick.
TEST_F(OrdersTest, OpeningAnswersRefusalsAndTheLatePositionFallback) {
  struct Case {
    // Empty stands for a terminal that returned no result at all; the message is then built from
    // the last error.
    std::optional<TerminalOrderResult> sent;
    bool ok;
    std::string message;
    std::optional<std::int64_t> ticket;
    std::optional<double> price;
  };
  // Stays set for every case, but shows up only in the message of the first, where there is no
  // result to quote.
  fake_->error = {-2, "Invalid arguments"};
  // A placed order counts as opened here, while closing and moving the stop accept only done.
  const std::vector<Case> cases = {
      {std::nullopt, false, "order_send vratio None: (-2, 'Invalid arguments')", {}, {}},
      {result(10016, 0, 0, "Invalid stops"), false, "retcode 10016: Invalid stops", {}, {}},
      {result(mt5::TRADE_RETCODE_PLACED, 91, 1.10025), true, "ok", 91, 1.10025},
      {result(mt5::TRADE_RETCODE_DONE, 92, 0.0), true, "ok", 92, 1.10020},  // the tick price
  };
  for (const auto& c : cases) {
    fake_->send_result = c.sent;
    auto r = client_.open_market("EURUSD", "buy", 0.1, 1.09, 1.12, "brx-t");
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.ticket, c.ticket);
    EXPECT_EQ(r.price, c.price);
  }
}

// GBPUSD was never added to the fake, and later EURUSD loses its tick. Both must throw, and the
// empty list of sent requests shows that nothing went out first.
TEST_F(OrdersTest, UnknownSymbolOrNoTickFailsBeforeSending) {
  EXPECT_THROW(client_.open_market("GBPUSD", "buy", 0.1, 1, 2, "c"), std::runtime_error);
  fake_->ticks.clear();
  EXPECT_THROW(client_.open_market("EURUSD", "buy", 0.1, 1, 2, "c"), std::runtime_error);
  EXPECT_TRUE(fake_->sent.empty());
}

// Checks which magic numbers each query lets through. Ticket 4 carries magic 0 and belongs to none
// of the sets used.
TEST_F(OrdersTest, PositionListsFollowTheMagicNumbers) {
  fake_->open_positions = {position(1, "EURUSD", 0, 1001), position(2, "GBPUSD", 0, 1002),
                           position(3, "EURUSD", 1, 1002), position(4, "EURUSD", 0, 0)};
  auto tickets = [](const std::vector<TerminalPosition>& ps) {
    std::vector<std::int64_t> t;
    for (const auto& p : ps) t.push_back(p.ticket);
    return t;
  };
  // Without a set, the list holds only positions with the client's own number, 1001.
  EXPECT_THAT(tickets(client_.positions()), ElementsAre(1));
  // An empty set matches nothing; it does not mean "no filter".
  EXPECT_THAT(tickets(client_.positions("", MagicSet{})), ElementsAre());
  EXPECT_THAT(tickets(client_.positions("", MagicSet{1001, 1002})), ElementsAre(1, 2, 3));
  EXPECT_THAT(tickets(client_.positions("EURUSD", MagicSet{1001, 1002})), ElementsAre(1, 3));
  // Unlike the list, a lookup by ticket without a set does not filter, so the position with magic
  // 0 is found.
  EXPECT_TRUE(client_.position_by_ticket(4).has_value());
  EXPECT_FALSE(client_.position_by_ticket(4, MagicSet{1001, 1002}).has_value());
  EXPECT_EQ(client_.position_by_ticket(3, MagicSet{1002})->ticket, 3);
  EXPECT_FALSE(client_.position_by_ticket(99).has_value());
}

TEST_F(OrdersTest, ClosingCapsTheVolumeAndAcceptsOnlyDone) {
  fake_->send_result = result(mt5::TRADE_RETCODE_DONE);
  const auto buy = position(7, "EURUSD", mt5::POSITION_TYPE_BUY, 1002, 0.10);
  EXPECT_TRUE(client_.close_position(buy, 0.05));
  EXPECT_TRUE(client_.close_position(buy, 0.25));
  EXPECT_TRUE(client_.close_position(buy));
  ASSERT_EQ(fake_->sent.size(), 3u);
  EXPECT_EQ(fake_->sent[0].volume, 0.05);
  EXPECT_EQ(fake_->sent[1].volume, 0.10);
  EXPECT_EQ(fake_->sent[2].volume, 0.10);

  // A close is a deal in the opposite direction that names the position. It allows a deviation of
  // 30, against 20 for an opening.
  TerminalOrderRequest want;
  want.action = mt5::TRADE_ACTION_DEAL;
  want.symbol = "EURUSD";
  want.volume = 0.10;
  want.type = mt5::ORDER_TYPE_SELL;
  want.position = 7;
  want.price = 1.10000;  // a buy closes at the bid
  want.deviation = 30;
  want.magic = 1001;  // the sender's number
  want.comment = "brx-close";
  want.type_time = mt5::ORDER_TIME_GTC;
  want.type_filling = mt5::ORDER_FILLING_IOC;
  EXPECT_EQ(fake_->sent[2], want);

  // Capturing starts after the successful closes, so only the two failures below can be in the
  // log.
  LogCapture logs;
  fake_->send_result = result(mt5::TRADE_RETCODE_PLACED, 0, 0, "Request placed");
  // A sell is closed by a buy at the ask. The placed answer is a failure here, and the log quotes
  // the result's comment.
  EXPECT_FALSE(client_.close_position(position(8, "EURUSD", mt5::POSITION_TYPE_SELL, 1001)));
  EXPECT_EQ(fake_->sent.back().type, mt5::ORDER_TYPE_BUY);
  EXPECT_EQ(fake_->sent.back().price, 1.10020);
  // With no result there is no comment to quote, so the warning carries the last error.
  fake_->send_result.reset();
  fake_->error = {1, "Connection lost"};
  EXPECT_FALSE(client_.close_position(buy));
  EXPECT_THAT(logs.lines(), ElementsAre("warning mt5: Zatvaranje 8 nije uspelo: Request placed",
                                        "warning mt5: Zatvaranje 7 nije uspelo: (1, 'Connection "
                                        "lost')"));
}

// The request names the position and carries both levels, because the target travels with every
// stop change: the position's own tp is sent back as it was. The stop is rounded, 1.0987654 to
// 1.09877.
TEST_F(OrdersTest, MovingTheStopKeepsTheTarget) {
  fake_->send_result = result(mt5::TRADE_RETCODE_DONE);
  auto p = position(7, "EURUSD", mt5::POSITION_TYPE_BUY, 1001);
  EXPECT_TRUE(client_.modify_sl(p, 1.0987654));
  TerminalOrderRequest want;
  want.action = mt5::TRADE_ACTION_SLTP;
  want.symbol = "EURUSD";
  want.position = 7;
  want.sl = 1.09877;
  want.tp = 0.0;
  want.magic = 1001;
  EXPECT_THAT(fake_->sent, ElementsAre(want));

  LogCapture logs;
  fake_->send_result = result(mt5::TRADE_RETCODE_PLACED, 0, 0, "Placed");
  EXPECT_FALSE(client_.modify_sl(p, 1.095));
  EXPECT_THAT(logs.lines(), ElementsAre("warning mt5: Pomeranje SL za 7 nije uspelo: Placed"));
}

// The fee is optional, as a deal may come without one; such a deal adds nothing for it to the
// sums.
TerminalDeal deal(int entry, double profit, double commission, double swap, double price,
                  std::optional<double> fee = std::nullopt) {
  TerminalDeal d;
  d.entry = entry;
  d.profit = profit;
  d.commission = commission;
  d.swap = swap;
  d.price = price;
  d.fee = fee;
  return d;
}

// The net covers all deals of a position, entry costs included, while the exit fields describe the
// last exit deal alone. For position 1 that is 120.0 - 3.5 - 3.5 - 1.2 = 111.8.
TEST_F(OrdersTest, ClosedResultSumsEveryDealAndTakesTheLastExitDeal) {
  using namespace mt5;
  fake_->deals[1] = {deal(DEAL_ENTRY_IN, 0, -3.5, 0, 1.1),
                     deal(DEAL_ENTRY_OUT, 120.0, -3.5, -1.2, 1.112)};
  fake_->deals[2] = {deal(DEAL_ENTRY_IN, 0, -3.5, 0, 1.1),
                     deal(DEAL_ENTRY_OUT, 50.0, -1.75, 0, 1.1050, -0.40),
                     deal(DEAL_ENTRY_OUT_BY, 25.0, -1.75, -0.5, 1.1000)};
  // Distinct tickets let the test tell which exit deal was picked. The second one closes by an
  // opposite position (OUT_BY) and must count as an exit too.
  fake_->deals[2][1].ticket = 21;
  fake_->deals[2][2].ticket = 22;
  fake_->deals[3] = {deal(DEAL_ENTRY_IN, 0, -3.5, 0, 1.1)};
  fake_->deals[4] = {};
  auto r1 = client_.closed_result(1);
  ASSERT_TRUE(r1);
  EXPECT_DOUBLE_EQ(r1->net, 111.8);
  EXPECT_EQ(r1->exit_price, 1.112);
  auto r2 = client_.closed_result(2);
  ASSERT_TRUE(r2);
  EXPECT_DOUBLE_EQ(r2->net, 0.0 - 3.5 + 50.0 - 1.75 - 0.40 + 25.0 - 1.75 - 0.5);
  EXPECT_EQ(r2->exit_price, 1.1000);
  EXPECT_EQ(r2->exit_deal, 22);
  // Only the last exit deal, 22.75, out of a position net of 67.10.
  EXPECT_DOUBLE_EQ(r2->exit_net, 25.0 - 1.75 - 0.5);
  EXPECT_FALSE(client_.closed_result(3));  // opening deal only
  EXPECT_FALSE(client_.closed_result(4));  // not listed yet
  EXPECT_FALSE(client_.closed_result(5));
  // An empty answer must not be remembered: once the deals are listed, the same position gives a
  // result.
  fake_->deals[4] = fake_->deals[1];
  EXPECT_TRUE(client_.closed_result(4));

  // Costs are available for a position that is still open, where closed_result answers nothing.
  auto c3 = client_.position_costs(3);
  EXPECT_EQ(c3.commission, -3.5);
  EXPECT_EQ(c3.swap, 0.0);
  auto c2 = client_.position_costs(2);
  // The three commissions, 3.5 + 1.75 + 1.75; the fee of 0.40 is not part of them.
  EXPECT_DOUBLE_EQ(c2.commission, -7.0);
  EXPECT_DOUBLE_EQ(c2.swap, -0.5);
  EXPECT_EQ(client_.position_costs(9).commission, 0.0);
}

}  // namespace
}  // namespace brontix
