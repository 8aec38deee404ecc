// Strategy speed, every registry entry with its default parameters:
//   History/<name>: 400 days of weekday bars of its timeframes (M5: about 82,000 rows, M1 about
//                   412,000), as the backtester calls it; goal under 5 ms on one core.
//   Live/<name>:    the last 319 closed bars of each timeframe, as a desk calls it; goal under
//                   50 microseconds.
// "items_per_second" is entry bars per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "broker/bar_table.h"
#include "core/value.h"
#include "strategies/registry.h"
#include "strategies/timeframes.h"

namespace {

using namespace brontix;

constexpr std::int64_t kStart = 1704067200;  // 2024-01-01, a Monday
constexpr int kDays = 400;

// One-minute bars of every weekday minute over kDays days, a random walk around 2000.
BarTable minutes() {
  std::mt19937_64 rng(42);
  std::normal_distribution<double> step(0.0, 0.5);
  std::uniform_real_distribution<double> wick(0.0, 0.3);
  BarTable t;
  t.reserve(static_cast<std::size_t>(kDays) * 1440 * 5 / 7 + 1440);
  double price = 2000.0;
  for (int d = 0; d < kDays; ++d) {
    if (d % 7 >= 5) continue;  // Saturday and Sunday
    for (int m = 0; m < 1440; ++m) {
      const double open = price;
      price = std::round((price + step(rng)) * 100.0) / 100.0;
      t.push_back(server_time_from_epoch(kStart + (static_cast<std::int64_t>(d) * 1440 + m) * 60),
                  open, std::round((std::max(open, price) + wick(rng)) * 100.0) / 100.0,
                  std::round((std::min(open, price) - wick(rng)) * 100.0) / 100.0, price);
    }
  }
  return t;
}

// Bars of `tf` from one-minute bars (buckets from midnight, empty buckets left out).
BarTable resample(const BarTable& m1, std::string_view tf) {
  const std::int64_t len = std::int64_t{tf_minutes(tf)} * 60;
  BarTable out;
  for (std::size_t i = 0; i < m1.size(); ++i) {
    const std::int64_t start = epoch_seconds(m1.time[i]) / len * len;
    if (out.empty() || epoch_seconds(out.time.back()) != start) {
      out.push_back(server_time_from_epoch(start), m1.open[i], m1.high[i], m1.low[i], m1.close[i]);
    } else {
      out.high.back() = std::max(out.high.back(), m1.high[i]);
      out.low.back() = std::min(out.low.back(), m1.low[i]);
      out.close.back() = m1.close[i];
    }
  }
  return out;
}

const Frames& history() {
  static const Frames f = [] {
    Frames f;
    BarTable m1 = minutes();
    for (std::string_view tf : {"M5", "M15", "H1"}) f.emplace(std::string(tf), resample(m1, tf));
    f.emplace("M1", std::move(m1));
    return f;
  }();
  return f;
}

// The last `rows` bars of a table.
BarTable tail(const BarTable& t, std::size_t rows) {
  BarTable out;
  const std::size_t from = t.size() > rows ? t.size() - rows : 0;
  for (std::size_t i = from; i < t.size(); ++i)
    out.push_back(t.time[i], t.open[i], t.high[i], t.low[i], t.close[i]);
  return out;
}

Frames frames_for(const StrategyEntry& e, std::size_t rows) {
  Frames f;
  for (std::string_view tf : e.needs) {
    const BarTable& t = history().at(std::string(tf));
    f.emplace(std::string(tf), rows ? tail(t, rows) : t);
  }
  return f;
}

void run(benchmark::State& state, const StrategyEntry& e, std::size_t rows) {
  const Frames f = frames_for(e, rows);
  const Value p = Value::object();
  std::size_t n = 0;
  for (auto _ : state) {
    SignalFrame s = e.strategy(f, p);
    n = s.size();
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
  state.counters["rows"] = static_cast<double>(n);
}

void BM_DonchianWatchLive(benchmark::State& state) {
  Frames f;
  f.emplace("H1", tail(history().at("H1"), 319));
  const Value p = Value::object();
  for (auto _ : state) benchmark::DoNotOptimize(donchian_watch(f, p, 2000.0));
}
BENCHMARK(BM_DonchianWatchLive)->Unit(benchmark::kMicrosecond);

const int registered = [] {
  for (const StrategyEntry& e : STRATEGIES) {
    benchmark::RegisterBenchmark(("History/" + std::string(e.name)).c_str(),
                                 [&e](benchmark::State& s) { run(s, e, 0); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Live/" + std::string(e.name)).c_str(), [&e](
                                                                              benchmark::State& s) {
      run(s, e, 319);
    })->Unit(benchmark::kMicrosecond);
  }
  return 0;
}();

}  // namespace

BENCHMARK_MAIN();
