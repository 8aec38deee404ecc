#pragma once
// The trade simulation: a strategy's signals replayed on bid/ask one-minute bars under one
// desk's rules, at most one trade at a time, entering at the open of the first minute after the
// signal bar closed (buys at the ask, sells at the bid), managed bar by bar: stop before target,
// a holding limit, a profit guard, one partial close and the live desks' stepwise trailing.
//
// Money is price difference x contract x lots, in the instrument's profit currency. Pure
// functions; any thread.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backtest/history.h"
#include "core/value.h"
#include "strategies/registry.h"
#include "strategies/signal_frame.h"

namespace brontix {

// The instrument.
struct Spec {
  double contract = 100.0;  // money per 1.0 of price per lot
  int digits = 2;           // carried for the callers; prices are not rounded
  double volume_min = 0.01;
  double volume_step = 0.01;
  double commission_per_lot = 0.0;  // per lot and side, paid twice on the entry volume
};

// One partial close: at `at_r` x the stop distance, close `frac` of the entry volume.
struct PartialRule {
  double at_r = 0.0;
  double frac = 0.0;
};

// The profit guard (money): from `on_usd` net keep `keep_usd`, growing by `step_usd` steps
// above `on_usd`, at least `keep_pct` percent of the net; close at `exit_usd`. 0 switches the
// three optional rules off.
struct GuardRule {
  double on_usd = 0.0;
  double keep_usd = 0.0;
  double step_usd = 0.0;
  double keep_pct = 0.0;
  double exit_usd = 0.0;
};

// A desk's trading rules.
struct Rules {
  std::vector<std::pair<double, double>> sessions{{0.0, 24.0}};  // start <= hour < end
  int friday_stop_utc = 18;
  double max_spread_atr = 0.3;
  int max_hold_min = 45;
  Value trail;  // trailing settings handed to trail_sl; null or empty: no trailing
  int max_trades_per_day = 100;
  std::string sizing = "fixed";  // "risk" sizes by risk_usd
  double volume = 0.01;
  double risk_usd = 2.0;
  double max_volume = 1.0;
  double slippage = 0.0;
  std::optional<PartialRule> partial;
  std::optional<GuardRule> guard;
};

// A partial rule from a mapping with `at_r` and `frac`; none for null or an empty mapping.
// Throws KeyError naming a missing key.
std::optional<PartialRule> partial_from(const Value& m);
// A guard from a mapping with `on_usd`, `keep_usd` and the optional `step_usd`, `keep_pct`,
// `exit_usd`; none for null or an empty mapping. Throws KeyError naming a missing key.
std::optional<GuardRule> guard_from(const Value& m);

// One simulated trade.
struct Trade {
  std::string symbol;
  std::string side;  // "buy" / "sell"
  ServerTime entry_time{}, exit_time{};
  double entry = 0.0, exit = 0.0, sl = 0.0, tp = 0.0, volume = 0.0;
  double pnl = 0.0, risk_usd = 0.0, r = 0.0;
  std::string reason;  // sl, tp, time, guard_exit, gap, end
  double hold_min = 0.0;
  double spread = 0.0, atr = 0.0;
  double pnl_mult = 0.0;  // only when the table has the column
  std::string desk;       // only when the table has the column
};

// The trade table: one row per trade in order of entry. Without rows it has no columns. The
// optional columns `pnl_mult` and `desk` follow the sixteen fixed ones in `extra` order.
struct TradeTable {
  std::vector<Trade> rows;
  std::vector<std::string> extra;  // subset of {"pnl_mult", "desk"} in column order

  std::size_t size() const { return rows.size(); }
  bool empty() const { return rows.empty(); }
  bool has(std::string_view col) const;
  void add_column(std::string_view col);  // appended when missing
};

// The sixteen fixed columns, in order.
extern const std::vector<std::string> TRADE_COLUMNS;

// Replays `signals` (rows of timeframe `entry_tf`) on `m1`. Throws KeyError for an `entry_tf`
// that TF_MIN lacks, TypeError/ValueError for wrong trailing settings.
TradeTable simulate(const M1View& m1, const SignalFrame& signals, std::string_view entry_tf,
                    const Spec& spec, const Rules& rules, const std::string& symbol = "");

// Builds every table of `needs` (M1 from the bid columns, the others by resample) that
// `frames` does not hold already, calls the strategy and simulates its signals.
TradeTable run(const M1View& m1, StrategyFn strategy, const Value& params,
               std::string_view entry_tf, std::span<const std::string_view> needs, const Spec& spec,
               const Rules& rules, const std::string& symbol = "", const Frames* frames = nullptr);

}  // namespace brontix
