// Backtester speed on 400 days of one-minute bars (about 390,000 weekday minutes, 5% missing):
//   Load:        parsing the M1 history file (about 20 MB) into the bid/ask table.
//   Resample/tf: one timeframe from the one-minute table.
//   ResampleBars: M5 without the spread medians, as the strategies get it.
//   Strategy:    session_breakout on those bars (the strategy's own cost).
//   Simulate:    session_breakout's signals replayed under fixed rules.
//   Stats:       the statistics record of a 2,000-trade table.
//   AfterLoad:   everything after loading in one run of session_breakout (resample M5, the
//                strategy, the simulation, stats); goal under 2 ms.
// bench/backtest_vs_pandas.py times the whole program against a pandas implementation.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <random>

#include "backtest/files.h"
#include "backtest/history.h"
#include "backtest/large_pages.inc"
#include "backtest/simulate.h"
#include "backtest/stats.h"
#include "strategies/registry.h"

namespace {

using namespace brontix;
namespace fs = std::filesystem;

constexpr std::int64_t kStart = 1704067200;  // 2024-01-01, a Monday

const fs::path& history_file() {
  static const fs::path file = [] {
    std::mt19937_64 rng(7);
    std::normal_distribution<double> step(0.0, 0.45);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<TerminalRate> bars;
    double price = 2000.0;
    for (int d = 0; d < 400; ++d) {
      if (d % 7 >= 5) continue;
      for (int m = 0; m < 1440; ++m) {
        if (u(rng) < 0.05) continue;
        TerminalRate r;
        r.time = server_time_from_epoch(kStart + (std::int64_t{d} * 1440 + m) * 60);
        r.open = price;
        price = std::round((price + step(rng)) * 100.0) / 100.0;
        r.close = price;
        r.high = std::round((std::max(r.open, price) + 0.3 * u(rng)) * 100.0) / 100.0;
        r.low = std::round((std::min(r.open, price) - 0.3 * u(rng)) * 100.0) / 100.0;
        r.tick_volume = 10 + static_cast<int>(u(rng) * 80);
        r.spread = 5 + static_cast<int>(u(rng) * 20);
        bars.push_back(r);
      }
    }
    const fs::path p = fs::temp_directory_path() / "brontix_bench_XAUUSD_M1.csv";
    write_file_atomic(p, m1_history_csv(bars));
    return p;
  }();
  return file;
}

const M1Table& table() {
  static const M1Table t = load_mt5_export(history_file(), 0.01);
  return t;
}

const Value& params() {
  static const Value p = {{"max_range_atr", 60}};
  return p;
}

Rules rules() {
  Rules r;
  r.max_hold_min = 4320;
  r.max_spread_atr = 0.3;
  r.trail = Value{{"trail_after_r", 1.5}};
  return r;
}

void BM_Load(benchmark::State& s) {
  history_file();
  for (auto _ : s) benchmark::DoNotOptimize(load_mt5_export(history_file(), 0.01));
  s.SetItemsProcessed(s.iterations() * static_cast<std::int64_t>(table().size()));
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);

void BM_Resample(benchmark::State& s, const char* tf) {
  const M1Table& t = table();
  for (auto _ : s) benchmark::DoNotOptimize(resample(t, tf));
  s.SetItemsProcessed(s.iterations() * static_cast<std::int64_t>(t.size()));
}
BENCHMARK_CAPTURE(BM_Resample, M5, "M5")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Resample, M15, "M15")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Resample, H1, "H1")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Resample, H4, "H4")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Resample, D1, "D1")->Unit(benchmark::kMicrosecond);

// The bars a strategy reads (resample without the spread medians), as run() builds them.
void BM_ResampleBars(benchmark::State& s) {
  const M1Table& t = table();
  for (auto _ : s) benchmark::DoNotOptimize(resample_bars(t, "M5"));
}
BENCHMARK(BM_ResampleBars)->Unit(benchmark::kMicrosecond);

// session_breakout itself on the M5 bars (the strategy's own cost, for comparison).
void BM_Strategy(benchmark::State& s) {
  Frames f;
  f.emplace("M5", resample_bars(table(), "M5"));
  const StrategyFn fn = STRATEGIES.at("session_breakout").strategy;
  for (auto _ : s) benchmark::DoNotOptimize(fn(f, params()));
}
BENCHMARK(BM_Strategy)->Unit(benchmark::kMicrosecond);

void BM_Simulate(benchmark::State& s) {
  const M1Table& t = table();
  Frames f;
  f.emplace("M5", resample(t, "M5").table);
  const SignalFrame sig = STRATEGIES.at("session_breakout").strategy(f, params());
  const Rules r = rules();
  std::size_t n = 0;
  for (auto _ : s) {
    const TradeTable tr = simulate(t, sig, "M5", Spec{}, r, "XAUUSD");
    n = tr.size();
    benchmark::DoNotOptimize(tr);
  }
  s.counters["trades"] = static_cast<double>(n);
}
BENCHMARK(BM_Simulate)->Unit(benchmark::kMicrosecond);

void BM_Stats(benchmark::State& s) {
  TradeTable tr;
  std::mt19937_64 rng(3);
  std::normal_distribution<double> pnl(0.2, 3.0);
  for (int i = 0; i < 2000; ++i) {
    Trade x;
    x.entry_time = server_time_from_epoch(kStart + i * 3 * 3600);
    x.exit_time = x.entry_time + std::chrono::minutes(90);
    x.pnl = pnl(rng);
    x.r = x.pnl / 2;
    x.reason = x.pnl > 0 ? "tp" : "sl";
    tr.rows.push_back(x);
  }
  for (auto _ : s) benchmark::DoNotOptimize(stats(tr, 200.0));
}
BENCHMARK(BM_Stats)->Unit(benchmark::kMicrosecond);

void BM_AfterLoad(benchmark::State& s) {
  const M1Table& t = table();
  const StrategyEntry& e = STRATEGIES.at("session_breakout");
  const Rules r = rules();
  for (auto _ : s) {
    const TradeTable tr = run(t, e.strategy, params(), e.entry_tf, e.needs, Spec{}, r, "XAUUSD");
    benchmark::DoNotOptimize(stats(tr, 200.0));
  }
}
BENCHMARK(BM_AfterLoad)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
