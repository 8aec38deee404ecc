#pragma once
// Test support for the rule desk: a desk on the simulated terminal with a temporary journal, a
// manual clock, a scripted strategy, a scripted analyst desk and a capture of the notices.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ai/reviewer.h"
#include "broker/mt5_client.h"
#include "broker/sim/sim_terminal.h"
#include "broker/sim/sim_test_support.h"
#include "core/live_config.h"
#include "core/py.h"
#include "desk/desk.h"
#include "journal/journal.h"
#include "testing/temp_dir.h"

namespace brontix::desktest {

// What the scripted strategy answers on the last row of its M5 table; every other row is quiet.
struct Script {
  int side = 0;
  double sl = 0.0;
  double tp = 0.0;
  double atr = 0.0;
  bool empty = false;  // answer a frame without rows
  int calls = 0;
};
inline Script& script() {
  static Script s;
  return s;
}

inline SignalFrame scripted(const Frames& frames, const Value&) {
  Script& s = script();
  ++s.calls;
  SignalFrame out;
  if (s.empty) return out;
  const BarTable& m5 = frame_of(frames, "M5");
  for (std::size_t i = 0; i < m5.size(); ++i) {
    const bool last = i + 1 == m5.size();
    out.time.push_back(m5.time[i]);
    out.side.push_back(last ? s.side : 0);
    out.sl.push_back(last ? s.sl : 0.0);
    out.tp.push_back(last ? s.tp : 0.0);
    out.atr.push_back(last ? s.atr : 0.0);
  }
  return out;
}

inline constexpr std::array<std::string_view, 1> kScriptedNeeds{"M5"};
inline const StrategyEntry kScripted{"scripted", &scripted, "M5", kScriptedNeeds};

inline WatchInfo scripted_watch(const Frames& frames, const Value&, double price) {
  WatchInfo w;
  w.pct = 50.0;
  w.dir = "buy";
  w.upper = price + 1.0;
  w.lower = price - 1.0;
  w.ema = static_cast<double>(frame_of(frames, "M5").size());
  w.allowed = "both";
  w.dist = 1.0;
  return w;
}

// The analyst desk, scripted: answers `answer` (or throws `error` when set) and keeps every call.
class ScriptedReviewer : public ai::Reviewer {
 public:
  ai::ReviewResult answer;
  std::string error;
  std::vector<std::pair<Value, bool>> calls;

  ai::ReviewResult review(const Value& ctx, bool debate) override {
    calls.emplace_back(ctx, debate);
    if (!error.empty()) throw std::runtime_error(error);
    return answer;
  }
  void answers(const std::string& action, double confidence, const std::string& reason) {
    answer.action = action;
    answer.confidence = confidence;
    answer.stages = Value::object();
    answer.stages["analyst"] = {{"regime", "trend"}};
    answer.stages["trader"] = {{"action", action}, {"confidence", confidence}, {"reason", reason}};
  }
};

// A log line starting with `prefix` (lines of testing::LogCapture).
inline auto has_line(const std::string& prefix) {
  return ::testing::Contains(::testing::StartsWith(prefix));
}

// Waits (yielding) until `done` holds, at most 60 s: for tests that watch another thread.
template <typename Fn>
void wait_until(Fn&& done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
}

// Wednesday 2025-12-17 12:00 UTC: an ordinary trading day.
inline UtcTime wednesday_noon() { return simtest::wednesday_noon(); }

inline Value base_config() {
  return Value::parse(R"({
    "desks": {"alfa": {"strategy": "donchian", "symbols": ["XAUUSD"], "slot": "aggr",
                       "magic": 777}},
    "risk": {"max_open_positions": 3, "max_trades_per_day": 10, "daily_loss_limit_pct": 5,
             "no_new_trades_friday_after_utc": 20, "max_spread_atr_ratio": 0.2,
             "risk_per_trade_pct": 1, "max_risk_per_trade_pct": 2, "close_friday_at_utc": 20},
    "crypto_symbols": ["btcusd"]
  })");
}

class DeskTest : public ::testing::Test {
 protected:
  DeskTest() : clock(wednesday_noon()), cfg(base_config()) {
    script() = Script{};
    SimConfig sc;
    sc.seed = 7;
    for (auto& s : sc.instruments) s.name = s.base + ".m";  // broker names differ from bases
    sim = std::make_shared<SimTerminal>(sc, clock);
    use_backend(sim);
    mt = std::make_unique<MT5Client>(777, clock, [](std::chrono::milliseconds) {});
    mt->connect();
    other = std::make_unique<MT5Client>(999, clock, [](std::chrono::milliseconds) {});
    j = std::make_unique<Journal>((dir / "data/journal.db").string(), clock);
  }
  ~DeskTest() override { use_backend(nullptr); }

  // Builds (again) the desk "alfa" with the scripted strategy and the scripted reviewer.
  RuleDesk& desk(bool with_ai = true, const std::string& key = "alfa") {
    DeskOptions o;
    o.clock = &clock;
    o.ai = with_ai ? &reviewer : nullptr;
    o.notify = [this](const std::string& t) { notices.push_back(t); };
    o.strategy = &kScripted;
    o.watch = watch;
    d = std::make_unique<RuleDesk>(cfg, key, *mt, *j, std::move(o));
    return *d;
  }
  // Edits the live configuration.
  template <typename Fn>
  void config(Fn&& fn) {
    cfg.update([&](Value& v) { fn(v); });
  }
  Value& alfa(Value& root) { return root["desks"]["alfa"]; }

  std::string gold() { return *mt->resolve_symbol("XAUUSD"); }
  // A buy signal on XAUUSD whose plan passes every check.
  void buy_signal() { script() = Script{1, 10.0, 20.0, 10.0}; }

  std::vector<Row> events(const std::string& kind = "") {
    if (kind.empty()) return j->_all("SELECT * FROM events ORDER BY id");
    return j->_all("SELECT * FROM events WHERE kind = ? ORDER BY id", {kind});
  }
  std::optional<Row> agent(const std::string& name) {
    return j->_one("SELECT * FROM agent_status WHERE agent = ?", {name});
  }
  std::string agent_text(const std::string& name) {
    auto r = agent(name);
    return r ? py::str((*r)["text"]) : "";
  }
  Value scalar(std::string_view sql, const SqlArgs& args = {}) {
    auto row = j->_one(sql, args);
    return row ? (*row)[0] : Value();
  }

  testing::TempDir dir;
  ManualClock clock;
  LiveConfig cfg;
  std::shared_ptr<SimTerminal> sim;
  std::unique_ptr<MT5Client> mt;
  std::unique_ptr<MT5Client> other;
  std::unique_ptr<Journal> j;
  ScriptedReviewer reviewer;
  std::vector<std::string> notices;
  WatchFn watch = nullptr;
  std::unique_ptr<RuleDesk> d;
};

}  // namespace brontix::desktest
