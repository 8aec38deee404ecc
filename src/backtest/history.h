#pragma once
// One-minute bars with bid and ask prices (the bid/ask M1 table), the three CSV loaders that
// build it, and the resampling of one-minute bars into the bars of a longer timeframe.
//
// Tables are columnar: one contiguous array per column, times as whole seconds on the clock of
// the file they came from (no zone attached, none converted). All functions are pure and may
// run on any thread.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "broker/bar_table.h"
#include "core/clock.h"
#include "strategies/timeframes.h"

namespace brontix {

// The allocator of a column that is written whole after it is sized: resize() leaves new elements
// of trivial types uninitialised instead of clearing them first (other construction is as usual).
template <class T>
struct UninitAlloc : std::allocator<T> {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = UninitAlloc<U>;
  };
  UninitAlloc() = default;
  template <class U>
  UninitAlloc(const UninitAlloc<U>&) noexcept {}  // NOLINT: allocators convert implicitly
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    if constexpr (!(std::is_trivially_copyable_v<U> && std::is_trivially_destructible_v<U>))
      ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
};
template <class T, class U>
bool operator==(const UninitAlloc<T>&, const UninitAlloc<U>&) noexcept {
  return true;
}

// One column of a bid/ask M1 table.
template <class T>
using Column = std::vector<T, UninitAlloc<T>>;

// Read-only view of a bid/ask M1 table (or of a window of one): rows ascending by time, one per
// time; a missing price is NaN.
struct M1View {
  std::span<const ServerTime> time;
  std::span<const double> bo, bh, bl, bc, ao, ah, al, ac;

  std::size_t size() const { return time.size(); }
  bool empty() const { return time.empty(); }
  // Rows [from, to).
  M1View slice(std::size_t from, std::size_t to) const;
};

// The bid/ask M1 table: after every loader, rows ascending by `time` with no time twice.
struct M1Table {
  Column<ServerTime> time;
  Column<double> bo, bh, bl, bc, ao, ah, al, ac;

  std::size_t size() const { return time.size(); }
  bool empty() const { return time.empty(); }
  void resize(std::size_t n);  // new rows are left unset, to be written whole
  void reserve(std::size_t n);
  M1View view() const;
  operator M1View() const { return view(); }  // NOLINT: a table is usable wherever a view is
};

// A resampled bar table: `table` holds time, open, high, low, close (bid prices; its point
// spread and volume columns stay empty), `spread` the median ask-bid close distance of the
// bucket (a price distance), `bars` the number of minutes with a bid close.
struct ResampledTable {
  BarTable table;
  std::vector<double> spread;
  std::vector<std::int64_t> bars;

  std::size_t size() const { return table.size(); }
};

// Spread of a mid-price file: one price distance, or hour of day (0..23) -> price distance.
using MidSpread = std::variant<double, std::map<int, double>>;

// Bid/ask table from an M1 history file (time, open, high, low, close, spread in points):
// ask = bid + spread x point.
M1Table load_mt5_export(const std::filesystem::path& path, double point);
// The same file read once for any point: `bid` holds the time and bid columns (its ask columns
// are empty) and `spread` the spread of each row in points. price_mt5_export(read_mt5_export(p),
// point) equals load_mt5_export(p, point) exactly.
struct Mt5Rows {
  M1Table bid;
  Column<double> spread;
};
Mt5Rows read_mt5_export(const std::filesystem::path& path);
M1Table price_mt5_export(const Mt5Rows& rows, double point);
// Only the ask columns of price_mt5_export(rows, point): `ao`, `ah`, `al`, `ac` are filled, the
// time and bid columns are left empty (a caller reads them from `rows`).
M1Table price_mt5_asks(const Mt5Rows& rows, double point);
// Bid/ask table from a bid/ask M1 file (timestamp, open_bid .. close_ask).
M1Table load_dukascopy(const std::filesystem::path& path);
// Bid/ask table from a mid-price M1 file: bid = mid - s/2, ask = mid + s/2, s the spread of the
// row (a mapping is looked up by the row's hour; an hour without an entry takes the median of
// the mapping's values).
M1Table load_mid(const std::filesystem::path& path, const MidSpread& spread,
                 std::string_view time_col = "datetime");
// The loaders' common end: sorts by time and keeps one row per time (the first in file order).
void _finish(M1Table& t);

// Buckets of TF_MIN[tf] minutes counted from midnight of the first row's day; per bucket the
// first/max/min/last bid prices, the median spread and the count of minutes with a bid close;
// buckets missing a price or the spread, or without minutes, are left out. Throws KeyError
// naming `tf` when TF_MIN lacks it.
ResampledTable resample(const M1View& m1, std::string_view tf);

// The bars of resample(m1, tf) without their spread and bars columns (the same rows, without the
// work of the medians): what a strategy reads.
BarTable resample_bars(const M1View& m1, std::string_view tf);

// The strategy table of timeframe `tf`: for "M1" the time and bid columns of `m1` as they are,
// else resample_bars(m1, tf).
BarTable frame_bars(const M1View& m1, std::string_view tf);

// The column names of a CSV file's header line, in file order. Throws std::runtime_error naming
// the file when it cannot be read.
std::vector<std::string> csv_header(const std::filesystem::path& path);

// Seconds since 1970 of a date-time text in year-month-day order ("YYYY-MM-DD",
// "YYYY-MM-DD HH:MM", "YYYY-MM-DD HH:MM:SS", a "T" in place of the blank, and an optional
// fraction of a second, which is dropped). False when the text is not such a time.
bool parse_time(std::string_view s, std::int64_t& out) noexcept;
// "YYYY-MM-DD HH:MM:SS" of seconds since 1970.
std::string format_time(std::int64_t seconds);
// Days since 1970-01-01 of a civil date, and back.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) noexcept;
void civil_from_days(std::int64_t z, int& y, unsigned& m, unsigned& d) noexcept;

}  // namespace brontix
