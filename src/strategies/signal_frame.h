#pragma once
// What the strategies take and give: the bar tables by timeframe (`Frames`), the signal frame
// (`SignalFrame`), the watch reading (`WatchInfo`) and the two call forms (`StrategyFn`,
// `WatchFn`).
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "broker/bar_table.h"
#include "core/clock.h"
#include "core/value.h"

namespace brontix {

// One table of a Frames set, read-only: a table of its own (made from a BarTable) or one shared
// with whoever built it (a shared pointer), so a set can hold a cached table without copying it.
// Reads as a const BarTable&.
class FrameTable {
 public:
  FrameTable() = default;
  FrameTable(BarTable table)  // NOLINT: a table is usable wherever a frame table is
      : table_(std::make_shared<const BarTable>(std::move(table))) {}
  FrameTable(std::shared_ptr<const BarTable> table)  // NOLINT: as above, shared
      : table_(std::move(table)) {}

  const BarTable& get() const { return table_ ? *table_ : empty(); }
  operator const BarTable&() const { return get(); }  // NOLINT: reads as its table
  const BarTable& operator*() const { return get(); }
  const BarTable* operator->() const { return &get(); }

 private:
  static const BarTable& empty();
  std::shared_ptr<const BarTable> table_;
};

// Bar tables keyed by timeframe name ("M1", "M5", "M15", "H1", ...), each oldest bar first and
// holding closed bars only.
using Frames = std::map<std::string, FrameTable, std::less<>>;

// The table of timeframe `tf` in `frames`. Throws KeyError naming `tf` when it is missing.
const BarTable& frame_of(const Frames& frames, std::string_view tf);

// One row per bar of a strategy's entry timeframe, in the entry table's order. `time` is the
// bar's opening time; `side` 1 buy, -1 sell, 0 none; `sl` and `tp` are the stop and target as
// price distances from the entry; `atr` is the average true range the strategy used. The
// distances are written on every row; on rows with side 0 they carry no meaning and may be NaN.
// A row's signal is meant for the moment its bar has closed.
struct SignalFrame {
  std::vector<ServerTime> time;
  std::vector<int> side;
  std::vector<double> sl, tp, atr;

  std::size_t size() const { return time.size(); }
  bool empty() const { return time.empty(); }
};

// Where a price stands in a Donchian channel (see donchian_watch). `pct` is rounded to 1 decimal
// and `dist` to 6, both half to even; `dir` and `allowed` are "buy", "sell" (and "both" for
// `allowed`).
struct WatchInfo {
  double pct = 0.0;
  std::string dir;
  double upper = 0.0;
  double lower = 0.0;
  double ema = 0.0;
  std::string allowed;
  double dist = 0.0;

  // The reading as a mapping with the keys pct, dir, upper, lower, ema, allowed, dist in that
  // order (the desk adds ts and desk).
  Value to_value() const;
};

// A strategy: the frames it needs and the parameter mapping (a mapping from the configuration, the
// settings or a command line; null counts as empty) in, a signal frame out. Pure: it changes
// neither argument, keeps no state and may run on any number of threads at once. Errors (a
// needed timeframe missing, a parameter of the wrong kind) are thrown to the caller.
using StrategyFn = SignalFrame (*)(const Frames& frames, const Value& p);

// A watch: the frames, the parameter mapping and the current price in, a reading out.
using WatchFn = WatchInfo (*)(const Frames& frames, const Value& p, double price);

}  // namespace brontix
