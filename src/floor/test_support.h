/*
 * Gives each test its own trading floor on a simulated terminal, with a journal in a temporary
 * folder and a clock the test moves by hand. The constructor installs the terminal and opens the
 * journal, but the floor is built only by the first floor() call, from whatever cfg, hooks, wait
 * and analysts hold then, so a test sets these beforehand. Clients, journal and floor share the
 * one clock. Tests act through the clients or the journal and read the outcome back from the
 * notices, the events and the command rows.
 */
#pragma once
// Test support for the trading floor: the simulated terminal on a manual clock with broker names
// that differ from the base symbols, a temporary journal and settings file, a live
// configuration with two enabled desks and one disabled, and a capture of the notices.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ai/desk.h"
#include "broker/mt5_client.h"
#include "broker/sim/sim_terminal.h"
#include "broker/sim/sim_test_support.h"
#include "config/settings.h"
#include "core/json.h"
#include "core/live_config.h"
#include "core/py.h"
#include "floor/floor.h"
#include "journal/journal.h"
#include "testing/temp_dir.h"

namespace brontix::floortest {

using namespace std::chrono_literals;

// These numbers repeat the magics written in base_config(), so change both together.
inline constexpr std::int64_t kMagic = 500;
inline constexpr std::int64_t kAlfa = 501;
inline constexpr std::int64_t kBeta = 502;

inline Value base_config() {
  return Value::parse(R"({
    "magic": 500,
    "symbols": ["XAUUSD", "EURUSD"],
    "risk": {"risk_per_trade_pct": 1.0, "broker_check_enabled": true,
             "max_spread_atr_ratio": 0.15, "mentor_enabled": false},
    "desks": {
      "alfa": {"enabled": true, "magic": 501, "strategy": "donchian", "symbols": ["XAUUSD"],
               "slot": "aggr"},
      "beta": {"enabled": true, "magic": 502, "strategy": "donchian",
               "symbols": ["EURUSD", "GBPUSD"], "name": "Beta", "role": "Kanal"},
      "off": {"magic": 503, "strategy": "donchian", "symbols": ["USDJPY"]}
    },
    "grok": {"news_refresh_hours": 4, "reflect": true}
  })");
}

class FloorTest : public ::testing::Test {
 protected:
  FloorTest() : clock(simtest::wednesday_noon()), cfg(base_config()) {
    terminal();
    j = std::make_unique<Journal>((dir / "data/journal.db").string(), clock);
  }
  // The floor goes first because it was built on the client, the journal and the configuration;
  // only then is the process-wide backend removed, so the next test doesn't inherit it.
  ~FloorTest() override {
    f.reset();
    use_backend(nullptr);
  }

  // (Re)installs the simulated terminal with `sc` (broker names get the suffix ".m").
  void terminal(SimConfig sc = {}) {
    sc.seed = 3;
    // XAUUSD is listed as XAUUSD.m, so an order needs the resolved name, as open() shows.
    for (auto& s : sc.instruments) s.name = s.base + ".m";
    sim = std::make_shared<SimTerminal>(sc, clock);
    use_backend(sim);
    // The sleep function does nothing, so the client's pauses take no real time. Calling
    // terminal() again replaces mt, so do it before floor(), which is handed *mt and isn't
    // rebuilt.
    mt = std::make_unique<MT5Client>(kMagic, clock, [](std::chrono::milliseconds) {});
  }

  // The floor, built on first use.
  Floor& floor(bool with_settings = false) {
    // Only the first call decides about settings: floor(true) after floor() returns the floor that
    // was built without them.
    if (!f) {
      if (with_settings && !settings) {
        settings = std::make_unique<Settings>(dir / "data/settings.json", cfg);
      }
      FloorOptions o;
      o.clock = &clock;
      o.settings = with_settings ? settings.get() : nullptr;
      o.notify = [this](const std::string& t) {
        // The floor may send notices from its own threads, so the list is written here and copied
        // in sent() under the same mutex.
        std::lock_guard l(m);
        notices.push_back(t);
      };
      o.hooks = hooks;
      o.wait = wait;
      o.desk_client = [this](std::int64_t magic) {
        return std::make_unique<MT5Client>(magic, clock, [](std::chrono::milliseconds) {});
      };
      f = std::make_unique<Floor>(cfg, *mt, analysts, *j, std::move(o));
    }
    return *f;
  }

  std::vector<std::string> sent() {
    std::lock_guard l(m);
    return notices;
  }

  template <typename Fn>
  void config(Fn&& fn) {
    cfg.update([&](Value& v) { fn(v); });
  }
  Value live(const std::string& section) { return (*cfg.read())[section]; }

  // Opens a market position with a client of `magic`.
  TerminalPosition open(std::int64_t magic, const std::string& base = "XAUUSD", double volume = 0.1,
                        const std::string& side = "buy") {
    // A separate client gives the position the wanted magic, so a test can open one for a desk
    // (501) or for a stranger to the floor.
    MT5Client c(magic, clock, [](std::chrono::milliseconds) {});
    const std::string sym = *c.resolve_symbol(base);
    const OpenResult r = c.open_market(sym, side, volume, 0, 0, "brx-test");
    EXPECT_TRUE(r.ok) << r.message;
    mt->resolve_symbol(base);
    return *c.position_by_ticket(*r.ticket);
  }

  std::vector<Row> events(const std::string& kind = "") {
    if (kind.empty()) return j->_all("SELECT * FROM events ORDER BY id");
    return j->_all("SELECT * FROM events WHERE kind=? ORDER BY id", {kind});
  }
  std::vector<std::string> event_texts(const std::string& kind) {
    std::vector<std::string> out;
    for (const auto& r : events(kind)) out.push_back(r["text"].get<std::string>());
    return out;
  }
  Row command(std::int64_t id) { return *j->_one("SELECT * FROM commands WHERE id=?", {id}); }
  std::string status_of(std::int64_t id) { return command(id)["status"].get<std::string>(); }
  // Until the command is finished this column still holds its payload, because add_command stores
  // it there.
  std::string answer_of(std::int64_t id) { return py::str(command(id)["result"]); }
  std::vector<Row> pending() { return j->pending_commands(); }

  // Members are destroyed in reverse order, so the folder outlives the journal file kept in it,
  // and the clock outlives everything built on it.
  testing::TempDir dir;
  ManualClock clock;
  LiveConfig cfg;
  std::shared_ptr<SimTerminal> sim;
  std::unique_ptr<MT5Client> mt;
  std::unique_ptr<Journal> j;
  std::unique_ptr<Settings> settings;
  FloorHooks hooks;
  ai::Desk* analysts = nullptr;
  std::function<bool(std::chrono::milliseconds)> wait;
  std::mutex m;
  std::vector<std::string> notices;
  std::unique_ptr<Floor> f;
};

}  // namespace brontix::floortest
