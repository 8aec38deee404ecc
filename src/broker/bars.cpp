// MT5Client: bars and the profit and margin calculators.
#include <cmath>

#include "broker/client_internal.h"
#include "broker/mt5_client.h"
#include "core/errors.h"

namespace brontix {

using detail::order_type_of;
using detail::require_backend;
using detail::TerminalGuard;

// Exact, case-sensitive match against TF_MAP_NAMES; an unlisted code throws KeyError, so the
// callers below fail before they send a request.
int timeframe_constant(std::string_view tf) {
  for (const auto& [code, constant] : TF_MAP_NAMES) {
    if (code == tf) return constant;
  }
  throw KeyError(std::string(tf));
}

namespace {

// Each rate goes through push_back, which fills all columns at once and so keeps them equally
// long.
BarTable table_of(const std::vector<TerminalRate>& rates) {
  BarTable t;
  t.reserve(rates.size());
  for (const auto& r : rates) {
    t.push_back(r.time, r.open, r.high, r.low, r.close, r.tick_volume, r.spread, r.real_volume);
  }
  return t;
}

// 10 to the power n, exact for the digits instruments use.
double pow10(int n) {
  // At most one loop runs: n = 5 gives 100000, n = 0 gives 1.
  double f = 1.0;
  for (int i = 0; i < n; ++i) f *= 10.0;
  for (int i = 0; i > n; --i) f /= 10.0;
  return f;
}

}  // namespace

std::optional<BarTable> MT5Client::rates(const std::string& symbol, std::string_view tf,
                                         int count) {
  TerminalGuard lock(terminal_lock());
  const int constant = timeframe_constant(tf);
  auto bars = require_backend()->copy_rates_from_pos(symbol, constant, 0, count);
  // The minimum counts the forming bar: 50 bars give 49 rows, 49 give nothing, so a count below 50
  // cannot succeed. It also guarantees pop_back a row to drop.
  if (!bars || bars->size() < 50) return std::nullopt;
  BarTable t = table_of(*bars);
  t.pop_back();  // the bar still forming
  return t;
}

std::optional<BarTable> MT5Client::rates_range(const std::string& symbol, std::string_view tf,
                                               UtcTime start, UtcTime end) {
  TerminalGuard lock(terminal_lock());
  const int constant = timeframe_constant(tf);
  auto api = require_backend();
  // An unsupported range call looks like missing data to the caller, but an unknown timeframe has
  // already thrown.
  if (!api->has_copy_rates_range()) return std::nullopt;
  auto bars = api->copy_rates_range(symbol, constant, start, end);
  if (!bars || bars->empty()) return std::nullopt;
  return table_of(*bars);
}

std::optional<double> MT5Client::loss_at(const std::string& symbol, std::string_view side,
                                         double volume, double entry, double sl) {
  TerminalGuard lock(terminal_lock());
  auto profit =
      require_backend()->order_calc_profit(order_type_of(side), symbol, volume, entry, sl);
  if (!profit) return std::nullopt;
  // Only the size is kept: -250 and 250 both give 250.
  return std::fabs(*profit);
}

std::optional<double> MT5Client::margin_for(const std::string& symbol, std::string_view side,
                                            double volume, double price) {
  TerminalGuard lock(terminal_lock());
  return require_backend()->order_calc_margin(order_type_of(side), symbol, volume, price);
}

std::optional<double> MT5Client::price_for_profit(const std::string& symbol, std::string_view side,
                                                  double volume, double entry, double usd) {
  TerminalGuard lock(terminal_lock());
  const SymbolSpec s = spec(symbol);
  // Must agree with order_type_of: both take exactly "buy" as a buy, so "BUY" is probed as a sell.
  const bool buy = side == "buy";
  const int type = order_type_of(side);
  const double step = s.point * 100;
  const double probe = buy ? entry + step : entry - step;
  auto probe_profit = require_backend()->order_calc_profit(type, symbol, volume, entry, probe);
  // Written as a negation so that NaN is refused along with zero and negative values.
  if (!probe_profit || !(*probe_profit > 0)) return std::nullopt;
  // Assumes profit grows linearly with distance. With a point of 0.00001 the step is 0.001; if
  // that earns 100, then 250 needs 0.0025. A negative usd puts the price on the losing side.
  const double distance = usd / *probe_profit * step;
  const double raw = buy ? entry + distance : entry - distance;
  const double factor = pow10(s.digits);
  // Rounding away from a buy's entry keeps the profit from falling short: 1.10123456 at 5 digits
  // becomes 1.10124. The 1e-9 stops float noise just above a grid price from adding a whole step;
  // the sell mirrors this.
  if (buy) return std::ceil(raw * factor - 1e-9) / factor;
  return std::floor(raw * factor + 1e-9) / factor;
}

}  // namespace brontix
