// Speed and memory of the simulated terminal with 13 instruments and 60 days of history:
// bars by position (320 of every timeframe), the last tick, a listing of 50 positions, the
// resident memory of a terminal with every bar history built, and the cost of saving one stop
// move with 1,000, 10,000 and 50,000 deals in the history (it must not grow with them).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "broker/sim/book.h"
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

// Books with `deals` deals (a deposit, then closed EURUSD round trips) and one open position,
// saved in `file` an hour ago.
void write_books(const std::filesystem::path& file, int deals) {
  const std::int64_t now =
      std::chrono::floor<std::chrono::seconds>(SystemClock::instance().utc_now())
          .time_since_epoch()
          .count() +
      2 * 3600 - 3600;
  sim::Book b;
  b.login = 5012345;
  b.checked_to = now;
  std::int64_t order = 1000001, deal = 2000001;
  auto add = [&](int type, int entry, std::int64_t position, double profit, double commission) {
    TerminalDeal d;
    d.ticket = deal++;
    d.order = position == 0 ? 0 : order++;
    d.time = server_time_from_epoch(now);
    d.time_msc = now * 1000;
    d.type = type;
    d.entry = entry;
    d.position_id = position;
    d.volume = position == 0 ? 0.0 : 0.1;
    d.price = position == 0 ? 0.0 : 1.1;
    d.profit = profit;
    d.commission = commission;
    d.fee = 0.0;
    d.symbol = position == 0 ? "" : "EURUSD";
    d.comment = position == 0 ? "Deposit" : "brx-bench";
    b.deals.push_back(d);
    b.balance += profit + commission;
  };
  add(mt5::DEAL_TYPE_BALANCE, mt5::DEAL_ENTRY_IN, 0, 1e6, 0.0);
  while (static_cast<int>(b.deals.size()) + 2 <= deals) {
    const std::int64_t position = order;
    add(mt5::DEAL_TYPE_BUY, mt5::DEAL_ENTRY_IN, position, 0.0, -0.35);
    add(mt5::DEAL_TYPE_SELL, mt5::DEAL_ENTRY_OUT, position, 1.0, -0.35);
  }
  b.balance = std::round(b.balance * 100) / 100;
  b.next_order = order;
  b.next_deal = deal;
  sim::save_book(b, file);
}

// One stop move of a position (a saved change without a new deal) with a long deal history.
void BM_SaveStopMove(benchmark::State& state) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("brontix-bench-sim-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  SimConfig c = bench_config();
  c.state_file = dir / "sim_state.json";
  write_books(c.state_file, static_cast<int>(state.range(0)));
  {
    SimTerminal sim(c, SystemClock::instance());
    sim.initialize();
    TerminalOrderRequest r;
    r.symbol = "EURUSD";
    r.volume = 0.1;
    r.type = mt5::ORDER_TYPE_BUY;
    const auto opened = sim.order_send(r);
    if (!opened || opened->retcode != mt5::TRADE_RETCODE_DONE) {
      state.SkipWithError("order refused");
      return;
    }
    const double bid = sim.symbol_info_tick("EURUSD")->bid;
    TerminalOrderRequest move;
    move.action = mt5::TRADE_ACTION_SLTP;
    move.position = opened->order;
    int k = 0;
    for (auto _ : state) {
      move.sl = bid - 0.0050 - 0.00001 * (k++ % 2);
      const auto done = sim.order_send(move);
      if (!done || done->retcode != mt5::TRADE_RETCODE_DONE) {
        state.SkipWithError("stop move refused");
        break;
      }
    }
    state.counters["deals"] = static_cast<double>(state.range(0));
    state.counters["state_bytes"] = static_cast<double>(std::filesystem::file_size(c.state_file));
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SaveStopMove)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
