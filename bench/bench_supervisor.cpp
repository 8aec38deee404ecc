// The supervisor's start-up costs: the leftover-worker sweep over /proc and drawing the tray icon.
#include <benchmark/benchmark.h>

#include "supervisor/process.h"
#include "supervisor/supervisor.h"
#include "supervisor/tray_icon.h"
#include "testing/temp_dir.h"

namespace {

// Sweeps the machine's real process list, but with a fresh temporary folder and a callback that
// does nothing.
void BM_StaleWorkerSweep(benchmark::State& state) {
  brontix::testing::TempDir dir;
  const auto exe = brontix::own_executable();
  for (auto _ : state)
    benchmark::DoNotOptimize(brontix::kill_stale_workers(exe, dir.path(), [](int) {}));
  // Counted after the loop, outside the timing; the sweep's cost depends on how many processes
  // run, so results are comparable only alongside this number.
  state.counters["processes"] = static_cast<double>(brontix::list_processes().size());
}
BENCHMARK(BM_StaleWorkerSweep)->Unit(benchmark::kMicrosecond);

void BM_DrawIcon(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(brontix::draw_icon());
}
BENCHMARK(BM_DrawIcon)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
