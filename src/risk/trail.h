#pragma once
// Stepwise stop trailing. A winning position's stop first moves to the entry (the trade can no
// longer lose), then keeps a growing share of the gain, all measured in R: the price distance
// between the entry and the initial stop.
//
// `trail_sl` is the pure rule, shared by the live desks and the backtester: it reads only its
// arguments, allocates nothing and throws nothing. Its settings are parsed once into a
// `TrailConfig` (TrailConfig::parse) and handed over by reference.
//
// `manage_trail` applies the rule to one open position at the terminal, marks the trade as
// break-even in the journal and announces every new half-R level of locked profit once per
// ticket, through the process-wide memory `trail::announced()`.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/value.h"

namespace brontix {

class MT5Client;
class Journal;
class Row;
struct TerminalPosition;

// One step of the rule: once the gain reaches `reach` R, the stop locks `locked` R.
struct TrailStep {
  double reach = 0.0;
  double locked = 0.0;
  bool operator==(const TrailStep&) const = default;
};

// The trailing settings, parsed once.
struct TrailConfig {
  // A bound on what a configuration may list, far beyond any step table a person writes.
  static constexpr std::size_t kMaxSteps = 10'000;

  std::vector<TrailStep> steps;
  double trail_after_r = 1.5;  // gain in R from which the stop follows the price continuously
  double trail_gap_r = 0.5;    // distance in R the continuous stop keeps behind the gain

  // Settings from a configuration value: null or any empty/false value gives `trail::DEFAULT`;
  // a mapping takes its `steps` (a list of [reach, locked] number pairs, in any order),
  // `trail_after_r` and `trail_gap_r`, each missing key taking DEFAULT's value. Throws
  // TypeError for a value that is not a mapping, a step that is not a pair of numbers, a
  // setting that is not a number, or more than kMaxSteps steps; ValueError for a number that is
  // not finite. Error texts name the key, never the value.
  static TrailConfig parse(const Value& cfg);

  bool operator==(const TrailConfig&) const = default;
};

namespace trail {
// Steps [[0.5, 0.0], [1.0, 0.5], [1.5, 1.0]], trail_after_r 1.5, trail_gap_r 0.5.
extern const TrailConfig DEFAULT;
}  // namespace trail

// The rule's inputs. `current_sl` is 0 when the position has no stop; `spread` is ask - bid.
struct TrailInput {
  bool is_buy = true;
  double entry = 0.0;
  double initial_sl = 0.0;
  double price = 0.0;  // closing price now: bid for a buy, ask for a sell
  double current_sl = 0.0;
  double spread = 0.0;
};

// The rule's answer: the new stop (none: leave the stop), the gain in R and the lock in R
// (none: no step reached).
struct TrailResult {
  std::optional<double> new_sl;
  double gain = 0.0;
  std::optional<double> lock;
  bool operator==(const TrailResult&) const = default;
};

// Where the stop should be. R = |entry - initial_sl|; R <= 0 gives (none, 0.0, none). The lock is
// the largest `locked` of the steps whose `reach` the gain met, raised to gain - trail_gap_r once
// the gain reaches trail_after_r; no lock gives (none, gain, none). The target sits at
// max(lock * R, spread) beyond the entry, unrounded, and is answered only when there is no
// current stop or it improves the current stop by more than 1e-12.
TrailResult trail_sl(const TrailInput& in, const TrailConfig& cfg = trail::DEFAULT) noexcept;

// The half-R level announced for a lock: round-half-even(lock * 2) / 2, 0.0 for none.
double trail_bucket(std::optional<double> lock) noexcept;

namespace trail {

// The process-wide memory of the levels already announced, ticket to the highest bucket. Entries
// are never removed. Thread-safe.
class AnnouncedLocks {
 public:
  // Stores `bucket` for `ticket` and answers true when it is above the stored one (or none is
  // stored); otherwise changes nothing and answers false. One atomic step.
  bool raise(std::int64_t ticket, double bucket);
  // The stored bucket, or none.
  std::optional<double> get(std::int64_t ticket) const;
  // Forgets everything (a process restart, for tests).
  void clear();

 private:
  mutable std::mutex m_;
  std::unordered_map<std::int64_t, double> levels_;
};

// The one memory of the process.
AnnouncedLocks& announced();

}  // namespace trail

// Called as announce(text, kind) with the kind "breakeven".
using AnnounceFn = std::function<void(const std::string& text, const std::string& kind)>;

// Trails the stop of one open position `p` (as the caller listed it; `row` is its journal trade
// row, read: symbol, sl as the initial stop, breakeven_done). Under the terminal lock it re-reads
// the position's live stop, reads the tick and the instrument, asks trail_sl, rounds to the
// instrument's digits and moves the stop only when the rounded stop is strictly better than the
// live stop and at least max(stops_level * point, 1.5 * spread) away from the price; a stop
// tightened meanwhile by another mover is never loosened. After a confirmed move it marks the
// trade break-even (once) and announces a new half-R level:
//   symbol + ": SL na ulaznoj ceni – trejd više ne može da izgubi." (level 0), or
//   symbol + ": zaključan profit od ~$" + money + " (SL " + stop + ")."
// Errors of the terminal client and the journal pass to the caller.
void manage_trail(MT5Client& mt, Journal& journal, const TerminalPosition& p, const Row& row,
                  const TrailConfig& cfg, const AnnounceFn& announce);

}  // namespace brontix
