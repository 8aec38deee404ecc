// Speed of the journal reads the dashboard repeats every few seconds, on a journal of 50,000
// closed trades, 20,000 shadow trades and 3,000 events, and of add_event with its trim.
// Goals: the dashboard set (BM_DashboardReads) under 20 ms; add_event at least 2,000 per second.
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
#include "core/py.h"
#include "journal/journal.h"
#include "testing/temp_dir.h"

namespace brontix {
namespace {
using bench::fill;

struct Fixture {
  testing::TempDir dir;
  std::string path = (dir / "data/journal.db").string();
  std::unique_ptr<Journal> journal;
  std::unique_ptr<ReadOnlyJournal> reader;
  Fixture() {
    { Journal create(path); }  // creates the layout
    fill(path);
    journal = std::make_unique<Journal>(path);
    reader = std::make_unique<ReadOnlyJournal>(path);
    dashboard_reads();  // warm the connections' page caches once
  }
  void dashboard_reads() {
    benchmark::DoNotOptimize(journal->heatmap());
    benchmark::DoNotOptimize(journal->discipline());
    benchmark::DoNotOptimize(journal->review_stats());
    benchmark::DoNotOptimize(journal->recent_closed(30));
    benchmark::DoNotOptimize(reader->_all("SELECT * FROM events ORDER BY id DESC LIMIT 80"));
    benchmark::DoNotOptimize(journal->active_alerts());
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_DashboardReads(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) f.dashboard_reads();
}
BENCHMARK(BM_DashboardReads)->Unit(benchmark::kMillisecond);

void BM_Heatmap(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(f.journal->heatmap());
}
BENCHMARK(BM_Heatmap)->Unit(benchmark::kMillisecond);

void BM_Discipline(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(f.journal->discipline());
}
BENCHMARK(BM_Discipline)->Unit(benchmark::kMicrosecond);

void BM_ReviewStats(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(f.journal->review_stats());
}
BENCHMARK(BM_ReviewStats)->Unit(benchmark::kMicrosecond);

void BM_RecentClosed30(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(f.journal->recent_closed(30));
}
BENCHMARK(BM_RecentClosed30)->Unit(benchmark::kMicrosecond);

void BM_NewestEvents80(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.reader->_all("SELECT * FROM events ORDER BY id DESC LIMIT 80"));
  }
}
BENCHMARK(BM_NewestEvents80)->Unit(benchmark::kMicrosecond);

void BM_ActiveAlerts(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(f.journal->active_alerts());
}
BENCHMARK(BM_ActiveAlerts)->Unit(benchmark::kMicrosecond);

// One insert with its trim and commit per iteration, on a full feed (3,001 ids kept).
void BM_AddEvent(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string text = "Desk trend: čekam potvrdu na H1, spread 18 poena, sledeća provera";
  for (auto _ : state) f.journal->add_event("trend", "say", text, "XAUUSD");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AddEvent)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

}  // namespace
}  // namespace brontix

BENCHMARK_MAIN();
