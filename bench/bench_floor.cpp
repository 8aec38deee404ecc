// The floor's per-second and per-request work: one snapshot pass (terminal picture, journal
// upsert, guardian) with two own positions, one status text, and one command pass over an empty
// queue.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "broker/mt5_client.h"
#include "broker/sim/sim_terminal.h"
#include "core/live_config.h"
#include "floor/floor.h"
#include "journal/journal.h"
#include "testing/temp_dir.h"

namespace brontix {
namespace {

// Times three floor operations on a simulated terminal and a journal in a temporary directory. The
// constructor installs the terminal before anything uses it, runs the startup checks once, then
// opens two positions through a separate client. Each benchmark builds its own setup outside the
// timed loop, so no state passes between them.
struct FloorBench {
  FloorBench()
      : clock(UtcTime{std::chrono::seconds{1765972800}}),  // Wednesday 2025-12-17 12:00 UTC
        cfg(Value::parse(R"({"magic": 500, "symbols": ["XAUUSD", "EURUSD"],
          "risk": {"risk_per_trade_pct": 1.0, "mentor_enabled": false},
          "desks": {"alfa": {"enabled": true, "magic": 501, "strategy": "donchian",
                             "symbols": ["XAUUSD", "GBPUSD"]}}})")) {
    SimConfig sc;
    sim = std::make_shared<SimTerminal>(sc, clock);
    use_backend(sim);
    mt = std::make_unique<MT5Client>(500, clock, [](std::chrono::milliseconds) {});
    j = std::make_unique<Journal>((dir / "journal.db").string(), clock);
    FloorOptions o;
    o.clock = &clock;
    o.notify = [](const std::string&) {};
    floor = std::make_unique<Floor>(cfg, *mt, nullptr, *j, std::move(o));
    floor->startup_checks();
    // Magic 501 matches desk alfa in the configuration, while the floor's own client uses 500.
    // GBPUSD is only in alfa's symbol list; XAUUSD is in the top-level list too.
    MT5Client desk(501, clock, [](std::chrono::milliseconds) {});
    desk.open_market(*desk.resolve_symbol("XAUUSD"), "buy", 0.1, 0, 0, "brx-bench");
    desk.open_market(*desk.resolve_symbol("GBPUSD"), "sell", 0.1, 0, 0, "brx-bench");
  }
  ~FloorBench() {
    // The floor goes first, while the backend and the client and journal it was given still exist.
    floor.reset();
    use_backend(nullptr);
  }
  // Members are destroyed in reverse order, so the directory outlives the journal whose file it
  // holds, and the clock outlives everything built with it.
  testing::TempDir dir;
  ManualClock clock;
  LiveConfig cfg;
  std::shared_ptr<SimTerminal> sim;
  std::unique_ptr<MT5Client> mt;
  std::unique_ptr<Journal> j;
  std::unique_ptr<Floor> floor;
};

void BM_SnapshotPass(benchmark::State& state) {
  FloorBench b;
  // Declared outside the loop, so one variable serves all passes.
  double last = 0.0;
  for (auto _ : state) {
    b.clock.advance(std::chrono::seconds(1));
    b.floor->snapshot_pass(last);
  }
}
BENCHMARK(BM_SnapshotPass)->Unit(benchmark::kMicrosecond);

void BM_StatusText(benchmark::State& state) {
  FloorBench b;
  for (auto _ : state) benchmark::DoNotOptimize(b.floor->status_text());
}
BENCHMARK(BM_StatusText)->Unit(benchmark::kMicrosecond);

// The setup queues no commands, so this is the cost of a pass that finds nothing to do.
void BM_EmptyCommandPass(benchmark::State& state) {
  FloorBench b;
  for (auto _ : state) b.floor->command_pass();
}
BENCHMARK(BM_EmptyCommandPass)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace brontix

BENCHMARK_MAIN();
