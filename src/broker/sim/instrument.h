#pragma once
// The instruments of the simulated broker: each one's trading record (what symbol_info reports)
// and the parameters of its synthetic prices.
#include <string>
#include <vector>

#include "core/value.h"

namespace brontix {

struct SimInstrument {
  std::string base;  // base symbol, "XAUUSD"; keys the history file and the synthetic prices
  std::string name;  // the broker's name, "XAUUSD.m"
  std::string description;
  std::string path;
  std::string currency_base;
  std::string currency_profit;
  std::string currency_margin;
  int digits = 5;
  double point = 0.00001;  // always 10 to the power -digits
  double tick_size = 0.00001;
  double contract_size = 100000.0;
  double volume_min = 0.01;
  double volume_max = 100.0;
  double volume_step = 0.01;
  int stops_level = 10;  // points
  int filling_mode = 3;  // bit set: 1 fill-or-kill, 2 immediate-or-cancel
  int trade_mode = 4;    // 0 disabled, 1 long only, 2 short only, 3 close only, 4 full
  // Synthetic prices.
  double price = 1.0;       // centre of the price, profit currency
  double volatility = 0.5;  // typical daily move of a weekday, percent
  int spread = 10;          // typical spread, points
  // Trading costs.
  double commission = 3.5;  // per lot and side, account currency, charged on every deal
  // Overnight swap of one lot held long or short, points of the profit currency per night
  // (negative: charged); triple for the night from Wednesday to Thursday.
  double swap_long = 0.0;
  double swap_short = 0.0;
  bool all_week = false;  // quotes through the weekend (crypto)
};

// The built-in instruments: the twelve base symbols of the settings and BTCUSD, in that order.
std::vector<SimInstrument> default_instruments();

// The instruments of a `sim` configuration section (a mapping; null or missing keys take the
// defaults):
//   symbols: the base symbols offered, in order (default: every built-in one, then every extra
//            key of `instruments`);
//   suffix: text appended to every broker name ("" by default);
//   instruments: base symbol to a mapping of record fields replacing the built-in values; a base
//                symbol without a built-in record needs at least `price`, `currency_base` and
//                `currency_profit`.
// Throws ValueError naming the key when a value has the wrong type or is out of range.
std::vector<SimInstrument> instruments_from_config(const Value& sim);

}  // namespace brontix
