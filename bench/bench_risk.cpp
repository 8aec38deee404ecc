// Risk rule speed, per call (the backtester calls these once per simulated entry or per day):
// goals on one core: desk_gate under 2 µs, plan_from_signal under 2 µs, event_blackout over a
// digest of 20 events under 50 µs, holiday_name under 0.5 µs.
#include <benchmark/benchmark.h>

#include "core/py.h"
#include "risk/blackout.h"
#include "risk/gate.h"
#include "risk/holidays.h"
#include "risk/plan.h"

namespace {

using namespace brontix;

// Parsed on the first call and then shared, so JSON parsing stays out of the rule timings.
const Value& risk_section() {
  static const Value rc = Value::parse(R"({"daily_loss_limit_pct": 3, "max_open_positions": 3,
      "max_trades_per_day": 10, "no_new_trades_friday_after_utc": 20, "max_spread_atr_ratio": 0.3,
      "risk_per_trade_pct": 1.0, "max_risk_per_trade_pct": 2.0, "cooldown_after_loss_min": 30})");
  return rc;
}

// The figures describe an ordinary midday state: equity is 100 below the day's start, about 1% and
// so under both daily loss limits, and the last close lies two hours back against a 30 minute
// cooldown.
void BM_DeskGate(benchmark::State& state) {
  GateFigures f;
  f.equity = 10000;
  f.day_start_equity = 10100;
  f.balance = 10000;
  f.peak_balance = 10500;
  f.now = py::strptime("2025-03-12 12:00:00", "%Y-%m-%d %H:%M:%S").time;
  f.loss_streak = 1;
  f.last_close_at = "2025-03-12 10:00:00";
  const Value dc = Value::parse(R"({"max_open": 2, "daily_loss_pct": 2})");
  for (auto _ : state) benchmark::DoNotOptimize(desk_gate(risk_section(), dc, f));
}
BENCHMARK(BM_DeskGate);

void BM_PlanFromSignal(benchmark::State& state) {
  SignalInput in;
  in.side = "sell";
  // With a point of 0.00001 the stop is 300 points away and the target 450; the spread of 0.0002
  // is a tenth of the ATR, under the configured ratio of 0.3.
  in.sl_dist = 0.0030;
  in.tp_dist = 0.0045;
  in.atr = 0.0020;
  in.spec.digits = 5;
  in.spec.point = in.spec.tick_size = 0.00001;
  in.spec.tick_value = 1.0;
  in.spec.volume_min = 0.01;
  in.spec.volume_max = 100;
  in.spec.volume_step = 0.01;
  in.bid = 1.1000;
  in.ask = 1.1002;
  in.equity = 10000;
  in.free_margin = 10000;
  in.margin_fn = [](std::string_view, double v, double p) { return std::optional(v * p * 1000); };
  const Value dc = Value::object();
  for (auto _ : state) benchmark::DoNotOptimize(plan_from_signal(risk_section(), dc, in));
}
BENCHMARK(BM_PlanFromSignal);

void BM_EventBlackout20(benchmark::State& state) {
  Value news = Value::object();
  news["high_impact_events"] = Value::array();
  const char* names[] = {"Retail sales", "German IFO", "BoE rate decision", "Tokyo CPI",
                         "Nonfarm payrolls"};
  for (int i = 0; i < 20; ++i) {
    Value ev = Value::object();
    ev["name"] = names[i % 5];
    // The last digit runs from 0 to 9, so the dates span 10 to 19 March, two events on each; the
    // latest is still 21.5 hours before `now`.
    ev["time_utc"] = "2025-03-1" + std::to_string(i % 10) + " 14:30";
    // Every third event is medium, which makes 7 medium and 13 high out of 20.
    ev["impact"] = i % 3 == 0 ? "medium" : "high";
    news["high_impact_events"].push_back(ev);
  }
  const UtcTime now = py::strptime("2025-03-20 12:00:00", "%Y-%m-%d %H:%M:%S").time;
  for (auto _ : state) benchmark::DoNotOptimize(event_blackout(news, "XAUUSD", now, 30, 15));
}
BENCHMARK(BM_EventBlackout20);

void BM_HolidayName(benchmark::State& state) {
  using namespace std::chrono;
  sys_days d{year{2025} / 1 / 1};
  for (auto _ : state) {
    benchmark::DoNotOptimize(holiday_name(year_month_day{d}));
    // Moving on a day per call spreads the measurement over ordinary days and holidays instead of
    // timing a single date.
    d += days{1};
  }
}
BENCHMARK(BM_HolidayName);

}  // namespace

BENCHMARK_MAIN();
