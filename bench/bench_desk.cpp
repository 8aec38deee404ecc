// One rule desk pass (`tick`) over 5 symbols on the simulated terminal with a journal on disk:
// position management, the session checks, 320 bars of every needed timeframe per symbol, the
// strategy and, for a signal, the entry gate; no order is placed. The clock moves 15 s per pass,
// the desks' default pace, so a new M5 bar closes every 20 passes.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <memory>
#include <string_view>

#include "broker/mt5_client.h"
#include "broker/sim/sim_terminal.h"
#include "broker/sim/sim_test_support.h"
#include "desk/desk.h"
#include "journal/journal.h"
#include "testing/temp_dir.h"

namespace brontix {
namespace {

using namespace std::chrono_literals;

// A buy on every bar's last row: each new bar reaches the gate, which refuses it (max_open 0).
SignalFrame always_buy(const Frames& frames, const Value&) {
  const BarTable& m5 = frame_of(frames, "M5");
  SignalFrame out;
  for (std::size_t i = 0; i < m5.size(); ++i) {
    out.time.push_back(m5.time[i]);
    out.side.push_back(i + 1 == m5.size() ? 1 : 0);
    out.sl.push_back(1.0);
    out.tp.push_back(2.0);
    out.atr.push_back(1.0);
  }
  return out;
}
constexpr std::array<std::string_view, 1> kNeeds{"M5"};
const StrategyEntry kAlwaysBuy{"always_buy", &always_buy, "M5", kNeeds};

struct Bench {
  testing::TempDir dir;
  ManualClock clock{simtest::wednesday_noon()};
  std::shared_ptr<SimTerminal> sim;
  std::unique_ptr<MT5Client> mt;
  std::unique_ptr<Journal> j;
  LiveConfig cfg;
  std::unique_ptr<RuleDesk> desk;

  Bench(const std::string& strategy, const StrategyEntry* entry) {
    sim = std::make_shared<SimTerminal>(SimConfig{}, clock);
    use_backend(sim);
    mt = std::make_unique<MT5Client>(777, clock, [](std::chrono::milliseconds) {});
    mt->connect();
    j = std::make_unique<Journal>((dir / "data/journal.db").string(), clock);
    Value c = Value::parse(R"({
      "desks": {"alfa": {"symbols": ["XAUUSD", "EURUSD", "GBPUSD", "USDJPY", "AUDUSD"],
                         "max_open": 0}},
      "risk": {"max_open_positions": 3, "max_trades_per_day": 10, "daily_loss_limit_pct": 5,
               "no_new_trades_friday_after_utc": 20, "max_spread_atr_ratio": 0.2,
               "risk_per_trade_pct": 1, "max_risk_per_trade_pct": 2,
               "close_friday_at_utc": 20}})");
    c["desks"]["alfa"]["strategy"] = strategy;
    cfg.replace(c);
    DeskOptions o;
    o.clock = &clock;
    o.notify = [](const std::string&) {};
    o.strategy = entry;
    desk = std::make_unique<RuleDesk>(cfg, "alfa", *mt, *j, std::move(o));
    desk->tick();  // builds the bar history once, outside the timing
  }
  ~Bench() { use_backend(nullptr); }
};

void run(benchmark::State& state, Bench& b) {
  for (auto _ : state) {
    b.clock.advance(15s);
    b.desk->tick();
  }
  state.counters["symbols"] = 5;
}

// The pullback strategy of the registry (M5, M15 and H1 tables per symbol).
void BM_DeskTickPullback(benchmark::State& state) {
  Bench b("pullback", nullptr);
  run(state, b);
}
BENCHMARK(BM_DeskTickPullback)->Unit(benchmark::kMicrosecond);

// The Donchian strategy of the registry (H1) with its price-watch reading stored per symbol.
void BM_DeskTickDonchianWatch(benchmark::State& state) {
  Bench b("donchian", nullptr);
  run(state, b);
}
BENCHMARK(BM_DeskTickDonchianWatch)->Unit(benchmark::kMicrosecond);

// A scripted buy on every bar, refused by the gate (a "warn" statement per symbol and bar).
void BM_DeskTickGateRefusal(benchmark::State& state) {
  Bench b("donchian", &kAlwaysBuy);
  run(state, b);
}
BENCHMARK(BM_DeskTickGateRefusal)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace brontix

BENCHMARK_MAIN();
