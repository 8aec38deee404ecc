// The broker spread check: blocks new entries on a symbol whose spread is abnormally wide against
// the hourly ATR during the main trading hours, releases it once the spread is back to normal,
// and writes one report line per measured symbol.
#include <algorithm>

#include "broker/indicators.h"
#include "core/log.h"
#include "core/py.h"
#include "floor/floor.h"
#include "floor/floor_detail.h"
#include "journal/journal.h"

namespace brontix {

using namespace floor_detail;

// Compares the spread of each distinct desk symbol with its ATR and keeps the resulting blocks in
// the live configuration. Those stored blocks are the memory between passes: they decide whether a
// wide spread is announced or merely refreshed, and whether a normal one leads to a release. A
// pass edits a local copy and writes it back together with the report and a timestamp. Blocking
// starts above the limit but ends only at 70 % of it, so a spread hovering near the limit does not
// toggle the symbol.
void Floor::broker_check() {
  cfg_.update([](Value& root) {
    if (!root.is_object()) root = Value::object();
    // The switched-off branch and the reads below rely on `runtime` being an object.
    if (!root.contains("runtime") || !root["runtime"].is_object())
      root["runtime"] = Value::object();
  });
  const auto root = cfg_.read();
  const Value& rc = section(*root, "risk");
  if (!flag(rc, "broker_check_enabled", true)) {
    // Clears the blocks so that none outlives the switch; the last report and its timestamp stay.
    cfg_.update([](Value& r) { r["runtime"]["blocked_symbols"] = Value::object(); });
    return;
  }
  const Value& runtime = section(*root, "runtime");
  Value blocked = runtime.contains("blocked_symbols") && runtime["blocked_symbols"].is_object()
                      ? runtime["blocked_symbols"]
                      : Value::object();
  const UtcTime now = clock_.utc_now();
  const LocalTime t = break_down(now);
  // Hour 19 still counts and hour 20 does not. Outside these hours no block is added or refreshed,
  // but a release is still possible.
  const bool active_hours = t.hour >= 7 && t.hour < 20 && t.weekday < 5;
  const double ratio_cfg =
      rc.contains("max_spread_atr_ratio") ? py::to_float(rc["max_spread_atr_ratio"]) : 0.15;

  std::vector<std::string> symbols;
  const Value dc = desk_cfg();
  for (auto it = dc.begin(); it != dc.end(); ++it) {
    for (const auto& s : texts(need(it.value(), "symbols"))) {
      if (std::find(symbols.begin(), symbols.end(), s) == symbols.end()) symbols.push_back(s);
    }
  }

  Value report = Value::array();
  for (const auto& base : symbols) {
    const auto sym = mt_.resolve_symbol(base);
    if (!sym) continue;
    try {
      const SymbolSpec spec = mt_.spec(*sym);
      const auto tick = mt_.tick(*sym);
      const auto bars = mt_.rates(*sym, "H1", 60);
      // Without a tick or bars the symbol gets no report line, and an existing block stays as it
      // was.
      if (!tick || !bars) continue;
      const double atr_v = atr(*bars, 14).back();
      const double spread = tick->ask - tick->bid;
      // A zero ATR yields ratio 0, which never blocks and releases an existing block.
      const double ratio = atr_v != 0.0 ? spread / atr_v : 0.0;
      // The configured ratio is doubled: 0.15 blocks above 30 % of ATR and releases at 21 % or
      // less.
      const double limit = ratio_cfg * 2;
      const std::string key = py::upper(base);
      const bool was = blocked.contains(key);
      const std::string pct = py::fixed(ratio * 100, 0);
      if (active_hours && ratio > limit) {
        // Rewritten on each pass that finds the spread too wide, so the reason shows current
        // figures; the event and the message go out only when the block is new.
        blocked[key] = "spread " + pct + "% ATR(H1) (granica " + py::fixed(limit * 100, 0) + "%)";
        if (!was) {
          j_.add_event("risk", "warn",
                       base + ": broker daje nenormalan spread (" + py::fixed(spread, 5) + " = " +
                           pct + "% ATR). Instrument isključen dok se ne popravi.",
                       base);
          send("⚠️ " + base + ": spread " + pct + "% ATR – instrument privremeno isključen.");
        }
      } else if (was && ratio <= limit * 0.7) {
        blocked.erase(key);
        j_.add_event("risk", "say",
                     base + ": spread normalan (" + pct + "% ATR) – instrument ponovo uključen.",
                     base);
      }
      report.push_back(base + ": spread " + py::fixed(spread, 5) + " (" + pct + "% ATR), min lot " +
                       py::repr(spec.volume_min));
    } catch (const std::exception& e) {
      // A failure ends the work on this symbol only; the loop goes on with the next one.
      log().debug("broker_check {}: {}", base, e.what());
    }
  }
  const double ts = clock_.wall();
  cfg_.update([&](Value& r) {
    Value& rt = r["runtime"];
    if (!rt.is_object()) rt = Value::object();
    rt["blocked_symbols"] = blocked;
    rt["broker_report"] = report;
    rt["broker_check_ts"] = ts;
  });
}

}  // namespace brontix
