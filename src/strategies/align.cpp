// As-of alignment of higher-timeframe values onto entry bars, the timeframe guess and the
// all-quiet signal frame.
#include "strategies/align.h"

#include <algorithm>
#include <limits>
#include <numeric>

#include "core/errors.h"
#include "strategies/timeframes.h"

namespace brontix {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Equal neighbours pass, so a table with duplicate times still takes the single walk in
// align_rows; tables of zero or one row pass too.
bool ascending(const std::vector<ServerTime>& t) {
  for (std::size_t i = 1; i < t.size(); ++i)
    if (t[i] < t[i - 1]) return false;
  return true;
}

// Row order of `t` by time, ties in table order.
std::vector<std::size_t> order_of(const std::vector<ServerTime>& t) {
  std::vector<std::size_t> o(t.size());
  std::iota(o.begin(), o.end(), std::size_t{0});
  std::stable_sort(o.begin(), o.end(), [&](std::size_t a, std::size_t b) { return t[a] < t[b]; });
  return o;
}

}  // namespace

// Merges the two tables by close time with one index j that only moves forward. That works because
// entry closes are visited in rising order, so a higher bar once closed stays closed for the later
// entries.
std::vector<std::int64_t> align_rows(const BarTable& entry, const BarTable& higher,
                                     std::string_view higher_tf, std::string_view entry_tf) {
  const std::int64_t hm = std::int64_t{tf_minutes(higher_tf)} * 60;
  const std::int64_t em =
      std::int64_t{tf_minutes(entry_tf.empty() ? _tf_of(entry) : entry_tf)} * 60;
  const std::size_t ne = entry.time.size(), nh = higher.time.size();
  std::vector<std::int64_t> rows(ne, -1);
  // Both sides keep their time order when shifted by a constant, so the close-time order is the
  // opening-time order.
  const auto close_e = [&](std::size_t i) { return epoch_seconds(entry.time[i]) + em; };
  const auto close_h = [&](std::size_t j) { return epoch_seconds(higher.time[j]) + hm; };
  if (ascending(entry.time) && ascending(higher.time)) {
    std::size_t j = 0;  // higher bars [0, j) have closed
    for (std::size_t i = 0; i < ne; ++i) {
      const std::int64_t ce = close_e(i);
      while (j < nh && close_h(j) <= ce) ++j;
      // j counts closed bars, so j - 1 is the last of them and j = 0 gives -1. An M5 bar of 10:55
      // closes at 11:00, as does the H1 bar of 10:00, which therefore counts.
      rows[i] = static_cast<std::int64_t>(j) - 1;
    }
    return rows;
  }
  // Unsorted tables are walked through sorted row numbers and the answers stored at the original
  // rows. The stable sort keeps the last of equal times winning, as in the walk above.
  const std::vector<std::size_t> oe = order_of(entry.time), oh = order_of(higher.time);
  std::size_t j = 0;
  for (std::size_t k = 0; k < ne; ++k) {
    const std::int64_t ce = close_e(oe[k]);
    while (j < nh && close_h(oh[j]) <= ce) ++j;
    rows[oe[k]] = j ? static_cast<std::int64_t>(oh[j - 1]) : -1;
  }
  return rows;
}

AlignedTable align(const BarTable& entry, const BarTable& higher, std::string_view higher_tf,
                   std::span<const AlignColumn> cols, std::string_view entry_tf) {
  // The length check keeps v[rows[i]] below in bounds, since align_rows returns only -1 or a row
  // of higher.
  for (const AlignColumn& c : cols)
    if (c.values.size() != higher.time.size())
      throw ValueError("aligned column " + std::string(c.name) +
                       " does not have one value per higher bar");
  const std::vector<std::int64_t> rows = align_rows(entry, higher, higher_tf, entry_tf);
  AlignedTable out;
  out.rows = rows.size();
  out.names.reserve(cols.size());
  out.columns.reserve(cols.size());
  for (const AlignColumn& c : cols) {
    out.names.emplace_back(c.name);
    std::vector<double>& col = out.columns.emplace_back(rows.size());
    const double* v = c.values.data();
    for (std::size_t i = 0; i < rows.size(); ++i) col[i] = rows[i] < 0 ? kNaN : v[rows[i]];
  }
  return out;
}

AlignedTable align(const BarTable& entry, const BarTable& higher, std::string_view higher_tf,
                   std::initializer_list<AlignColumn> cols, std::string_view entry_tf) {
  return align(entry, higher, higher_tf, std::span<const AlignColumn>(cols.begin(), cols.size()),
               entry_tf);
}

// Linear search; with duplicate names the first column wins. The reference lives only as long as
// the table.
const std::vector<double>& AlignedTable::operator[](std::string_view name) const {
  for (std::size_t k = 0; k < names.size(); ++k)
    if (names[k] == name) return columns[k];
  throw KeyError(std::string(name));
}

std::string_view _tf_of(const BarTable& df) {
  const std::size_t n = df.time.size();
  if (n < 3) return "M5";
  const std::size_t pairs = std::min<std::size_t>(n - 1, 5);
  // A gap can only widen a spacing, so the minimum outlasts a weekend: 3600, 172800 and 3600
  // seconds give 60 minutes, H1.
  std::int64_t spacing = std::numeric_limits<std::int64_t>::max();
  for (std::size_t i = 1; i <= pairs; ++i)
    spacing = std::min(spacing, epoch_seconds(df.time[i]) - epoch_seconds(df.time[i - 1]));
  // Whole minutes, the fraction dropped (toward minus infinity, as floor division does).
  const std::int64_t minutes = spacing >= 0 ? spacing / 60 : -((-spacing + 59) / 60);
  // 90 seconds shorten to 1 minute and match M1; 120 seconds give 2, which no entry has, so the
  // result falls to M5, as it does for zero or negative spacing.
  for (const auto& e : TF_MIN)
    if (e.minutes == minutes) return e.name;
  return "M5";
}

// The columns set here all have the entry table's length, so row i of the frame is row i of the
// entry bars.
SignalFrame _empty(const BarTable& entry) {
  const std::size_t n = entry.time.size();
  SignalFrame f;
  f.time = entry.time;
  f.side.assign(n, 0);
  f.sl.assign(n, 0.0);
  f.tp.assign(n, 0.0);
  f.atr.assign(n, 0.0);
  return f;
}

}  // namespace brontix
