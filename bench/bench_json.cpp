// JSON reading: py::loads (Python's rules, bounded nesting, no text in errors) against nlohmann's
// own parser, on a text-heavy document (a translation file) and on one of numbers (bars).
// Goal: py::loads no slower than nlohmann's parser.
#include <benchmark/benchmark.h>

#include <string>

#include "core/json.h"

namespace {

// A translation-file-like document: 2,000 exact entries and patterns of Serbian text.
std::string text_document() {
  std::string text = "{\"en\": {\"exact\": {";
  for (int i = 0; i < 2000; ++i) {
    if (i > 0) text += ", ";
    text += "\"Pozicija " + std::to_string(i) +
            " zatvorena \u2014 dobit \u010dista\": " + "\"Position " + std::to_string(i) +
            " closed \\u2014 net profit\"";
  }
  text += "}, \"patterns\": [";
  for (int i = 0; i < 500; ++i) {
    if (i > 0) text += ", ";
    text += "[\"^Nalog (\\\\d+) odbijen: (.*)$\", \"Order {1} refused: {2}\"]";
  }
  return text + "]}}";
}

std::string numbers_document() {
  std::string text = "{\"bars\": [";
  for (int i = 0; i < 5000; ++i) {
    if (i > 0) text += ", ";
    text += "[" + std::to_string(1700000000 + 60 * i) + ", 2034.5" + std::to_string(i % 10) +
            ", 2035.25, 2033.75, 2034.0, " + std::to_string(100 + i % 50) + "]";
  }
  return text + "]}";
}

void BM_LoadsTexts(benchmark::State& state) {
  const std::string text = text_document();
  for (auto _ : state) benchmark::DoNotOptimize(brontix::py::loads(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_NlohmannTexts(benchmark::State& state) {
  const std::string text = text_document();
  for (auto _ : state) benchmark::DoNotOptimize(brontix::Value::parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_LoadsNumbers(benchmark::State& state) {
  const std::string text = numbers_document();
  for (auto _ : state) benchmark::DoNotOptimize(brontix::py::loads(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_NlohmannNumbers(benchmark::State& state) {
  const std::string text = numbers_document();
  for (auto _ : state) benchmark::DoNotOptimize(brontix::Value::parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(BM_LoadsTexts);
BENCHMARK(BM_NlohmannTexts);
BENCHMARK(BM_LoadsNumbers);
BENCHMARK(BM_NlohmannNumbers);
BENCHMARK_MAIN();
