// The scalper desk's work per pass against the simulated terminal: one signal (both rules) and
// one whole quiet pass over two symbols (no order is placed, the spread ceiling refuses every
// side), with the journal in a temporary folder.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "broker/mt5_client.h"
#include "broker/sim/sim_terminal.h"
#include "core/json.h"
#include "core/live_config.h"
#include "journal/journal.h"
#include "scalper/scalper.h"
#include "testing/temp_dir.h"

namespace brontix {
namespace {

struct Desk {
  Desk()
      : clock(UtcTime{std::chrono::seconds{1765972800}}),  // Wednesday 2025-12-17 12:00 UTC
        journal((dir / "journal.db").string(), clock),
        cfg(py::loads(R"({
          "risk": {"daily_loss_limit_pct": 3, "close_friday_at_utc": 20},
          "scalper": {"symbols": ["XAUUSD", "EURUSD"], "session_start_utc": 0,
                      "session_end_utc": 24, "friday_stop_utc": 24, "poll_seconds": 15,
                      "max_open": 2, "max_trades_per_day": 6, "max_spread_atr": 0,
                      "sl_atr": 1.0, "tp_atr": 1.5, "max_risk_pct": 2.0, "max_hold_min": 30}})")) {
    SimConfig c;
    c.seed = 5;
    use_backend(std::make_shared<SimTerminal>(c, clock));
    mt = std::make_unique<MT5Client>(7, clock, [](std::chrono::milliseconds) {});
    mt->connect();
    desk =
        std::make_unique<Scalper>(cfg, *mt, journal, &clock, "scalper", [](const std::string&) {});
  }
  ~Desk() {
    desk.reset();
    mt.reset();
    use_backend(nullptr);
  }
  testing::TempDir dir;
  ManualClock clock;
  Journal journal;
  LiveConfig cfg;
  std::unique_ptr<MT5Client> mt;
  std::unique_ptr<Scalper> desk;
};

void BM_ScalperSignalPullback(benchmark::State& state) {
  Desk d;
  const std::string sym = *d.mt->resolve_symbol("XAUUSD");
  for (auto _ : state) benchmark::DoNotOptimize(d.desk->signal(sym));
}
BENCHMARK(BM_ScalperSignalPullback)->Unit(benchmark::kMicrosecond);

void BM_ScalperSignalMomentum(benchmark::State& state) {
  Desk d;
  const std::string sym = *d.mt->resolve_symbol("XAUUSD");
  for (auto _ : state) benchmark::DoNotOptimize(d.desk->signal_momentum(sym));
}
BENCHMARK(BM_ScalperSignalMomentum)->Unit(benchmark::kMicrosecond);

// One pass per minute of market time: manage, gate, two entry attempts, idle status.
void BM_ScalperQuietPass(benchmark::State& state) {
  Desk d;
  for (auto _ : state) {
    d.clock.advance(std::chrono::minutes(1));
    d.desk->tick();
  }
}
BENCHMARK(BM_ScalperQuietPass)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace brontix

BENCHMARK_MAIN();
