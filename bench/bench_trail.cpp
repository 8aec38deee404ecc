// The trailing rule as the backtester calls it: once per bar, with its settings parsed once.
#include <benchmark/benchmark.h>

#include <vector>

#include "risk/trail.h"

namespace brontix {
namespace {

void BM_TrailSlPerBar(benchmark::State& state) {
  const TrailConfig cfg =
      TrailConfig::parse(Value::parse(R"({"steps": [[0.5, 0.0], [1.0, 0.5], [1.5, 1.0], [2.0, 1.5]],
                       "trail_after_r": 2.5, "trail_gap_r": 0.5})"));
  // A price path walking up and down around the entry, as bars would give it.
  std::vector<double> prices;
  for (int i = 0; i < 4096; ++i) prices.push_back(100.0 + 4.0 * ((i * 37) % 200 - 60) / 100.0);
  std::size_t i = 0;
  double sl = 0.0;
  for (auto _ : state) {
    const TrailResult r = trail_sl({.is_buy = true,
                                    .entry = 100.0,
                                    .initial_sl = 98.0,
                                    .price = prices[i++ & 4095],
                                    .current_sl = sl,
                                    .spread = 0.02},
                                   cfg);
    if (r.new_sl) sl = *r.new_sl;
    if ((i & 4095) == 0) sl = 0.0;
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_TrailSlPerBar);

void BM_TrailConfigParse(benchmark::State& state) {
  const Value v = Value::parse(R"({"steps": [[0.5, 0.0], [1.0, 0.5], [1.5, 1.0]],
                                   "trail_after_r": 1.5, "trail_gap_r": 0.5})");
  for (auto _ : state) benchmark::DoNotOptimize(TrailConfig::parse(v));
}
BENCHMARK(BM_TrailConfigParse);

}  // namespace
}  // namespace brontix
BENCHMARK_MAIN();
