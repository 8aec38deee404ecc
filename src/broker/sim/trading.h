#pragma once
// Order execution of the simulated broker on a hedging account: market orders filled at the ask
// (buys) or the bid (sells), stop and target changes, whole and partial closes, stops and targets
// triggered by the ticks, and the account figures. Every fill is booked as a deal. Not
// thread-safe (the terminal serialises).
#include <cstdint>

#include "broker/sim/book.h"
#include "broker/sim/markets.h"
#include "broker/terminal_api.h"

namespace brontix::sim {

// Result codes beyond the interface's constants (the terminal's own numbers).
inline constexpr int kRetInvalid = 10013;
inline constexpr int kRetInvalidVolume = 10014;
inline constexpr int kRetTradeDisabled = 10017;
inline constexpr int kRetPriceOff = 10021;
inline constexpr int kRetNoChanges = 10025;
inline constexpr int kRetAutoTradingOff = 10027;
inline constexpr int kRetInvalidFill = 10030;
inline constexpr int kRetPositionClosed = 10036;
inline constexpr int kRetLongOnly = 10042;
inline constexpr int kRetShortOnly = 10043;
inline constexpr int kRetCloseOnly = 10044;

struct Trading {
  Markets& markets;
  Book& book;
  int leverage;
  std::int64_t now;  // server second of the quotes used
};

// Executes one request: TRADE_ACTION_DEAL without `position` opens a position, with `position`
// closes it in whole or in part (the opposite order type); TRADE_ACTION_SLTP sets a position's
// stop and target. Refusals come back as results with their code and the broker's comment;
// `changed` is set when the books changed.
TerminalOrderResult execute(Trading& t, const TerminalOrderRequest& request, bool& changed);

// Brings the books from book.checked_to up to t.now, in time order: closes every position whose
// stop or target a tick reaches, at that tick's price, and charges the swap at every server
// midnight (positions opened before it; triple for the night from Wednesday to Thursday, none
// for Saturday and Sunday nights, except on markets open all week). Ticks and midnights older
// than `max_look_back` seconds before now are left out. Advances book.checked_to to t.now.
// Answers whether the books changed beyond checked_to.
bool advance(Trading& t, std::int64_t max_look_back);

// A position at the quotes of now: the price it would close at and its floating profit (cents).
struct Valuation {
  double price_current = 0.0;
  double profit = 0.0;
};
Valuation value_of(Trading& t, const SimPosition& p);

struct Figures {
  double profit = 0.0;  // floating profit of the open positions with their swap
  double equity = 0.0;
  double margin = 0.0;
  double margin_free = 0.0;
  double margin_level = 0.0;
};
Figures figures(Trading& t);

}  // namespace brontix::sim
