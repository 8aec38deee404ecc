// Speed and memory of the simulated terminal with 13 instruments and 60 days of history:
// bars by position (320 of every timeframe), the last tick, a listing of 50 positions, and the
// resident memory of a terminal with every bar history built.
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>

#include "broker/sim/sim_terminal.h"

namespace {

using namespace brontix;

constexpr int kFrames[] = {mt5::TIMEFRAME_M1,  mt5::TIMEFRAME_M5, mt5::TIMEFRAME_M15,
                           mt5::TIMEFRAME_M30, mt5::TIMEFRAME_H1, mt5::TIMEFRAME_H4,
                           mt5::TIMEFRAME_D1};

// Resident memory of the process, MB.
double resident_mb() {
  std::ifstream in("/proc/self/status");
  std::string key;
  while (in >> key) {
    if (key == "VmRSS:") {
      double kb = 0;
      in >> kb;
      return kb / 1024.0;
    }
    in.ignore(1 << 16, '\n');
  }
  return 0;
}

SimConfig bench_config() {
  SimConfig c;
  c.always_open = true;  // the benchmark runs whatever the weekday
  return c;
}

// One terminal on the real clock with every bar history built.
SimTerminal& terminal() {
  static SimTerminal* sim = [] {
    auto* s = new SimTerminal(bench_config(), SystemClock::instance());
    s->initialize();
    for (const auto& inst : s->config().instruments) {
      for (int tf : kFrames) s->copy_rates_from_pos(inst.name, tf, 0, 320);
    }
    return s;
  }();
  return *sim;
}

void BM_CopyRatesFromPos320(benchmark::State& state) {
  SimTerminal& sim = terminal();
  const int tf = kFrames[state.range(0)];
  const auto& instruments = sim.config().instruments;
  std::size_t i = 0;
  for (auto _ : state) {
    auto bars = sim.copy_rates_from_pos(instruments[i++ % instruments.size()].name, tf, 0, 320);
    benchmark::DoNotOptimize(bars);
  }
}
BENCHMARK(BM_CopyRatesFromPos320)->DenseRange(0, 6)->ArgName("tf");

void BM_SymbolInfoTick(benchmark::State& state) {
  SimTerminal& sim = terminal();
  const auto& instruments = sim.config().instruments;
  std::size_t i = 0;
  for (auto _ : state) {
    auto tick = sim.symbol_info_tick(instruments[i++ % instruments.size()].name);
    benchmark::DoNotOptimize(tick);
  }
}
BENCHMARK(BM_SymbolInfoTick);

void BM_PositionsGet50(benchmark::State& state) {
  SimConfig c = bench_config();
  c.balance = 1e9;
  SimTerminal sim(c, SystemClock::instance());
  sim.initialize();
  const auto& instruments = sim.config().instruments;
  for (int k = 0; k < 50; ++k) {
    TerminalOrderRequest r;
    r.symbol = instruments[k % instruments.size()].name;
    r.volume = 0.1;
    r.type = k % 2;
    r.magic = 1000 + k % 3;
    r.comment = "brx-bench";
    r.type_filling = mt5::ORDER_FILLING_IOC;
    if (sim.order_send(r)->retcode != mt5::TRADE_RETCODE_DONE) {
      state.SkipWithError("order refused");
      return;
    }
  }
  for (auto _ : state) {
    auto positions = sim.positions_get({});
    benchmark::DoNotOptimize(positions);
  }
  state.counters["positions"] = static_cast<double>(sim.positions_get({})->size());
}
BENCHMARK(BM_PositionsGet50);

// Builds a second terminal with every history and reports its resident memory.
void BM_ResidentMemory(benchmark::State& state) {
  for (auto _ : state) {
    const double before = resident_mb();
    auto sim = std::make_unique<SimTerminal>(bench_config(), SystemClock::instance());
    sim->initialize();
    for (const auto& inst : sim->config().instruments) {
      for (int tf : kFrames) sim->copy_rates_from_pos(inst.name, tf, 0, 320);
    }
    state.counters["terminal_MB"] = resident_mb() - before;
    state.counters["process_MB"] = resident_mb();
  }
}
BENCHMARK(BM_ResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
