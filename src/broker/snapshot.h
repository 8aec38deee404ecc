#pragma once
// TerminalSnapshot: the broker client's picture of the trading account, taken about once a
// second by the floor and read by the guardian, the command executor and (as JSON under the
// journal key "snapshot") the dashboard and the briefing. Plain values; safe to share read-only.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/value.h"

namespace brontix {

// The account figures, copied unchanged from the terminal.
struct AccountView {
  double balance = 0.0;
  double equity = 0.0;
  double margin_free = 0.0;
  std::string currency;
  std::int64_t login = 0;
  std::string server;
  // {"balance", "equity", "margin_free", "currency", "login", "server"}
  Value to_value() const;
};

// One price line of a base symbol.
struct PriceView {
  std::string sym;  // broker symbol
  double bid = 0.0;
  double ask = 0.0;
  int digits = 0;
  std::optional<double> day_open;  // open of the forming daily bar; none without one
  bool open = false;               // market_open
  std::vector<double> spark;       // newest 36 one-hour closes, rounded to digits
  // {"sym", "bid", "ask", "digits", "day_open", "open", "spark"}
  Value to_value() const;
};

// One open position of a labelled magic number. Money figures marked (2) are rounded to 2
// decimals, half-even.
struct PositionView {
  std::int64_t ticket = 0;
  std::string symbol;  // base symbol, or the broker name when no base resolves to it
  std::string side;    // "buy" / "sell"
  double volume = 0.0;
  double entry = 0.0;
  double sl = 0.0;
  double tp = 0.0;
  double price = 0.0;        // price_current
  double close_price = 0.0;  // bid for a buy, ask for a sell (price_current without a tick)
  double profit = 0.0;       // (2) profit + swap
  double raw_profit = 0.0;   // (2) the terminal's calculator at close_price
  double swap = 0.0;         // (2)
  double commission = 0.0;   // (2)
  double commission_close_est = 0.0;  // (2)
  double spread = 0.0;                // ask - bid rounded to digits; 0.0 without a tick
  double volume_min = 0.01;
  double volume_step = 0.01;
  int digits = 5;
  std::int64_t time = 0;  // opening time, server-clock seconds; 0 when unknown
  std::string desk;       // "ai" for the client's own magic, else the desk key
  // The twenty keys in the order above.
  Value to_value() const;
};

struct TerminalSnapshot {
  bool has_account = false;  // false: the empty document
  UtcTime ts{};
  bool demo = false;
  AccountView account;
  std::vector<std::pair<std::string, PriceView>> prices;  // base symbol, in `bases` order
  std::vector<PositionView> positions;                    // in the terminal's order

  bool empty() const { return !has_account; }
  // The price line of a base symbol, or nullptr.
  const PriceView* price(const std::string& base) const;
  // The position with `ticket`, or nullptr.
  const PositionView* position(std::int64_t ticket) const;
  // {"ts", "demo", "account", "prices", "positions"}, or {} when empty. "ts" is ISO 8601 in UTC
  // with "+00:00" (microseconds left out when zero).
  Value to_value() const;
};

}  // namespace brontix
