// The simulated terminal's configuration and the backend factory.
#include "broker/sim/backend.h"

#include <gtest/gtest.h>

#include "core/config_load.h"
#include "core/errors.h"
#include "testing/temp_dir.h"

namespace brontix {
namespace {

// The section is missing altogether, so each value checked here is a default. The temporary root
// stands in for the application folder, which is why the relative default paths are expected under
// it.
TEST(SimConfigFrom, DefaultsToTheBuiltInBrokerUnderTheApplicationFolder) {
  testing::TempRoot app;
  const SimConfig c = sim_config_from(parse_yaml("mt5: {enabled: true}\n"));
  EXPECT_EQ(c.instruments.size(), 13u);
  EXPECT_EQ(c.instruments.back().name, "BTCUSD");
  EXPECT_EQ(c.balance, 10000.0);
  EXPECT_EQ(c.leverage, 100);
  EXPECT_EQ(c.currency, "USD");
  EXPECT_FALSE(c.live);
  EXPECT_EQ(c.server_offset, std::chrono::hours(2));
  EXPECT_FALSE(c.always_open);
  EXPECT_EQ(c.history_days, 80);
  EXPECT_EQ(c.history_dir, app.path() / "data/history");
  EXPECT_EQ(c.state_file, app.path() / "data/sim_state.json");
}

// An absolute history_dir is kept as written, while the relative state_file is placed under the
// root. The instruments come out in the order of `symbols`.
TEST(SimConfigFrom, ReadsTheSimSection) {
  testing::TempRoot app;
  const SimConfig c = sim_config_from(parse_yaml(R"(
sim:
  seed: 42
  balance: 2500
  leverage: 30
  live: yes
  server_offset_hours: 3
  always_open: true
  history_days: 90
  history_dir: /tmp/hist
  state_file: state/sim.json
  suffix: .m
  symbols: [XAUUSD, EURUSD, US30]
  instruments:
    XAUUSD: {name: GOLD, spread: 30, stops_level: 0, commission: 0, swap_long: -55.5, swap_short: 0}
    US30: {price: 39000, currency_base: US30, currency_profit: USD, digits: 1,
           contract_size: 1, volatility: 1.1, spread: 20}
)"));
  EXPECT_EQ(c.seed, 42u);
  EXPECT_EQ(c.balance, 2500.0);
  EXPECT_EQ(c.leverage, 30);
  EXPECT_TRUE(c.live);
  EXPECT_EQ(c.server_offset, std::chrono::hours(3));
  EXPECT_TRUE(c.always_open);
  EXPECT_EQ(c.history_days, 90);
  EXPECT_EQ(c.history_dir, "/tmp/hist");
  EXPECT_EQ(c.state_file, app.path() / "state/sim.json");
  ASSERT_EQ(c.instruments.size(), 3u);
  // A name given for the instrument wins over the suffix: GOLD gets no ".m", while EURUSD and US30
  // do. The base still tells which entry it came from.
  EXPECT_EQ(c.instruments[0].name, "GOLD");
  EXPECT_EQ(c.instruments[0].base, "XAUUSD");
  EXPECT_EQ(c.instruments[0].spread, 30);
  EXPECT_EQ(c.instruments[0].stops_level, 0);
  // Not given in the section, so the built-in value stays next to the overridden ones.
  EXPECT_EQ(c.instruments[0].digits, 2);
  EXPECT_EQ(c.instruments[0].swap_long, -55.5);
  EXPECT_EQ(c.instruments[0].swap_short, 0.0);
  EXPECT_EQ(c.instruments[1].swap_long, -7.0);  // built in
  EXPECT_EQ(c.instruments[1].name, "EURUSD.m");
  EXPECT_EQ(c.instruments[2].name, "US30.m");
  EXPECT_EQ(c.instruments[2].digits, 1);
  // Derived from the digits: one decimal makes a point of 0.1, and the tick size follows it.
  EXPECT_DOUBLE_EQ(c.instruments[2].point, 0.1);
  EXPECT_DOUBLE_EQ(c.instruments[2].tick_size, 0.1);
  // No margin currency is given, so it is taken from currency_base.
  EXPECT_EQ(c.instruments[2].currency_margin, "US30");
}

// Guards against the shipped file and the defaults in code drifting apart: changing one of the
// values compared here means changing both. The instruments are compared by number only.
TEST(SimConfigFrom, TheShippedConfigurationDescribesTheDefaults) {
  testing::TempRoot app;
  const SimConfig shipped =
      sim_config_from(load_config(std::filesystem::path(BRONTIX_SOURCE_DIR) / "config.yaml"));
  const SimConfig defaults = sim_config_from(Value::object());
  EXPECT_EQ(shipped.seed, defaults.seed);
  EXPECT_EQ(shipped.balance, defaults.balance);
  EXPECT_EQ(shipped.leverage, defaults.leverage);
  EXPECT_EQ(shipped.live, defaults.live);
  EXPECT_EQ(shipped.server_offset, defaults.server_offset);
  EXPECT_EQ(shipped.always_open, defaults.always_open);
  EXPECT_EQ(shipped.history_days, defaults.history_days);
  EXPECT_EQ(shipped.history_dir, defaults.history_dir);
  EXPECT_EQ(shipped.state_file, defaults.state_file);
  EXPECT_EQ(shipped.instruments.size(), defaults.instruments.size());
}

// Each text holds one wrong value, and the message must contain its key. DE40 is not built in, so
// listing it fails, and so does defining it with a price alone. A minimum volume above the maximum
// concerns two keys, so only the instrument is named. In the last case the section itself is a
// list.
TEST(SimConfigFrom, RefusesWrongValuesNamingTheKey) {
  const struct {
    const char* yaml;
    const char* key;
  } cases[] = {
      {"sim: {leverage: 0}", "leverage"},
      {"sim: {balance: lots}", "balance"},
      {"sim: {live: 1}", "live"},
      {"sim: {server_offset_hours: 2.01}", "server_offset_hours"},
      {"sim: {symbols: [EURUSD, EURUSD]}", "symbols"},
      {"sim: {symbols: [DE40]}", "symbols"},
      {"sim: {instruments: {DE40: {price: 18000}}}", "instruments.DE40"},
      {"sim: {instruments: {EURUSD: {digits: ten}}}", "instruments.EURUSD.digits"},
      {"sim: {instruments: {EURUSD: {colour: red}}}", "instruments.EURUSD.colour"},
      {"sim: {instruments: {EURUSD: {volume_min: 5, volume_max: 1}}}", "instruments.EURUSD"},
      {"sim: [1, 2]", "sim"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    try {
      sim_config_from(parse_yaml(c.yaml));
      // Reached only when nothing was thrown. An exception of another type is not caught here and
      // fails the test as well.
      ADD_FAILURE() << "accepted";
    } catch (const ValueError& e) {
      EXPECT_NE(std::string(e.what()).find(c.key), std::string::npos) << e.what();
    }
  }
}

TEST(MakeBackend, BuildsTheSimulatedTerminalOnlyForTheSimBackend) {
  testing::TempRoot app;
  // Declared before the backends, so it is destroyed after them; they keep using the clock they
  // were given.
  ManualClock clock(UtcTime{std::chrono::seconds{1765972800}});
  auto api = make_backend(parse_yaml("mt5: {backend: sim}\nsim: {balance: 500}\n"), clock);
  ASSERT_TRUE(api);
  ASSERT_TRUE(api->initialize());
  EXPECT_EQ(api->account_info()->balance, 500.0);
  // Initializing the terminal already writes the state file, at its default place under the root.
  EXPECT_TRUE(std::filesystem::exists(app.path() / "data/sim_state.json"));
  // An empty configuration also gives the simulated terminal.
  EXPECT_TRUE(make_backend(parse_yaml("{}"), clock));
  EXPECT_THROW(make_backend(parse_yaml("mt5: {backend: metatrader}"), clock), ValueError);
}

}  // namespace
}  // namespace brontix
