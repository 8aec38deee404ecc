#pragma once
// Figures of trade tables: the statistics record, profit by hour of entry and by month of exit,
// and the joint account of several desks under a daily loss stop and a pause after a run of
// losing trades. Pure functions; any thread.
#include <cstdint>
#include <optional>
#include <vector>

#include "backtest/simulate.h"
#include "core/value.h"

namespace brontix {

// The statistics record, a mapping of fifteen keys in this order: trades, win_pct, pnl, avg_r,
// expectancy, pf, max_dd, max_dd_pct, per_day, pnl_per_month, sharpe, worst_streak, days,
// reasons, avg_hold_min; {"trades": 0} for no trade. Reals rounded half to even.
Value stats(const TradeTable& tr, double start_equity = 200.0);

// One hour of the day with entries: count, profit sum (2 decimals) and mean R (3 decimals).
struct HourRow {
  int hour = 0;
  std::int64_t n = 0;
  double pnl = 0.0;
  double avg_r = 0.0;
};
// One row per entry hour that has trades, ascending.
std::vector<HourRow> by_hour(const TradeTable& tr);
// Month of exit ("YYYY-MM") -> profit sum (2 decimals), ascending.
Value by_month(const TradeTable& tr);

// The trades of all tables (empty ones skipped) in entry order, less those entered while the
// day's accepted trades had lost daily_stop_pct of start_equity, or during the pause of
// pause_min minutes after max_losses_in_row losing trades in a row (none or 0 switches a rule
// off). Throws ValueError when no table holds a row.
TradeTable portfolio(const std::vector<const TradeTable*>& trades_list, double start_equity,
                     std::optional<double> daily_stop_pct = std::nullopt,
                     std::optional<std::int64_t> max_losses_in_row = std::nullopt,
                     std::int64_t pause_min = 60);

// Rows of several tables joined in order; the optional columns are the union in order of first
// appearance.
TradeTable concat(const std::vector<const TradeTable*>& tables);

}  // namespace brontix
