#pragma once
// The strategy registry STRATEGIES (name -> strategy function, entry timeframe, needed
// timeframes) and the watch registry WATCH, both fixed at compile time and read from any thread;
// and the strategy functions themselves.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/value.h"
#include "strategies/signal_frame.h"

namespace brontix {

struct StrategyEntry {
  std::string_view name;
  StrategyFn strategy;
  std::string_view entry_tf;                // the timeframe of the signal frame's rows
  std::span<const std::string_view> needs;  // the tables to fetch; starts with entry_tf
};

struct WatchEntry {
  std::string_view name;
  WatchFn watch;
};

// A fixed, ordered table of named entries.
template <class Entry>
class Registry {
 public:
  constexpr explicit Registry(std::span<const Entry> entries) : entries_(entries) {}

  // The entry named `name`, or nullptr.
  constexpr const Entry* find(std::string_view name) const noexcept {
    for (const Entry& e : entries_)
      if (e.name == name) return &e;
    return nullptr;
  }
  // The entry named `name`. Throws KeyError naming it when there is none.
  const Entry& at(std::string_view name) const {
    if (const Entry* e = find(name)) return *e;
    throw KeyError(std::string(name));
  }
  bool contains(std::string_view name) const noexcept { return find(name) != nullptr; }
  constexpr std::size_t size() const noexcept { return entries_.size(); }
  constexpr auto begin() const noexcept { return entries_.begin(); }
  constexpr auto end() const noexcept { return entries_.end(); }

 private:
  std::span<const Entry> entries_;
};

// "pullback", "momentum", "session_breakout", "mean_reversion", "trend_pullback_m15", "orb",
// "ema_basket", "ema_basket_m15", "donchian", "donchian_m15", in that order.
extern const Registry<StrategyEntry> STRATEGIES;
// "donchian", "donchian_m15".
extern const Registry<WatchEntry> WATCH;

// ---- the strategies (each is a StrategyFn) ----
// Each reads its parameters from `p` at the point of use with its own default; an optional filter
// is on when its key holds a true value. Numbers may be given as ints, floats or booleans; a
// period or window must be a whole number. Rows whose inputs are missing (warm-up, entry bars
// before the first higher bar closed) carry side 0.

// Breakout of each day's early range on M5 (first buy and first sell per day).
SignalFrame session_breakout(const Frames& frames, const Value& p);
// M5 pullback to the EMA 20 in the M15 trend with an RSI 7 turn.
SignalFrame pullback(const Frames& frames, const Value& p);
// M1 close stacked with its EMA 9 and EMA 21; distances from the M5 ATR.
SignalFrame momentum(const Frames& frames, const Value& p);
// M5 return into the Bollinger band in a calm M15 market.
SignalFrame mean_reversion(const Frames& frames, const Value& p);
// M15 pullback to the EMA 20 in an H1 trend stack.
SignalFrame trend_pullback_m15(const Frames& frames, const Value& p);
// Opening-range breakout on M5 with H1 ATR limits (first buy and first sell per day).
SignalFrame orb(const Frames& frames, const Value& p);
// EMA 14/18/24 basket continuation on the table named by `tf` (default "M5").
SignalFrame ema_basket(const Frames& frames, const Value& p);
// ema_basket on "M15": a copy of `p` with `tf` set to "M15".
SignalFrame ema_basket_m15(const Frames& frames, const Value& p);
// Donchian channel breakout on the table named by `tf` (default "H1").
SignalFrame donchian(const Frames& frames, const Value& p);
// donchian on "M15": a copy of `p` with `tf` set to "M15".
SignalFrame donchian_m15(const Frames& frames, const Value& p);

// ---- the watch ----
// Where `price` stands in the Donchian channel of the last `n` bars (last closed bar included) of
// the table named by `tf`. Throws ValueError when that table has no rows.
WatchInfo donchian_watch(const Frames& frames, const Value& p, double price);
// donchian_watch on "M15": a copy of `p` with `tf` set to "M15".
WatchInfo donchian_watch_m15(const Frames& frames, const Value& p, double price);

}  // namespace brontix
