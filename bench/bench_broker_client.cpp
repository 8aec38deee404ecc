// The floor's account snapshot (taken every second on the "snapshot" thread) against the
// simulated terminal: 5 watched symbols and 20 open positions of three desks.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "broker/mt5_client.h"
#include "broker/sim/sim_terminal.h"
#include "broker/sim/sim_test_support.h"

namespace brontix {
namespace {

using namespace std::chrono_literals;

// Times account snapshots taken through one client while positions opened by three clients sit in
// a shared simulated terminal. The constructor installs the terminal, connects, opens the
// positions and takes a first snapshot; each benchmark then builds its own setup and repeats the
// snapshot. What differs between them is whether the clock moves and whether the result is
// converted.
struct Desk {
  ManualClock clock{simtest::wednesday_noon()};
  std::shared_ptr<SimTerminal> sim;
  std::unique_ptr<MT5Client> floor;
  std::vector<std::string> bases{"XAUUSD", "EURUSD", "GBPUSD", "USDJPY", "BTCUSD"};
  std::vector<std::pair<std::int64_t, std::string>> desks{{1001, "zlato"}, {1002, "brzi"}};

  Desk() {
    sim = std::make_shared<SimTerminal>(SimConfig{}, clock);
    // The clients get no terminal argument, so the backend has to be in place before connect().
    use_backend(sim);
    floor = std::make_unique<MT5Client>(1000, clock, [](std::chrono::milliseconds) {});
    floor->connect();
    MT5Client d1(1001, clock), d2(1002, clock);
    MT5Client* openers[] = {floor.get(), &d1, &d2};
    int n = 0;
    for (const auto& base : bases) {
      const std::string sym = *floor->resolve_symbol(base);
      d1.resolve_symbol(base);
      d2.resolve_symbol(base);
      for (int i = 0; i < 4; ++i, ++n) {
        // n runs on across symbols while i restarts: XAUUSD gets floor buy, d1 sell, d2 buy, floor
        // sell, and EURUSD starts at n = 4 with d1. The 20 orders split 7, 7 and 6.
        auto r = openers[n % 3]->open_market(sym, i % 2 ? "sell" : "buy", 0.01, 0, 0, "brx-b");
        // A refused order ends the setup, so a run never times fewer positions than intended.
        if (!r.ok) throw std::runtime_error(r.message);
      }
    }
    floor->snapshot(bases, desks);  // builds the bar history once, outside the timing
  }
  ~Desk() { use_backend(nullptr); }
};

void BM_SnapshotEverySecond(benchmark::State& state) {
  Desk desk;
  std::size_t positions = 0;
  for (auto _ : state) {
    desk.clock.advance(1s);
    auto snap = desk.floor->snapshot(desk.bases, desk.desks);
    positions = snap.positions.size();
    benchmark::DoNotOptimize(snap);
  }
  state.counters["positions"] = static_cast<double>(positions);
}
BENCHMARK(BM_SnapshotEverySecond)->Unit(benchmark::kMicrosecond);

// The clock stands still here, so every pass asks for the same simulated second.
void BM_SnapshotSameSecond(benchmark::State& state) {
  Desk desk;
  for (auto _ : state) {
    auto snap = desk.floor->snapshot(desk.bases, desk.desks);
    benchmark::DoNotOptimize(snap);
  }
}
BENCHMARK(BM_SnapshotSameSecond)->Unit(benchmark::kMicrosecond);

// The snapshot plus turning it into the stored document.
void BM_SnapshotToValue(benchmark::State& state) {
  Desk desk;
  for (auto _ : state) {
    desk.clock.advance(1s);
    Value v = desk.floor->snapshot(desk.bases, desk.desks).to_value();
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_SnapshotToValue)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace brontix

BENCHMARK_MAIN();
