// Connection, reconnection, account reads and the terminal lock.
#include "broker/mt5_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "broker/client_test_support.h"

namespace brontix {
namespace {

using namespace testing_support;
using ::testing::_;
using ::testing::HasSubstr;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::StrictMock;

TerminalAccount demo_account() {
  TerminalAccount a;
  a.login = 5012345;
  a.server = "Demo-Server";
  a.currency = "USD";
  // 10000.125 is exact in binary and lies halfway between two cents; two-decimal formatting rounds
  // the tie to the even digit, which gives the 10000.12 expected in the log line.
  a.balance = 10000.125;
  a.trade_mode = mt5::ACCOUNT_TRADE_MODE_DEMO;
  return a;
}

// Returns the text connect throws, or an empty string when it succeeds; an exception of another
// type passes through and fails the test.
std::string connect_error(MT5Client& c) {
  try {
    c.connect();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

TEST(ConnectTest, RefusesWithTheUserTextForEachFailure) {
  MT5Client client(7);
  LogCapture logs;
  {  // no terminal interface installed
    use_backend(nullptr);
    EXPECT_EQ(
        connect_error(client),
        "Terminal nije dostupan: ova verzija radi sa simuliranim terminalom (mt5: backend: sim u "
        "config.yaml). Pokreni scripts/install-deps.sh, pa make run.");
  }
  auto fake = std::make_shared<FakeTerminal>();
  BackendScope scope(fake);
  fake->init_ok = false;
  fake->error = {-10003, "IPC initialize failed, MetaTrader 5 x64 not found"};
  EXPECT_EQ(connect_error(client),
            "Ne mogu da se povežem na MT5 terminal: (-10003, 'IPC initialize failed, MetaTrader "
            "5 x64 not found'). Otvori MetaTrader 5 i uloguj se na nalog.");
  // The fake has no account yet, so once initialize succeeds connect gets as far as the account
  // check and fails there.
  fake->init_ok = true;
  EXPECT_EQ(connect_error(client), "MT5 je otvoren, ali nijedan nalog nije ulogovan.");
  // connect logs only after its last check has passed, so three failed attempts leave no line.
  EXPECT_TRUE(logs.lines().empty());
}

TEST(ConnectTest, LogsTheAccountAndServesEveryClient) {
  auto fake = std::make_shared<FakeTerminal>();
  fake->account = demo_account();
  BackendScope scope(fake);
  LogCapture logs;
  // Only floor connects; desk then reads the same account, because the connection belongs to the
  // backend and not to a client.
  MT5Client floor(1000), desk(1001);
  floor.connect();
  EXPECT_THAT(logs.lines(),
              ::testing::ElementsAre("info mt5: Povezan na MT5: nalog 5012345, server "
                                     "Demo-Server, valuta USD, balans 10000.12"));
  ASSERT_TRUE(desk.account().has_value());
  EXPECT_EQ(desk.account()->login, 5012345);
  EXPECT_TRUE(desk.is_demo());
  // Changed after connecting to show that is_demo asks the terminal on each call instead of
  // remembering the first answer.
  fake->account->trade_mode = mt5::ACCOUNT_TRADE_MODE_REAL;
  EXPECT_FALSE(floor.is_demo());
}

TEST(ConnectTest, AccountAndAlgoSwitchReadNoneAsAnswers) {
  auto fake = std::make_shared<FakeTerminal>();
  BackendScope scope(fake);
  MT5Client client(1);
  EXPECT_FALSE(client.account().has_value());
  EXPECT_THROW(client.is_demo(), std::runtime_error);
  // A missing terminal record must read as false, whereas the missing account above makes is_demo
  // throw.
  fake->info.reset();
  EXPECT_FALSE(client.algo_trading_enabled());
  fake->info = TerminalInfo{};
  fake->info->trade_allowed = true;
  EXPECT_TRUE(client.algo_trading_enabled());
}

TEST(ConnectTest, EveryOperationFailsWithoutAnInterface) {
  use_backend(nullptr);
  MT5Client client(1);
  EXPECT_THROW(client.account(), std::runtime_error);
  // Fails while fetching the backend, before the probe, so no reconnect with its real three-second
  // wait is started.
  EXPECT_THROW(client.ensure_connected(), std::runtime_error);
  EXPECT_THROW(client.resolve_symbol("EURUSD"), std::runtime_error);
  EXPECT_THROW(client.positions(), std::runtime_error);
}

TEST(ConnectTest, ReplacingTheBackendRedirectsExistingClients) {
  auto first = std::make_shared<FakeTerminal>();
  auto second = std::make_shared<FakeTerminal>();
  second->account = demo_account();
  BackendScope scope(first);
  MT5Client client(1);
  EXPECT_FALSE(client.account().has_value());
  // The client was built while the first backend was installed; it sees the second one's account
  // because it keeps no backend pointer of its own.
  use_backend(second);
  EXPECT_TRUE(client.account().has_value());
}

TEST(EnsureConnectedTest, HealthyConnectionMakesExactlyTwoCallsAndLogsNothing) {
  FakeTerminal fake;
  fake.account = demo_account();
  // A strict mock fails on any call without an expectation, so a stray shutdown or initialize
  // would break the test.
  auto mock = std::make_shared<StrictMock<MockTerminal>>();
  EXPECT_CALL(*mock, terminal_info()).WillOnce(Return(TerminalInfo{}));
  EXPECT_CALL(*mock, account_info()).WillOnce(Return(fake.account));
  BackendScope scope(mock);
  LogCapture logs;
  bool slept = false;
  MT5Client client(1, SystemClock::instance(), [&](auto) { slept = true; });
  client.ensure_connected();
  EXPECT_TRUE(logs.lines().empty());
  EXPECT_FALSE(slept);
}

TEST(EnsureConnectedTest, LostAccountRunsTheWholeReconnectAndPassesConnectsError) {
  auto fake = std::make_shared<FakeTerminal>();  // terminal up, nobody logged in
  BackendScope scope(fake);
  LogCapture logs;
  std::vector<std::chrono::milliseconds> waits;
  MT5Client client(1, SystemClock::instance(), [&](auto d) { waits.push_back(d); });
  // A plain connect neither shuts down, waits nor logs on this failure, so the counts checked
  // below come from ensure_connected alone.
  EXPECT_THAT(connect_error(client), "MT5 je otvoren, ali nijedan nalog nije ulogovan.");
  try {
    client.ensure_connected();
    // Without this line the test would go on quietly if ensure_connected returned normally.
    FAIL() << "expected the connect error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "MT5 je otvoren, ali nijedan nalog nije ulogovan.");
  }
  EXPECT_EQ(fake->shutdowns, 1);
  // Exactly one wait of 3000 ms, recorded by the injected sleep, so the test itself does not
  // pause.
  EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>{std::chrono::seconds(3)});
  EXPECT_THAT(logs.lines(), ::testing::ElementsAre(
                                "warning mt5: Veza sa MT5 izgubljena – ponovno povezivanje..."));
}

TEST(EnsureConnectedTest, ReconnectsWhenTheTerminalIsGone) {
  auto fake = std::make_shared<FakeTerminal>();
  fake->account = demo_account();
  // Only the terminal record is gone. connect never reads that record, so the reconnect succeeds
  // on initialize and the account alone.
  fake->info.reset();
  BackendScope scope(fake);
  MT5Client client(1, SystemClock::instance(), [](auto) {});
  client.ensure_connected();
  EXPECT_EQ(fake->shutdowns, 1);
}

// While one thread waits inside the reconnect, another thread's account() waits for the whole
// reconnection; the waiting thread re-enters the lock in connect() without blocking itself.
TEST(EnsureConnectedTest, OtherThreadsWaitForTheWholeReconnection) {
  FakeTerminal fake;
  fake.account = demo_account();
  fake.info.reset();  // connection lost
  auto mock = std::make_shared<NiceMock<MockTerminal>>();
  mock->delegate_to(fake);
  std::atomic<bool> reconnected{false};
  // initialize runs after the wait, inside connect, so a true flag means that the reconnect has
  // moved past its sleep.
  EXPECT_CALL(*mock, initialize()).WillOnce([&] {
    reconnected = true;
    return true;
  });
  BackendScope scope(mock);

  // Two hand-offs steer the threads: `waiting` reports that the sleep has begun with the lock
  // held, and `release` lets it end.
  std::promise<void> waiting, release;
  auto release_future = release.get_future().share();
  MT5Client floor(1, SystemClock::instance(), [&](auto) {
    waiting.set_value();
    release_future.wait();
  });
  MT5Client desk(2);
  std::thread reconnect([&] { floor.ensure_connected(); });
  // The reader may start only once the other thread holds the lock; otherwise it could read the
  // account first and return false.
  waiting.get_future().wait();

  auto reader = std::async(std::launch::async, [&] {
    auto acc = desk.account();
    // The flag is read after account() returns, so true means that the read was served after
    // initialize had run.
    return reconnected.load() && acc.has_value();
  });
  // The reader must still be blocked after 100 ms. A slow start of its thread also ends in a
  // timeout, so the order itself is proved by the value checked at the end.
  EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // Has to come before the join: the reconnecting thread sits in its sleep until released, and
  // joining first would hang.
  release.set_value();
  reconnect.join();
  EXPECT_TRUE(reader.get());
}

}  // namespace
}  // namespace brontix
