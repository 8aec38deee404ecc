// Reading the analysts' answers and writing their review contexts; one full request against the
// fake language-model service on loopback.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "ai/grok_client.h"
#include "ai/prompts.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/live_config.h"
#include "journal/journal.h"
#include "testing/fake_grok.h"
#include "testing/temp_dir.h"

namespace brontix {
namespace {

using testing::FakeGrok;

// A news digest of about 4 KB, like the scout's answers.
Value digest() {
  Value symbols = Value::object();
  for (const char* s : {"XAUUSD", "EURUSD", "GBPUSD", "USDJPY", "US30", "BTCUSD"}) {
    symbols[s] = Value{
        {"bias", "neutral"},
        {"strength", 0.4},
        {"key_points",
         {"Fed speakers {hawkish}", "CPI \"hot\" at 3.4%", "Risk sentiment mixed after the open"}}};
  }
  Value events = Value::array();
  for (int i = 0; i < 12; ++i) {
    events.push_back(Value{{"name", "Event " + std::to_string(i)},
                           {"time_utc", "2025-01-06 13:30"},
                           {"currency", "USD"},
                           {"impact", "high"}});
  }
  return Value{{"macro_summary", std::string(600, 'm')},
               {"symbols", symbols},
               {"high_impact_events", events}};
}

void BM_ParseJsonClean(benchmark::State& state) {
  const std::string text = py::dumps(digest());
  for (auto _ : state) benchmark::DoNotOptimize(parse_json(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseJsonClean);

// Prose with a broken object in front: the whole-text read fails, the scan restarts.
void BM_ParseJsonProse(benchmark::State& state) {
  const std::string text = "Here you go {draft: {\"a\": 1 ... and the answer: ```json\n" +
                           py::dumps(digest()) + "\n``` hope it helps";
  for (auto _ : state) benchmark::DoNotOptimize(parse_json(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseJsonProse);

void BM_ReviewContextText(benchmark::State& state) {
  Value ctx = Value::object();
  ctx["symbol"] = "XAUUSD";
  ctx["time_utc"] = "2025-01-06 07:00";
  ctx["desk"] = "Zlato – proboj";
  ctx["signal"] = Value{{"strategy", "donchian"}, {"side", "buy"}, {"entry", 2650.12},
                        {"sl", 2640.5},           {"tp", 2670.0},  {"reward_risk", 2.0}};
  for (const char* tf : {"M15 (entry)", "H4 (trend)", "D1 (bias)"}) {
    Value snap = Value::object();
    for (int i = 0; i < 20; ++i) snap["k" + std::to_string(i)] = 1234.5678 + i;
    ctx["timeframes"][tf] = snap;
  }
  ctx["events_next_6h"] = digest()["high_impact_events"];
  for (auto _ : state) benchmark::DoNotOptimize(ai::J(ctx));
}
BENCHMARK(BM_ReviewContextText);

// A client on the fake service with a generous budget; one request is booked first.
struct AskSetup {
  AskSetup()
      : journal((dir / "journal.db").string(), clock),
        cfg(Value{{"grok",
                   {{"base_url", fake.base_url()},
                    {"model", "m"},
                    {"max_daily_api_usd", 1e9},
                    {"request_timeout_sec", 10}}}}),
        client(cfg, journal) {
    fake.push_text("{}");
    client.ask("news", "s", "u");
  }
  // Adds the budget lock's hold time per request since `before` to the benchmark's counters.
  void count(benchmark::State& state, const GrokClient::LockStats& before, std::int64_t requests) {
    const auto after = client.lock_stats();
    const double us = std::chrono::duration<double, std::micro>(after.held - before.held).count();
    state.counters["lock_us_per_request"] = us / static_cast<double>(requests);
    state.counters["lock_holds_per_request"] =
        static_cast<double>(after.holds - before.holds) / static_cast<double>(requests);
  }

  struct Key {
    Key() { ::setenv("XAI_API_KEY", "bench-key", 1); }
  } key;  // before the client reads it
  testing::TempDir dir;
  ManualClock clock;
  Journal journal;
  testing::FakeGrok fake;
  LiveConfig cfg;
  GrokClient client;
};

// One request after another; the counters show how long each holds the budget lock (admission
// and booking, with their journal reads and write), not the exchange.
void BM_AskRoundTrip(benchmark::State& state) {
  AskSetup s;
  const std::string answer = py::dumps(digest());
  const auto before = s.client.lock_stats();
  for (auto _ : state) {
    state.PauseTiming();
    s.fake.push_text(answer);
    state.ResumeTiming();
    benchmark::DoNotOptimize(s.client.ask_json("news", ai::NEWS_SYSTEM, "Instruments: XAUUSD"));
  }
  s.count(state, before, state.iterations());
}
BENCHMARK(BM_AskRoundTrip)->Unit(benchmark::kMicrosecond);

// Eight requests at once, each answered after 20 ms: they overlap (an iteration takes about one
// answer's delay, not eight), and the lock is held only around admission and booking.
void BM_AskEightInParallel(benchmark::State& state) {
  AskSetup s;
  const std::string answer = py::dumps(FakeGrok::text_answer(py::dumps(digest())));
  const auto before = s.client.lock_stats();
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 8; ++i) s.fake.push({200, answer, std::chrono::milliseconds(20)});
    state.ResumeTiming();
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&] { benchmark::DoNotOptimize(s.client.ask("analyst", "s", "u")); });
    }
    for (auto& t : threads) t.join();
  }
  s.count(state, before, state.iterations() * 8);
}
BENCHMARK(BM_AskEightInParallel)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace brontix

BENCHMARK_MAIN();
