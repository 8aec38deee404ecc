// Speed of the state document on a journal of 50,000 closed trades, 20,000 shadow trades and
// 3,000 events. Goal: BM_BuildState (what every GET /api/state pays while the trade tables are
// unchanged) under 20 ms; BM_BuildStateUncached shows the cost when every figure is read afresh.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>

#include "bench/seeded_journal.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/py.h"
#include "dashboard/state.h"
#include "journal/journal.h"
#include "testing/temp_dir.h"

namespace brontix {
namespace {
using bench::fill;

// Recent account picture, agents, commands and a week of equity samples, as a running worker has.
void fill_live(Journal& j) {
  Value positions = Value::array();
  for (int i = 0; i < 5; ++i) {
    positions.push_back({{"ticket", 100000 + i},
                         {"symbol", "XAUUSD"},
                         {"side", "buy"},
                         {"volume", 0.1},
                         {"profit", 3.5}});
  }
  j.set("snapshot", {{"ts", "2026-12-17T10:00:00+00:00"},
                     {"demo", true},
                     {"account", {{"balance", 1000.0}, {"equity", 1010.0}}},
                     {"prices", Value::object()},
                     {"positions", positions}});
  const auto now = SystemClock::instance().utc_now();
  for (int i = 0; i < 2016; ++i) {
    j._exec(
        "INSERT OR REPLACE INTO equity_history(ts,balance,equity) VALUES(?,1000,?)",
        {py::strftime(std::chrono::floor<std::chrono::seconds>(now - std::chrono::minutes(5 * i)),
                      "%Y-%m-%d %H:%M:%S"),
         1000.0 + i % 17});
  }
  for (int i = 0; i < 40; ++i) j.add_command("close", 100000 + i, 1.0);
  j.set_agent("analyst", "working", "čitam vesti");
}

struct Fixture {
  testing::TempDir dir;
  std::string path = (dir / "data/journal.db").string();
  Value cfg = py::loads(R"({"grok": {"max_daily_api_usd": 2.5}, "risk": {"max_open_positions": 3},
      "desks": {"trend": {"slot": "scalper", "enabled": true}, "breakout": {"slot": "aggr"},
                "range": {"slot": "nonstop"}}})");
  StateCache cache;
  Fixture() {
    { Journal create(path); }
    fill(path);
    Journal j(path);
    fill_live(j);
    benchmark::DoNotOptimize(build_state(path, cfg, {}, &cache));
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_BuildState(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(build_state(f.path, f.cfg, {}, &f.cache));
}
BENCHMARK(BM_BuildState)->Unit(benchmark::kMillisecond);

void BM_BuildStateAndJson(benchmark::State& state) {
  Fixture& f = fixture();
  py::DumpOptions opt;
  opt.ensure_ascii = false;
  for (auto _ : state) {
    benchmark::DoNotOptimize(py::dumps(build_state(f.path, f.cfg, {}, &f.cache), opt));
  }
}
BENCHMARK(BM_BuildStateAndJson)->Unit(benchmark::kMillisecond);

void BM_BuildStateUncached(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(build_state(f.path, f.cfg, {}, nullptr));
}
BENCHMARK(BM_BuildStateUncached)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brontix

BENCHMARK_MAIN();
