// Statistics and portfolio rules of trade tables.
#include "backtest/stats.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

#include "backtest/history.h"
#include "core/errors.h"
#include "core/py.h"

namespace brontix {

namespace {

// Integer division cuts toward zero, so negative times are shifted first to round down. One second
// before the epoch gives (-1 - 86399) / 86400 = -1, the day before, and not day 0.
std::int64_t day_of(ServerTime t) {
  const std::int64_t s = epoch_seconds(t);
  return (s >= 0 ? s : s - 86399) / 86400;
}

}  // namespace

// Gathers everything in one pass over the trades in exit order and rounds only when the record is
// filled, so no figure builds on a rounded one.
Value stats(const TradeTable& tr, double start_equity) {
  Value rec = Value::object();
  if (tr.empty()) {
    rec["trades"] = 0;
    return rec;
  }
  std::vector<const Trade*> t;
  t.reserve(tr.size());
  for (const Trade& x : tr.rows) t.push_back(&x);
  // Drawdown, losing streak and daily sums all depend on exit order. Sorting pointers leaves the
  // caller's table as it was, and trades with equal exit times keep their table order.
  std::stable_sort(t.begin(), t.end(),
                   [](const Trade* a, const Trade* b) { return a->exit_time < b->exit_time; });
  const std::size_t n = t.size();
  double sum = 0.0, sum_r = 0.0, sum_hold = 0.0, win_sum = 0.0, loss_sum = 0.0;
  std::int64_t wins = 0;
  double cum = 0.0, eq = start_equity, peak = start_equity, max_dd = 0.0, max_dd_pct = 0.0;
  std::int64_t streak = 0, worst = 0;
  ServerTime first_entry = t[0]->entry_time, last_exit = t[0]->exit_time;
  std::vector<std::pair<std::int64_t, double>> daily;  // exit date -> sum, dates ascending
  std::vector<std::pair<std::string, std::int64_t>> reasons;
  for (const Trade* x : t) {
    sum += x->pnl;
    sum_r += x->r;
    sum_hold += x->hold_min;
    // A trade that ends at exactly 0 is not a win: it lengthens the streak and adds nothing to the
    // loss sum.
    if (x->pnl > 0) {
      ++wins;
      win_sum += x->pnl;
      streak = 0;
    } else {
      loss_sum += x->pnl;
      ++streak;
    }
    worst = std::max(worst, streak);
    cum += x->pnl;
    eq = start_equity + cum;
    // The peak starts at the opening equity, so a loss on the first trade already counts as
    // drawdown: 200 down to 180 gives 20.
    peak = std::max(peak, eq);
    const double dd = peak - eq;
    max_dd = std::max(max_dd, dd);
    // Kept apart from the amount, since the two maxima can come from different falls: 100 off a
    // peak of 1000 is 10 percent, 50 off a peak of 200 is 25.
    max_dd_pct = std::max(max_dd_pct, dd / peak);
    // Exit order says nothing about entry order, so the earliest entry has to be searched for.
    first_entry = std::min(first_entry, x->entry_time);
    last_exit = std::max(last_exit, x->exit_time);
    const std::int64_t d = day_of(x->exit_time);
    // The trades come in exit order, so those of one day are adjacent and comparing with the last
    // entry is enough.
    if (daily.empty() || daily.back().first != d)
      daily.emplace_back(d, x->pnl);
    else
      daily.back().second += x->pnl;
    // New reasons go to the end, so the list stays in order of first appearance, which later
    // settles ties between equal counts.
    auto it = std::find_if(reasons.begin(), reasons.end(),
                           [&](const auto& p) { return p.first == x->reason; });
    if (it == reasons.end())
      reasons.emplace_back(x->reason, 1);
    else
      ++it->second;
  }
  std::int64_t days = (epoch_seconds(last_exit) - epoch_seconds(first_entry));
  // Whole days, rounded down; a table that spans less than one day counts as 1, which keeps the
  // division for per_day valid.
  days = days >= 0 ? days / 86400 : -((-days + 86399) / 86400);
  if (days == 0) days = 1;
  double sharpe = 0.0;
  // Needs at least three exit days. The deviation divides by n - 1, and equal daily sums leave the
  // ratio at 0 instead of dividing by zero.
  if (daily.size() > 2) {
    double m = 0.0;
    for (const auto& d : daily) m += d.second;
    m /= static_cast<double>(daily.size());
    double v = 0.0;
    for (const auto& d : daily) v += (d.second - m) * (d.second - m);
    const double sd = std::sqrt(v / static_cast<double>(daily.size() - 1));
    // Scales the daily ratio to a year of 252 trading days.
    if (sd > 0) sharpe = m / sd * std::sqrt(252.0);
  }
  std::stable_sort(reasons.begin(), reasons.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  const double nd = static_cast<double>(n);
  rec["trades"] = static_cast<std::int64_t>(n);
  rec["win_pct"] = py::round(100.0 * static_cast<double>(wins) / nd, 1);
  rec["pnl"] = py::round(sum, 2);
  rec["avg_r"] = py::round(sum_r / nd, 3);
  rec["expectancy"] = py::round(sum / nd, 3);
  // Without a losing sum there is nothing to divide by, so 99.0 stands in, even when the trades
  // all ended at 0.
  rec["pf"] = loss_sum < 0 ? py::round(win_sum / -loss_sum, 2) : 99.0;
  rec["max_dd"] = py::round(max_dd, 2);
  rec["max_dd_pct"] = py::round(max_dd_pct * 100, 1);
  rec["per_day"] = py::round(nd / static_cast<double>(days), 2);
  // The span counts as at least one month, so a short table is not scaled up: a profit of 10 in 10
  // days stays 10.
  rec["pnl_per_month"] = py::round(sum / std::max(1.0, static_cast<double>(days) / 30.4), 2);
  rec["sharpe"] = py::round(sharpe, 2);
  rec["worst_streak"] = worst;
  rec["days"] = days;
  Value r = Value::object();
  for (const auto& [k, c] : reasons) r[k] = c;
  rec["reasons"] = std::move(r);
  rec["avg_hold_min"] = py::round(sum_hold / nd, 1);
  return rec;
}

std::vector<HourRow> by_hour(const TradeTable& tr) {
  std::int64_t n[24] = {};
  double pnl[24] = {}, r[24] = {};
  for (const Trade& x : tr.rows) {
    const std::int64_t s = epoch_seconds(x.entry_time);
    // Seconds since the start of the day. As day_of rounds down, the result lies in 0 to 23 and is
    // a valid index even for times before 1970.
    const int h = static_cast<int>((s - day_of(x.entry_time) * 86400) / 3600);
    ++n[h];
    pnl[h] += x.pnl;
    r[h] += x.r;
  }
  std::vector<HourRow> out;
  for (int h = 0; h < 24; ++h)
    if (n[h])
      out.push_back(
          {h, n[h], py::round(pnl[h], 2), py::round(r[h] / static_cast<double>(n[h]), 3)});
  return out;
}

Value by_month(const TradeTable& tr) {
  std::map<std::int64_t, double> m;  // year * 12 + month - 1
  for (const Trade& x : tr.rows) {
    int y;
    unsigned mo, d;
    civil_from_days(day_of(x.exit_time), y, mo, d);
    // A single number per month makes the map sort by date: March 2024 is 2024 * 12 + 2 = 24290,
    // and dividing by 12 gives back 2024 with remainder 2.
    m[std::int64_t{y} * 12 + mo - 1] += x.pnl;
  }
  Value out = Value::object();
  for (const auto& [k, v] : m) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d", static_cast<int>(k / 12),
                  static_cast<int>(k % 12 + 1));
    out[buf] = py::round(v, 2);
  }
  return out;
}

