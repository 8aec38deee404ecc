#pragma once
// Helpers every strategy shares: the as-of alignment of higher-timeframe values onto entry bars
// without look-ahead, the timeframe guess from bar spacing, and the all-quiet signal frame.
// Pure functions; safe on any number of threads.
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "broker/bar_table.h"
#include "strategies/signal_frame.h"

namespace brontix {

// One column to bring onto the entry bars: a name and one value per higher bar, in the higher
// table's order.
struct AlignColumn {
  std::string_view name;
  std::span<const double> values;
};

// One row per entry bar, in the entry table's order; one column per AlignColumn, in their order.
struct AlignedTable {
  std::vector<std::string> names;
  std::vector<std::vector<double>> columns;
  std::size_t rows = 0;

  // The column named `name`. Throws KeyError naming it when there is none.
  const std::vector<double>& operator[](std::string_view name) const;
};

// For each entry bar, the row of `higher` whose bar was the last to close by the entry bar's
// close: the greatest close time (time + TF_MIN minutes) at or before the entry bar's close time
// (equality counts); -1 where no higher bar had closed. Of higher bars sharing a close time, the
// last in the table wins. Neither table needs to be sorted. `entry_tf` names the entry bars'
// timeframe; when it is empty the timeframe is guessed with _tf_of, which can guess wrong on
// history whose first bars have gaps (every strategy passes its own). Throws KeyError for a
// timeframe name that TF_MIN lacks.
std::vector<std::int64_t> align_rows(const BarTable& entry, const BarTable& higher,
                                     std::string_view higher_tf, std::string_view entry_tf = {});

// The values of each column at the rows align_rows picks; NaN where it picks none. A NaN inside a
// column is carried as it is (never replaced by an earlier higher bar's value). Throws ValueError
// when a column's length differs from the number of higher bars, KeyError as align_rows.
AlignedTable align(const BarTable& entry, const BarTable& higher, std::string_view higher_tf,
                   std::span<const AlignColumn> cols, std::string_view entry_tf = {});
AlignedTable align(const BarTable& entry, const BarTable& higher, std::string_view higher_tf,
                   std::initializer_list<AlignColumn> cols, std::string_view entry_tf = {});

// The timeframe of a table judged from the spacing of its bars: the smallest difference between
// consecutive times among the first six bars, in whole minutes (fraction dropped), named by the
// first TF_MIN entry of that length; "M5" when the table has fewer than 3 rows or no entry fits.
std::string_view _tf_of(const BarTable& df);

// The all-quiet signal frame of `entry`: its times, side 0, sl, tp and atr 0.0.
SignalFrame _empty(const BarTable& entry);

}  // namespace brontix
