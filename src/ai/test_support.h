#pragma once
// Test support for the AI tests: a journal on a manual clock, the fake language-model service,
// the live configuration pointing at it, and a client whose pauses are only recorded.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ai/grok_client.h"
#include "core/clock.h"
#include "core/live_config.h"
#include "core/py.h"
#include "journal/journal.h"
#include "testing/fake_grok.h"
#include "testing/temp_dir.h"

namespace brontix {

inline constexpr const char* kTestKey = "xai-test-key-0123456789";

class AiTest : public ::testing::Test {
 protected:
  AiTest()
      : clock(py::strptime("2025-01-06 07:00:00", "%Y-%m-%d %H:%M:%S").time),
        journal((dir / "data/journal.db").string(), clock) {
    ::setenv("XAI_API_KEY", kTestKey, 1);
    cfg.replace(Value{{"grok",
                       {{"base_url", fake.base_url()},
                        {"model", "grok-main"},
                        {"model_fast", "grok-fast"},
                        {"effort_fast", "low"},
                        {"effort_decision", "high"},
                        {"max_daily_api_usd", 2.0},
                        {"request_timeout_sec", 10},
                        {"price_per_x_search_call_estimate", 0.005},
                        {"price_per_web_search", 0.025}}},
                      {"risk", {{"min_confidence", 0.55}}}});
  }

  // The client, built on first use; its pauses are recorded in `pauses`, never slept.
  GrokClient& client() {
    if (!client_) {
      client_ = std::make_unique<GrokClient>(cfg, journal);
      client_->set_sleep(
          [this](std::chrono::milliseconds d) { pauses.push_back(d.count() / 1000); });
    }
    return *client_;
  }

  // Edits the "grok" section.
  template <typename Fn>
  void grok(Fn&& fn) {
    cfg.update([&](Value& root) { fn(root["grok"]); });
  }

  // Booked costs as (agent, usd).
  std::vector<std::pair<std::string, double>> costs() {
    std::vector<std::pair<std::string, double>> out;
    for (const auto& r : journal._all("SELECT agent, usd FROM api_costs ORDER BY id")) {
      out.emplace_back(r["agent"].get<std::string>(), r["usd"].get<double>());
    }
    return out;
  }

  testing::TempDir dir;
  ManualClock clock;
  Journal journal;
  testing::FakeGrok fake;
  LiveConfig cfg;
  std::vector<long> pauses;  // seconds

 private:
  std::unique_ptr<GrokClient> client_;
};

}  // namespace brontix
