// Symbol resolution, instrument records and market hours.
#include <gtest/gtest.h>

#include <cctype>

#include "broker/client_test_support.h"
#include "broker/mt5_client.h"

namespace brontix {
namespace {

using namespace testing_support;
using ::testing::_;
using ::testing::ElementsAre;
using ::testing::NiceMock;

struct ResolveCase {
  std::string base;
  std::vector<std::string> broker;  // the broker's symbols, in the terminal's order
  std::optional<std::string> want;
};

// GoogleTest finds this overload by argument type and uses it for the parameter's printed value.
// Without it the value would be a dump of raw bytes, which the TestNames test below rejects.
void PrintTo(const ResolveCase& c, std::ostream* os) {
  *os << c.base << " among " << c.broker.size() << " symbols";
}

class ResolveTest : public ::testing::TestWithParam<ResolveCase> {};

// Each case gets a new client, so no remembered hit or miss carries over from another case.
TEST_P(ResolveTest, FindsTheBrokerName) {
  const auto& c = GetParam();
  auto fake = std::make_shared<FakeTerminal>();
  for (const auto& n : c.broker) fake->add_symbol(FakeTerminal::symbol(n));
  BackendScope scope(fake);
  MT5Client client(1);
  EXPECT_EQ(client.resolve_symbol(c.base), c.want);
}

// The BTCUSDT and BITCOIN case is settled by exact names: BTCUSD itself is not listed, and BITCOIN
// stands before BTCUSDT in the alias list. A prefix search would have found BTCUSDT first.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveTest,
    ::testing::Values(
        // exact stage: aliases in list order
        ResolveCase{"XAUUSD", {"XAU/USD", "GOLD"}, "GOLD"},
        ResolveCase{"EURUSD", {"EURUSD.m", "EURUSD"}, "EURUSD"},
        // prefix stage: shortest, first among equals in the terminal's order
        ResolveCase{"XAUUSD", {"XAUUSD.m", "XAUUSDc"}, "XAUUSDc"},
        ResolveCase{"EURUSD", {"EURUSD.b", "EURUSD.a"}, "EURUSD.b"},
        ResolveCase{"XAUUSD", {"xau/usd.x"}, "xau/usd.x"},
        ResolveCase{"BTCUSD", {"BTCUSDT", "BITCOIN"}, "BITCOIN"},
        // an earlier candidate with a match wins over a shorter match of a later one
        ResolveCase{"BTCUSD", {"BITCOINX", "BTCUSD.pro"}, "BTCUSD.pro"},
        // the alias list applies to the exact key only
        ResolveCase{"xauusd", {"GOLD"}, std::nullopt},
        ResolveCase{"GBPUSD", {"EURUSD"}, std::nullopt}),
    // "<index>_<base>_<answer or none>", letters, digits and underscores only.
    [](const ::testing::TestParamInfo<ResolveCase>& info) {
      // The index keeps names unique where a base appears in several cases. The fifth case becomes
      // "4_XAUUSD_xau_usd_x".
      std::string name = std::to_string(info.index) + "_" + info.param.base + "_" +
                         info.param.want.value_or("none");
      for (char& ch : name) {
        // The cast is needed because isalnum is undefined for negative char values.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST(ResolveCacheTest, HitsAndMissesAreRememberedWithoutTerminalCalls) {
  FakeTerminal fake;
  fake.add_symbol(FakeTerminal::symbol("GOLD", 2));
  fake.add_symbol(FakeTerminal::symbol("EURUSD"));
  auto mock = std::make_shared<NiceMock<MockTerminal>>();
  mock->delegate_to(fake);
  BackendScope scope(mock);
  LogCapture logs;
  MT5Client client(1);
  EXPECT_EQ(client.resolve_symbol("XAUUSD"), "GOLD");
  EXPECT_EQ(client.resolve_symbol("EURUSD"), "EURUSD");
  EXPECT_EQ(client.resolve_symbol("GBPUSD"), std::nullopt);
  ::testing::Mock::VerifyAndClearExpectations(mock.get());

  // From here on any of these calls fails the test, so the answers below can only come from what
  // the client remembered.
  EXPECT_CALL(*mock, symbol_info(_)).Times(0);
  EXPECT_CALL(*mock, symbols_get()).Times(0);
  EXPECT_CALL(*mock, symbol_select(_, _)).Times(0);
  EXPECT_EQ(client.resolve_symbol("XAUUSD"), "GOLD");
  EXPECT_EQ(client.resolve_symbol("GBPUSD"), std::nullopt);
  // Two lines in total: EURUSD keeps its name and logs nothing, and the repeated questions add no
  // further lines.
  EXPECT_THAT(
      logs.lines(),
      ElementsAre("info mt5: Simbol XAUUSD kod brokera se zove GOLD",
                  "warning mt5: Simbol GBPUSD ne postoji kod ovog brokera – preskačem ga."));
  EXPECT_EQ(client.missing(), std::set<std::string>{"GBPUSD"});
  // The pairs stand in order of resolution. Sorting by base would put EURUSD first.
  EXPECT_EQ(client.resolved(), (std::vector<std::pair<std::string, std::string>>{
                                   {"XAUUSD", "GOLD"}, {"EURUSD", "EURUSD"}}));
}

// A terminal that lists no symbols at all (for example between connections) proves nothing about
// the broker: the base is not remembered as missing and is found once the terminal answers.
TEST(ResolveCacheTest, AnEmptySymbolListIsNotRememberedAsAMiss) {
  auto fake = std::make_shared<FakeTerminal>();
  BackendScope scope(fake);
  LogCapture logs;
  MT5Client client(1);
  EXPECT_EQ(client.resolve_symbol("EURUSD"), std::nullopt);
  // The list is now present but empty, and must be treated the same as no list.
  fake->symbols.emplace();
  EXPECT_EQ(client.resolve_symbol("EURUSD"), std::nullopt);
  EXPECT_TRUE(client.missing().empty());
  // No warning either, since nothing has been established about the symbol.
  EXPECT_TRUE(logs.lines().empty());
  // Found through the prefix search, which shows that the earlier failures left the base open to a
  // new lookup.
  fake->add_symbol(FakeTerminal::symbol("EURUSD.r"));
  EXPECT_EQ(client.resolve_symbol("EURUSD"), "EURUSD.r");
}

TEST(ResolveCacheTest, RefusedSelectionIsAMiss) {
  auto fake = std::make_shared<FakeTerminal>();
  fake->add_symbol(FakeTerminal::symbol("EURUSD"));
  fake->unselectable = {"EURUSD"};
  BackendScope scope(fake);
  MT5Client client(1);
  EXPECT_EQ(client.resolve_symbol("EURUSD"), std::nullopt);
  EXPECT_EQ(client.missing(), std::set<std::string>{"EURUSD"});
  // Selection would succeed now, but the remembered miss still answers.
  fake->unselectable.clear();
  EXPECT_EQ(client.resolve_symbol("EURUSD"), std::nullopt);
}

TEST(ResolveCacheTest, BaseForAnswersTheFirstResolvedBase) {
  auto fake = std::make_shared<FakeTerminal>();
  fake->add_symbol(FakeTerminal::symbol("GOLD", 2));
  BackendScope scope(fake);
  MT5Client client(1);
  client.resolve_symbol("XAUUSD");
  // The second base resolves to the same broker name and must not displace the first in the
  // reverse lookup.
  client.resolve_symbol("GOLD");
  EXPECT_EQ(client.base_for("GOLD"), "XAUUSD");
  EXPECT_EQ(client.base_for("EURUSD"), std::nullopt);
}

TEST(SpecTest, CopiesTheInstrumentRecordUnderTheRequestedName) {
  auto fake = std::make_shared<FakeTerminal>();
  SymbolInfo s = FakeTerminal::symbol("XAUUSD.m", 2);
  s.trade_tick_size = 0.01;
  s.trade_tick_value = 1.0;
  s.volume_min = 0.01;
  s.volume_max = 50.0;
  s.volume_step = 0.01;
  s.trade_stops_level = 30;
  s.filling_mode = 3;
  s.trade_mode = mt5::SYMBOL_TRADE_MODE_FULL;
  fake->add_symbol(s);
  BackendScope scope(fake);
  MT5Client client(1);
  EXPECT_EQ(client.spec("XAUUSD.m"), (SymbolSpec{"XAUUSD.m", 2, 0.01, 0.01, 1.0, 0.01, 50.0, 0.01,
                                                 30, 3, mt5::SYMBOL_TRADE_MODE_FULL}));
  // An unknown symbol is an exception here, whereas resolve_symbol answers with an empty optional.
  EXPECT_THROW(client.spec("NOPE"), std::runtime_error);
}

// Each test creates its own backend scope and client, since the result depends on which symbols
// that client has resolved.
class MarketOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.add_symbol(FakeTerminal::symbol("EURUSD"));
    fake_.add_symbol(FakeTerminal::symbol("GBPUSD"));
    mock_->delegate_to(fake_);
  }
  FakeTerminal fake_;
  std::shared_ptr<NiceMock<MockTerminal>> mock_ = std::make_shared<NiceMock<MockTerminal>>();
};

TEST_F(MarketOpenTest, NewestBarAgeIsMeasuredAgainstTheNewestResolvedTick) {
  BackendScope scope(mock_);
  MT5Client client(1);
  // Both symbols must be resolved, because only resolved ones contribute ticks to the estimate of
  // the server's time.
  client.resolve_symbol("EURUSD");
  client.resolve_symbol("GBPUSD");
  const std::int64_t now = 1'700'000'000;
  fake_.ticks["EURUSD"] = tick_at(now - 3600, 1.1, 1.1001);  // stopped quoting
  fake_.ticks["GBPUSD"] = tick_at(now, 1.3, 1.3001);
  struct Case {
    std::int64_t bar_age;
    bool open;
  };
  // 600 seconds is exactly the default limit of 10 minutes and still counts as open. The ages are
  // measured from the GBPUSD tick, as the EURUSD one is an hour older.
  for (auto c : {Case{600, true}, Case{601, false}, Case{0, true}}) {
    fake_.bars[{"EURUSD", mt5::TIMEFRAME_M1}] = {bar(now - c.bar_age, 1.1)};
    EXPECT_EQ(client.market_open("EURUSD"), c.open) << c.bar_age;
  }
  // its own stale tick alone would keep it open
  fake_.ticks.erase("GBPUSD");
  // The only tick left is as old as the bar, so the measured age is 0 and the symbol counts as
  // open.
  fake_.bars[{"EURUSD", mt5::TIMEFRAME_M1}] = {bar(now - 3600, 1.1)};
  EXPECT_TRUE(client.market_open("EURUSD"));
}

TEST_F(MarketOpenTest, ClosedWhenDisabledOrWithoutBars) {
  BackendScope scope(mock_);
  MT5Client client(1);
  EXPECT_FALSE(client.market_open("EURUSD"));  // no one-minute bar
  // The bar time is 100 and the estimate 0, so the age is -100 seconds, below the limit.
  fake_.bars[{"EURUSD", mt5::TIMEFRAME_M1}] = {bar(100, 1.1)};
  EXPECT_TRUE(client.market_open("EURUSD"));  // nothing resolved: estimate 0
  // The terminal has no record of this symbol, which counts as closed.
  EXPECT_FALSE(client.market_open("USDJPY"));
  (*fake_.symbols)[0].trade_mode = mt5::SYMBOL_TRADE_MODE_DISABLED;
  // A disabled symbol must be turned away before its bars are read. The bar is still in place, so
  // only the trade mode can close it.
  EXPECT_CALL(*mock_, copy_rates_from_pos(_, _, _, _)).Times(0);
  EXPECT_FALSE(client.market_open("EURUSD"));
}

}  // namespace
}  // namespace brontix

