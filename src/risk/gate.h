#pragma once
// The entry gate of a rule desk: may the account and the desk open one more position now, and at
// what size. A pure function of its arguments and the two configuration mappings; no state, no
// lock, no input or output. Safe to call from every desk thread at once.
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/value.h"

namespace brontix {

// The figures a desk gathers for one candidate trade.
struct GateFigures {
  double equity = 0.0;                       // account equity now
  std::optional<double> day_start_equity;    // first equity of the UTC day; none or 0: unknown
  double balance = 0.0;                      // account balance now
  std::optional<double> peak_balance;        // highest balance known; none or 0: unknown
  double desk_pnl_today = 0.0;               // the desk's closed and floating result of the day
  long long open_positions = 0;              // open positions with the desk's magic number
  long long trades_today = 0;                // trades the desk opened in the UTC day
  UtcTime now{};                             // current time, UTC
  bool is_crypto = false;                    // the symbol is listed in crypto_symbols
  long long loss_streak = 0;                 // newest closes in a row that lost (at most 10)
  std::optional<std::string> last_close_at;  // close time of the desk's newest closed trade
};

// The gate's answer: allowed or not, the reason ("ok" on a pass; a Serbian text without a final
// full stop on a refusal) and the size multiplier (0.0 on a refusal, 1.0 or 0.5 on a pass).
struct GateVerdict {
  bool allowed = false;
  std::string reason;
  double size_mult = 0.0;
  bool operator==(const GateVerdict&) const = default;
};

// Runs the checks in their fixed order and answers at the first that refuses: drawdown from the
// peak balance, the day checks (account daily loss, desk daily stop, daily profit target), open
// positions, trades of the day, Friday evening and the weekend (not for crypto), then the size
// multiplier of a losing streak, the pause after a longer streak and the cooldown after a loss.
// `rc` is the configuration's risk section, `dc` the desk's entry of `desks`; a desk key, when
// set, goes before the risk key of the same role.
// Throws KeyError naming a required risk key that a reached check needs and that is missing, and
// TypeError naming a key whose value is not a number.
GateVerdict desk_gate(const Value& rc, const Value& dc, const GateFigures& f);

}  // namespace brontix
