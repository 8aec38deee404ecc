// Indicator speed: each function over a 100,000-bar table (goal: at least 20 million bars per
// second on one core; "items_per_second" is bars per second), and the snapshot of a 320-bar
// table (goal: under 20 microseconds).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "broker/bar_table.h"
#include "broker/indicator_snapshot.h"
#include "broker/indicators.h"

namespace {

using namespace brontix;

// Times indicator functions over a synthetic random-walk price table. The generator has a fixed
// seed, so repeated runs of one build measure the same bars. The single-indicator benchmarks share
// one large table through run(), while the snapshot benchmark makes its own small one.
BarTable make_table(std::size_t rows) {
  std::mt19937_64 rng(42);
  std::normal_distribution<double> step(0.0, 1.2);
  std::uniform_real_distribution<double> wick(0.0, 0.8);
  BarTable t;
  t.reserve(rows);
  double price = 2000.0;
  for (std::size_t i = 0; i < rows; ++i) {
    // Each bar opens at the previous close, so the series has no gaps.
    const double open = price;
    price = std::round((price + step(rng)) * 100.0) / 100.0;
    // Bars are 300 s apart. Wicks are never negative, so high and low enclose open and close: open
    // 2000.00, close 2000.34 and an upper wick of 0.256 give a high of 2000.60.
    t.push_back(server_time_from_epoch(1704067200 + 300 * static_cast<std::int64_t>(i)), open,
                std::round((std::max(open, price) + wick(rng)) * 100.0) / 100.0,
                std::round((std::min(open, price) - wick(rng)) * 100.0) / 100.0, price);
  }
  return t;
}

// Built on the first call, which run() makes before its timed loop, then reused.
const BarTable& big() {
  static const BarTable t = make_table(100000);
  return t;
}

// f must return its result so that DoNotOptimize keeps the calculation alive. Items are passes
// times rows: 200 passes in a second over 100,000 bars report 20 million per second.
template <typename F>
void run(benchmark::State& state, F f) {
  const BarTable& t = big();
  for (auto _ : state) benchmark::DoNotOptimize(f(t));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}

void BM_ema20(benchmark::State& s) {
  run(s, [](const BarTable& t) { return ema(t.close, 20); });
}
void BM_rsi14(benchmark::State& s) {
  run(s, [](const BarTable& t) { return rsi(t.close); });
}
void BM_atr14(benchmark::State& s) {
  run(s, [](const BarTable& t) { return atr(t); });
}
void BM_macd_hist(benchmark::State& s) {
  run(s, [](const BarTable& t) { return macd_hist(t.close); });
}
void BM_adx14(benchmark::State& s) {
  run(s, [](const BarTable& t) { return adx(t); });
}
void BM_bollinger20(benchmark::State& s) {
  run(s, [](const BarTable& t) { return bollinger(t.close); });
}

// No item count is set, so the time per iteration is the figure to compare with the goal.
void BM_snapshot320(benchmark::State& state) {
  const BarTable t = make_table(320);
  for (auto _ : state) benchmark::DoNotOptimize(indicators::snapshot(t, 2));
}

BENCHMARK(BM_ema20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_rsi14)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_atr14)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_macd_hist)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_adx14)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_bollinger20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_snapshot320)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