namespace brontix {
namespace {

// Every parameterised case of this program has a stable, readable name and value, so `ctest -R`
// can pick it: no raw object bytes (which carry heap addresses) and no bare index.
TEST(TestNames, ParameterisedCasesAreReadable) {
  // Walks every suite linked into this test program, so a parameterised test added in another
  // source is checked too.
  const auto* unit = ::testing::UnitTest::GetInstance();
  int checked = 0;
  for (int i = 0; i < unit->total_test_suite_count(); ++i) {
    const auto* suite = unit->GetTestSuite(i);
    for (int j = 0; j < suite->total_test_count(); ++j) {
      const auto* info = suite->GetTestInfo(j);
      // Tests without a parameter have no value text and are passed over.
      if (!info->value_param()) continue;
      ++checked;
      const std::string name = info->name();
      const std::string value = info->value_param();
      // GoogleTest's fallback printer writes "-byte object" for types it cannot print.
      EXPECT_EQ(value.find("-byte object"), std::string::npos) << suite->name() << "." << name;
      // Takes the part after the last slash. GoogleTest's default is the bare index there, so a
      // name made only of digits means that no name generator was given.
      const std::string last = name.substr(name.rfind('/') + 1);
      EXPECT_NE(last.find_first_not_of("0123456789"), std::string::npos)
          << suite->name() << "." << name;
    }
  }
  // Keeps the test from passing when the loop found no parameterised case to check.
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace brontix
