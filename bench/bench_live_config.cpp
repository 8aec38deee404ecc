// The live configuration's read path: every operation of every thread starts with `read()`.
// Measured alone and with readers on four threads, each time with a writer publishing a new tree
// every millisecond. Goal: a read stays a pointer copy (tens of nanoseconds), not a tree copy.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "core/live_config.h"

namespace {

using brontix::LiveConfig;
using brontix::Value;

LiveConfig& shared_config() {
  static LiveConfig cfg(Value{{"risk", {{"risk_per_trade_pct", 0.5}}}, {"runtime", {{"n", 0}}}});
  return cfg;
}

// Publishes a new tree every millisecond for as long as the benchmark's threads run.
class Writer {
 public:
  Writer()
      : thread_([this] {
          while (!stop_.load()) {
            shared_config().update(
                [](Value& v) { v["runtime"]["n"] = v["runtime"]["n"].get<int>() + 1; });
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~Writer() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void BM_LiveConfigRead(benchmark::State& state) {
  std::unique_ptr<Writer> writer;
  if (state.thread_index() == 0) writer = std::make_unique<Writer>();
  LiveConfig& cfg = shared_config();
  for (auto _ : state) {
    auto tree = cfg.read();
    benchmark::DoNotOptimize(tree);
  }
}
BENCHMARK(BM_LiveConfigRead)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