TradeTable concat(const std::vector<const TradeTable*>& tables) {
  TradeTable out;
  for (const TradeTable* t : tables) {
    // Null pointers are allowed. A table without rows is skipped along with its columns.
    if (!t || t->empty()) continue;
    for (const auto& c : t->extra) out.add_column(c);
    out.rows.insert(out.rows.end(), t->rows.begin(), t->rows.end());
  }
  return out;
}

TradeTable portfolio(const std::vector<const TradeTable*>& trades_list, double start_equity,
                     std::optional<double> daily_stop_pct,
                     std::optional<std::int64_t> max_losses_in_row, std::int64_t pause_min) {
  // The rows are ordered and filtered by reference; only the kept ones are copied.
  TradeTable keep;
  std::vector<const Trade*> all;
  for (const TradeTable* t : trades_list) {
    if (!t || t->empty()) continue;
    for (const auto& c : t->extra) keep.add_column(c);
    for (const Trade& x : t->rows) all.push_back(&x);
  }
  if (all.empty()) throw ValueError("No objects to concatenate");
  // Trades entered at the same moment keep the order of the tables in the list, so that order
  // decides which one meets a limit first.
  std::stable_sort(all.begin(), all.end(),
                   [](const Trade* a, const Trade* b) { return a->entry_time < b->entry_time; });
  double day_pnl = 0.0;
  std::optional<std::int64_t> cur_day;
  std::int64_t streak = 0;
  std::optional<ServerTime> pause_until;
  // Zero must switch the rules off here. A stop of 0 percent would otherwise refuse the first
  // trade, as 0 <= 0, and a limit of 0 losses would start a pause after each trade.
  const bool stop_on = daily_stop_pct && *daily_stop_pct != 0;
  const bool pause_on = max_losses_in_row && *max_losses_in_row != 0;
  for (const Trade* p : all) {
    const Trade& x = *p;
    const std::int64_t d = day_of(x.entry_time);
    if (cur_day != d) {
      cur_day = d;
      day_pnl = 0.0;
    }
    // With 200 and 5 percent the limit is -10. A refused trade adds nothing to the day's sum, so
    // once the limit is reached the rest of that day stays closed.
    if (stop_on && day_pnl <= -start_equity * *daily_stop_pct / 100) continue;
    if (pause_until && x.entry_time < *pause_until) continue;
    day_pnl += x.pnl;
    // The run of losses carries over from one day to the next, and a result of 0 extends it.
    streak = x.pnl <= 0 ? streak + 1 : 0;
    if (pause_on && streak >= *max_losses_in_row) {
      // The pause runs from the exit of the trade that completed the run. Clearing the count means
      // a full new run is needed for the next pause.
      pause_until = x.exit_time + std::chrono::minutes(pause_min);
      streak = 0;
    }
    keep.rows.push_back(x);
  }
  if (keep.empty()) keep.extra.clear();
  return keep;
}

}  // namespace brontix
