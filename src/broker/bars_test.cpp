// Bars and the profit and margin calculators.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "broker/client_test_support.h"
#include "broker/mt5_client.h"
#include "core/errors.h"

namespace brontix {
namespace {

using namespace testing_support;
using ::testing::_;
using ::testing::DoubleEq;
using ::testing::NiceMock;
using ::testing::Return;

// Members are built in declaration order, so the fake terminal exists before scope_ installs it,
// and the client is gone before the backend is removed.
class RatesTest : public ::testing::Test {
 protected:
  // `n` one-hour bars of EURUSD ending with the forming bar at `t0`.
  void history(int n, std::int64_t t0 = 1'704'067'200) {
    // The old bars are cleared first, so a test can call history again with another length.
    auto& bars = fake_->bars[{"EURUSD", mt5::TIMEFRAME_H1}];
    bars.clear();
    // Counting i down stores the oldest bar first. The forming bar closes at 1.1 and each earlier
    // one 0.0001 higher.
    for (int i = n - 1; i >= 0; --i) bars.push_back(bar(t0 - 3600LL * i, 1.1 + i * 1e-4));
  }
  std::shared_ptr<FakeTerminal> fake_ = std::make_shared<FakeTerminal>();
  BackendScope scope_{fake_};
  MT5Client client_{1};
};

TEST_F(RatesTest, FiftyBarsOrMoreGiveTheClosedBarsOnly) {
  history(1000);
  auto t = client_.rates("EURUSD", "H1");
  ASSERT_TRUE(t);
  // No count is passed, and 299 rows are what 300 fetched bars leave once the forming one is
  // dropped.
  EXPECT_EQ(t->size(), 299u);
  // the forming bar (opened 2024-01-01 00:00:00 server time) is not included
  EXPECT_EQ(epoch_seconds(t->time.back()), 1'704'067'200 - 3600);
  // Bars 0 to 299 hours old were fetched; dropping age 0 leaves 299 hours as the oldest.
  EXPECT_EQ(epoch_seconds(t->time.front()), 1'704'067'200 - 3600LL * 299);

  struct Case {
    int available, count;
    std::optional<std::size_t> rows;
  };
  // Both ways of falling short are tried, too little history and too small a count. Each side of
  // the limit is covered: 49 bars give no table, 50 give 49 rows.
  for (auto c : {Case{49, 300, std::nullopt}, Case{50, 300, 49u}, Case{1000, 49, std::nullopt},
                 Case{1000, 50, 49u}}) {
    history(c.available);
    auto r = client_.rates("EURUSD", "H1", c.count);
    EXPECT_EQ(r ? std::optional<std::size_t>(r->size()) : std::nullopt, c.rows)
        << c.available << " " << c.count;
  }
}

TEST_F(RatesTest, UnknownTimeframeIsAnErrorAndMissingDataIsNone) {
  history(100);
  EXPECT_THROW(client_.rates("EURUSD", "W1"), KeyError);
  // The fake has no entry for this symbol, so it answers with no list at all.
  EXPECT_FALSE(client_.rates("GBPUSD", "H1"));
  // The timeframe is looked up before the range is requested, so the default instants play no part
  // in this failure.
  EXPECT_THROW(client_.rates_range("EURUSD", "W1", UtcTime{}, UtcTime{}), KeyError);
}

TEST_F(RatesTest, RangeKeepsTheFormingBarAndHasNoMinimum) {
  const std::int64_t t0 = 1'704'067'200;
  history(10, t0);
  auto at = [](std::int64_t s) { return UtcTime{std::chrono::seconds{s}}; };
  // The start is inclusive: bars opening 3, 2, 1 and 0 hours before t0 make four rows, and the
  // last one is still forming.
  auto all = client_.rates_range("EURUSD", "H1", at(t0 - 3600 * 3), at(t0 + 600));
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 4u);
  EXPECT_EQ(epoch_seconds(all->time.back()), t0);
  // Only the bar opening at t0 falls within a minute either side, and a single row is enough here.
  auto one = client_.rates_range("EURUSD", "H1", at(t0 - 60), at(t0 + 60));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->size(), 1u);
  // No bar opens in this window; the fake returns an empty list, which the client turns into no
  // table.
  EXPECT_FALSE(client_.rates_range("EURUSD", "H1", at(t0 + 60), at(t0 + 120)));
  fake_->range_supported = false;
  // The same range gave four rows above, so only the missing range support can explain the empty
  // result.
  EXPECT_FALSE(client_.rates_range("EURUSD", "H1", at(t0 - 3600 * 3), at(t0 + 600)));
}

// One row of the table below. `want` is dereferenced unchecked in the test, so every case has to
// set it.
struct ProfitCase {
  std::string side;
  double usd;
  std::optional<double> want;
};

// GoogleTest finds this by argument-dependent lookup and prints a failing case as, for example,
// "buy 250" instead of raw bytes.
void PrintTo(const ProfitCase& c, std::ostream* os) { *os << c.side << " " << c.usd; }

class PriceForProfitTest : public ::testing::TestWithParam<ProfitCase> {};

// Expected prices computed with CPython from the same formula (probe profit 100.0 over 100
// points, entry 1.10000, 5 digits).
TEST_P(PriceForProfitTest, RoundsOnTheGridInThePositionsFavour) {
  const auto& c = GetParam();
  auto fake = std::make_shared<FakeTerminal>();
  fake->add_symbol(FakeTerminal::symbol("EURUSD"));
  std::vector<std::pair<int, double>> probes;
  // Answers 100 whatever the price and records the order type and closing price of each probe, so
  // the test can check how the client asked.
  fake->profit = [&](int type, const std::string&, double, double, double close) {
    probes.emplace_back(type, close);
    return std::optional<double>(100.0);
  };
  BackendScope scope(fake);
  MT5Client client(1);
  auto price = client.price_for_profit("EURUSD", c.side, 1.0, 1.1, c.usd);
  ASSERT_TRUE(price);
  EXPECT_DOUBLE_EQ(*price, *c.want);
  // One probe is enough, because the target distance is scaled from it rather than searched for.
  ASSERT_EQ(probes.size(), 1u);
  const bool buy = c.side == "buy";
  EXPECT_EQ(probes[0].first, buy ? mt5::ORDER_TYPE_BUY : mt5::ORDER_TYPE_SELL);
  // The default fake symbol has a point of 0.00001, so 100 points are 0.001, added for a buy and
  // subtracted for a sell.
  EXPECT_DOUBLE_EQ(probes[0].second, buy ? 1.1 + 0.001 : 1.1 - 0.001);
}

// For a sell of 123.456 the raw price is 1.1 - 0.00123456 = 1.09876544, floored to 1.09876. A usd
// of -50 puts the buy below entry, at 1.0995. The zero cases must return the entry itself, without
// float noise pushing it one step away.
INSTANTIATE_TEST_SUITE_P(Cases, PriceForProfitTest,
                         ::testing::Values(ProfitCase{"buy", 250, 1.1025},
                                           ProfitCase{"sell", 250, 1.0975},
                                           ProfitCase{"buy", 123.456, 1.10124},
                                           ProfitCase{"sell", 123.456, 1.09876},
                                           ProfitCase{"buy", -50, 1.0995},
                                           ProfitCase{"buy", 0, 1.1}, ProfitCase{"SELL", 0, 1.1}),
                         // "<index>_<side>_<money in cents>", e.g. "2_buy_12346".
                         [](const ::testing::TestParamInfo<ProfitCase>& info) {
                           // Test names may hold only letters, digits and underscores, so the
                           // amount is in whole cents and a minus sign is spelled out: -50 becomes
                           // "minus5000". The index keeps names unique.
                           const long cents = std::lround(info.param.usd * 100);
                           return std::to_string(info.index) + "_" + info.param.side + "_" +
                                  (cents < 0 ? "minus" : "") + std::to_string(std::labs(cents));
                         });

TEST(CalculatorTest, NoPositiveProbeProfitMeansNoPrice) {
  auto fake = std::make_shared<FakeTerminal>();
  fake->add_symbol(FakeTerminal::symbol("EURUSD"));
  BackendScope scope(fake);
  MT5Client client(1);
  // The fake's profit function is still unset here, so the probe has no answer.
  EXPECT_FALSE(client.price_for_profit("EURUSD", "buy", 1.0, 1.1, 50));  // calculator none
  // A zero profit would otherwise become the divisor when the distance is scaled.
  fake->profit = [](auto...) { return std::optional<double>(0.0); };
  EXPECT_FALSE(client.price_for_profit("EURUSD", "buy", 1.0, 1.1, 50));
  // A symbol the terminal does not know raises an error instead of giving an empty result.
  EXPECT_THROW(client.price_for_profit("GBPUSD", "buy", 1.0, 1.1, 50), std::runtime_error);
}

TEST(CalculatorTest, LossAndMarginPassTheSideAsOrderType) {
  FakeTerminal fake;
  auto mock = std::make_shared<NiceMock<MockTerminal>>();
  // Calls without an expectation fall through to the fake; NiceMock keeps them from printing
  // warnings.
  mock->delegate_to(fake);
  BackendScope scope(mock);
  MT5Client client(1);
  EXPECT_CALL(*mock, order_calc_profit(mt5::ORDER_TYPE_SELL, "EURUSD", 0.5, 1.1, 1.095))
      .WillOnce(Return(250.0));
  // The two actions are used up in order: the first buy call gets -250, the second gets no value.
  EXPECT_CALL(*mock, order_calc_profit(mt5::ORDER_TYPE_BUY, "EURUSD", 0.5, 1.1, 1.095))
      .WillOnce(Return(-250.0))
      .WillOnce(Return(std::nullopt));
  EXPECT_CALL(*mock, order_calc_margin(mt5::ORDER_TYPE_SELL, "EURUSD", 0.5, 1.1))
      .WillOnce(Return(std::nullopt));
  EXPECT_CALL(*mock, order_calc_margin(mt5::ORDER_TYPE_BUY, "EURUSD", 0.5, 1.1))
      .WillOnce(Return(110.0));
  // "BUY" is not exactly "buy", so this call must meet the sell expectation. The next one gets
  // -250 and must also report 250.
  EXPECT_EQ(client.loss_at("EURUSD", "BUY", 0.5, 1.1, 1.095), 250.0);
  EXPECT_EQ(client.loss_at("EURUSD", "buy", 0.5, 1.1, 1.095), 250.0);
  EXPECT_EQ(client.loss_at("EURUSD", "buy", 0.5, 1.1, 1.095), std::nullopt);
  EXPECT_EQ(client.margin_for("EURUSD", "Buy", 0.5, 1.1), std::nullopt);
  EXPECT_EQ(client.margin_for("EURUSD", "buy", 0.5, 1.1), 110.0);
}

}  // namespace
}  // namespace brontix
