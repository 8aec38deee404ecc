#pragma once
// Test support for the trailing rule and the guardian: the simulated terminal on a manual clock,
// a broker client, a journal and a live configuration in a temporary folder, and a way to get a
// position that is in profit by a known distance. Included by tests only.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "broker/mt5_client.h"
#include "broker/sim/sim_test_support.h"
#include "broker/terminal_api.h"
#include "core/live_config.h"
#include "core/py.h"
#include "journal/journal.h"
#include "risk/guardian.h"
#include "testing/temp_dir.h"

namespace brontix::risktest {

using namespace std::chrono_literals;

inline constexpr std::int64_t kMagic = 1001;

// One open position of the client and how far the market has moved in its favour.
struct Winner {
  TerminalPosition pos;
  double move = 0.0;  // closing price minus entry (buy) or entry minus closing price (sell)
  bool buy = true;
};

class World {
 public:
  explicit World(Value config = Value::object())
      : clock(simtest::wednesday_noon()), journal((dir / "data/journal.db").string(), clock) {
    SimConfig c;
    c.seed = 5;
    sim = std::make_shared<SimTerminal>(c, clock);
    use_backend(sim);
    mt = std::make_unique<MT5Client>(kMagic, clock, [](std::chrono::milliseconds) {});
    mt->connect();
    if (!config.contains("risk")) config["risk"] = Value::object();
    cfg.replace(std::move(config));
  }
  ~World() { use_backend(nullptr); }

  // A guardian whose notices land in `notices` and whose random choice is always the first.
  std::unique_ptr<Guardian> guardian(Settings* settings = nullptr) {
    return std::make_unique<Guardian>(
        cfg, *mt, journal, clock, MagicSet{kMagic}, settings,
        [this](const std::string& t) {
          std::lock_guard l(m);
          notices.push_back(t);
        },
        [](std::size_t) { return std::size_t{0}; });
  }

  std::vector<std::string> sent() {
    std::lock_guard l(m);
    return notices;
  }

  std::string broker(const std::string& base = "XAUUSD") { return *mt->resolve_symbol(base); }

  // Opens a buy and a sell of `volume` lots and advances the clock by whole minutes until one is
  // at least `distance` in profit (closing price against entry); closes the other and answers
  // the winner. Deterministic for the terminal's seed.
  Winner winner(double distance, double volume = 0.1, const std::string& base = "XAUUSD") {
    const std::string s = broker(base);
    const auto b = mt->open_market(s, "buy", volume, 0, 0, "brx-test");
    const auto se = mt->open_market(s, "sell", volume, 0, 0, "brx-test");
    EXPECT_TRUE(b.ok && se.ok);
    for (int i = 0; i < 7 * 24 * 60; ++i) {
      clock.advance(1min);
      const auto t = mt->tick(s);
      if (!t) continue;
      if (t->bid - *b.price >= distance)
        return keep(*b.ticket, *se.ticket, t->bid - *b.price, true);
      if (*se.price - t->ask >= distance) {
        return keep(*se.ticket, *b.ticket, *se.price - t->ask, false);
      }
    }
    ADD_FAILURE() << "no winner";
    return {};
  }

  // The journal's trade row for a position, with `initial_sl` as the stop set at entry.
  void book(const TerminalPosition& p, double initial_sl, double risk_usd = 0.0,
            const std::string& base = "XAUUSD", const std::string& desk = "trend") {
    TradeFields f;
    f.ticket = p.ticket;
    f.symbol = base;
    f.side = MT5Client::is_buy(p) ? "buy" : "sell";
    f.volume = p.volume;
    f.entry = p.price_open;
    f.sl = initial_sl;
    f.risk_usd = risk_usd;
    f.desk = desk;
    journal.add_trade(f);
  }

  // The floor's view of a position now.
  PositionView view(std::int64_t ticket, const std::string& base = "XAUUSD") {
    const auto snap = mt->snapshot({base});
    const PositionView* v = snap.position(ticket);
    EXPECT_NE(v, nullptr);
    return v ? *v : PositionView{};
  }

  // The live stop of a position.
  double live_sl(std::int64_t ticket) { return mt->position_by_ticket(ticket)->sl; }

  std::vector<Row> events(const std::string& kind) {
    return journal._all("SELECT * FROM events WHERE kind=? ORDER BY id", {kind});
  }

  testing::TempDir dir;
  ManualClock clock;
  std::shared_ptr<SimTerminal> sim;
  std::unique_ptr<MT5Client> mt;
  Journal journal;
  LiveConfig cfg;
  std::mutex m;
  std::vector<std::string> notices;

 private:
  Winner keep(std::int64_t win, std::int64_t lose, double move, bool buy) {
    EXPECT_TRUE(mt->close_position(*mt->position_by_ticket(lose)));
    return {*mt->position_by_ticket(win), move, buy};
  }
};

}  // namespace brontix::risktest
