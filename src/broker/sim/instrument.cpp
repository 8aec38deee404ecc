/*
 * Supplies the simulator's instrument records from a built-in table with the `sim` configuration
 * laid over it. instruments_from_config picks the base symbols, copies a built-in record or starts
 * a blank one, lets apply overwrite fields from the mapping, then derives the dependent fields and
 * checks the combination. That order matters, because values such as point come from the digits
 * apply leaves behind. The small readers turn one configuration value into a C++ one or throw
 * through bad, so a faulty section ends in an exception, not in a partial list.
 */
#include "broker/sim/instrument.h"

#include <cmath>
#include <set>

#include "core/errors.h"
#include "core/py.h"

namespace brontix {

namespace {

// Divides step by step: 0 digits gives 1, 2 digits give 0.01.
double pow10_neg(int digits) {
  double p = 1.0;
  for (int i = 0; i < digits; ++i) p /= 10.0;
  return p;
}

// Builds one table row. `base` must be two three-letter codes run together, since the currencies
// are cut out by position: "EURUSD" gives EUR and USD, with EUR also the margin currency.
// volume_min, volume_step and trade_mode are not parameters and keep the defaults of
// SimInstrument.
SimInstrument make(const char* base, const char* description, const char* path, int digits,
                   double contract, double vmax, int stops, int filling, double price, double vol,
                   int spread, double commission, double swap_long, double swap_short,
                   bool all_week = false) {
  SimInstrument s;
  s.base = base;
  s.name = base;
  s.description = description;
  s.path = std::string(path) + "\\" + base;
  const std::string b(base);
  s.currency_base = b.substr(0, 3);
  s.currency_profit = b.substr(3, 3);
  s.currency_margin = s.currency_base;
  s.digits = digits;
  s.point = pow10_neg(digits);
  s.tick_size = s.point;
  s.contract_size = contract;
  s.volume_max = vmax;
  s.stops_level = stops;
  s.filling_mode = filling;
  s.price = price;
  s.volatility = vol;
  s.spread = spread;
  s.commission = commission;
  s.swap_long = swap_long;
  s.swap_short = swap_short;
  s.all_week = all_week;
  return s;
}

}  // namespace

// Spreads and stops levels are in points, so their size in price depends on the digits of the row:
// 8 points of EURUSD at 5 digits are 0.00008, while 25 points of XAUUSD at 2 digits are 0.25.
std::vector<SimInstrument> default_instruments() {
  return {
      make("AUDUSD", "Australian Dollar vs US Dollar", "Forex\\Majors", 5, 100000, 100, 10, 3,
           0.6600, 0.60, 12, 3.5, -3.5, 0.5),
      make("EURGBP", "Euro vs Pound Sterling", "Forex\\Crosses", 5, 100000, 100, 10, 3, 0.8550,
           0.35, 14, 3.5, -5.0, 1.0),
      make("EURJPY", "Euro vs Japanese Yen", "Forex\\Crosses", 3, 100000, 100, 15, 3, 162.75, 0.60,
           18, 3.5, 6.0, -15.0),
      make("EURUSD", "Euro vs US Dollar", "Forex\\Majors", 5, 100000, 100, 10, 3, 1.0850, 0.45, 8,
           3.5, -7.0, 2.0),
      make("GBPJPY", "Pound Sterling vs Japanese Yen", "Forex\\Crosses", 3, 100000, 100, 20, 3,
           190.50, 0.70, 28, 3.5, 10.0, -25.0),
      make("GBPUSD", "Pound Sterling vs US Dollar", "Forex\\Majors", 5, 100000, 100, 10, 3, 1.2700,
           0.55, 12, 3.5, -4.0, 0.5),
      make("NZDUSD", "New Zealand Dollar vs US Dollar", "Forex\\Majors", 5, 100000, 100, 10, 3,
           0.6100, 0.65, 16, 3.5, -3.0, 0.2),
      make("USDCAD", "US Dollar vs Canadian Dollar", "Forex\\Majors", 5, 100000, 100, 10, 3, 1.3600,
           0.45, 16, 3.5, 1.0, -6.0),
      make("USDCHF", "US Dollar vs Swiss Franc", "Forex\\Majors", 5, 100000, 100, 10, 3, 0.8800,
           0.50, 15, 3.5, 4.0, -10.0),
      make("USDJPY", "US Dollar vs Japanese Yen", "Forex\\Majors", 3, 100000, 100, 10, 3, 150.00,
           0.60, 12, 3.5, 15.0, -30.0),
      make("XAGUSD", "Silver vs US Dollar", "Metals", 3, 5000, 50, 50, 3, 28.000, 1.80, 35, 3.5,
           -4.0, 0.5),
      make("XAUUSD", "Gold vs US Dollar", "Metals", 2, 100, 50, 50, 3, 2350.00, 1.00, 25, 3.5,
           -40.0, 20.0),
      make("BTCUSD", "Bitcoin vs US Dollar", "Crypto", 2, 1, 10, 1000, 2, 65000.00, 3.00, 1500, 0.0,
           -3500.0, -1500.0, true),
  };
}

namespace {

// Marked noreturn because the readers below run on after a failed check as if the value were good;
// it must keep throwing.
[[noreturn]] void bad(const std::string& key, const std::string& what) {
  throw ValueError("sim: " + key + " " + what);
}

// Infinity and NaN are refused here, which the range checks of the callers rely on: NaN compares
// false with everything, so `x <= 0` in positive would let it through.
double number(const Value& v, const std::string& key) {
  if (!v.is_number() || v.is_boolean()) bad(key, "mora biti broj");
  const double x = v.get<double>();
  if (!std::isfinite(x)) bad(key, "mora biti konačan broj");
  return x;
}

double positive(const Value& v, const std::string& key) {
  const double x = number(v, key);
  if (x <= 0) bad(key, "mora biti veći od nule");
  return x;
}

// Bounds are inclusive. The value is compared as 64-bit and narrowed afterwards, so a large number
// is reported as out of range instead of wrapping into it.
int integer(const Value& v, const std::string& key, int lo, int hi) {
  if (!v.is_number_integer()) bad(key, "mora biti ceo broj");
  const auto x = v.get<std::int64_t>();
  if (x < lo || x > hi)
    bad(key, "mora biti između " + std::to_string(lo) + " i " + std::to_string(hi));
  return static_cast<int>(x);
}

std::string text(const Value& v, const std::string& key) {
  if (!v.is_string() || v.get<std::string>().empty()) bad(key, "mora biti neprazan tekst");
  return v.get<std::string>();
}

// Applies the fields of `m` to `s`; `where` names the mapping in error messages.
void apply(SimInstrument& s, const Value& m, const std::string& where) {
  if (!m.is_object()) bad(where, "mora biti mapa");
  for (const auto& [key, v] : m.items()) {
    // A null leaves the field as it was before the call, so a key can be present without replacing
    // anything.
    if (v.is_null()) continue;
    // The full path goes into the message, for example "instruments.EURUSD.digits".
    const std::string k = where + "." + key;
    if (key == "name") {
      s.name = text(v, k);
    } else if (key == "description") {
      s.description = text(v, k);
    } else if (key == "currency_base") {
      s.currency_base = text(v, k);
    } else if (key == "currency_profit") {
      s.currency_profit = text(v, k);
    } else if (key == "currency_margin") {
      s.currency_margin = text(v, k);
    } else if (key == "digits") {
      s.digits = integer(v, k, 0, 8);
    } else if (key == "tick_size") {
      s.tick_size = positive(v, k);
    } else if (key == "contract_size") {
      s.contract_size = positive(v, k);
    } else if (key == "volume_min") {
      s.volume_min = positive(v, k);
    } else if (key == "volume_max") {
      s.volume_max = positive(v, k);
    } else if (key == "volume_step") {
      s.volume_step = positive(v, k);
    } else if (key == "stops_level") {
      s.stops_level = integer(v, k, 0, 1000000);
    } else if (key == "filling_mode") {
      s.filling_mode = integer(v, k, 0, 3);
    } else if (key == "trade_mode") {
      s.trade_mode = integer(v, k, 0, 4);
    } else if (key == "price") {
      s.price = positive(v, k);
    } else if (key == "volatility") {
      s.volatility = positive(v, k);
    } else if (key == "spread") {
      s.spread = integer(v, k, 0, 1000000);
    } else if (key == "commission") {
      s.commission = number(v, k);
      // Zero is allowed, as for BTCUSD in the table, which is why this does not go through
      // positive.
      if (s.commission < 0) bad(k, "ne sme biti negativan");
    } else if (key == "swap_long") {
      // Swaps are signed, negative meaning charged, so being finite is the one condition.
      s.swap_long = number(v, k);
    } else if (key == "swap_short") {
      s.swap_short = number(v, k);
    } else if (key == "all_week") {
      if (!v.is_boolean()) bad(k, "mora biti da/ne");
      s.all_week = v.get<bool>();
    } else {
      // An unknown key with a value is an error, so a misspelt field name does not silently leave
      // the default in force.
      bad(k, "nije poznat ključ");
    }
  }
}

}  // namespace

std::vector<SimInstrument> instruments_from_config(const Value& sim) {
  // Static, so that the references bound to it below stay valid; it stands in for a null section
  // and for missing or null `instruments`.
  static const Value kEmpty = Value::object();
  const Value& cfg = sim.is_null() ? kEmpty : sim;
  if (!cfg.is_object()) bad("", "sekcija mora biti mapa");
  const std::vector<SimInstrument> builtin = default_instruments();
  const Value& over =
      cfg.contains("instruments") && !cfg["instruments"].is_null() ? cfg["instruments"] : kEmpty;
  if (!over.is_object()) bad("instruments", "mora biti mapa");

  // The order of this list becomes the order of the result. An explicit empty `symbols` list is
  // accepted and yields no instruments.
  std::vector<std::string> bases;
  if (cfg.contains("symbols") && !cfg["symbols"].is_null()) {
    if (!cfg["symbols"].is_array()) bad("symbols", "mora biti lista");
    for (const auto& v : cfg["symbols"]) bases.push_back(text(v, "symbols"));
  } else {
    // Without `symbols`, the built-in records come first and then those keys of `instruments` that
    // are not built in, so overriding EURUSD does not list it twice.
    for (const auto& s : builtin) bases.push_back(s.base);
    for (const auto& [key, v] : over.items()) {
      bool known = false;
      for (const auto& s : builtin) known = known || s.base == key;
      if (!known) bases.push_back(key);
    }
  }

  // Not read with text, because an empty suffix is valid.
  std::string suffix;
  if (cfg.contains("suffix") && !cfg["suffix"].is_null()) {
    if (!cfg["suffix"].is_string()) bad("suffix", "mora biti tekst");
    suffix = cfg["suffix"].get<std::string>();
  }

  std::vector<SimInstrument> out;
  std::set<std::string> seen_base, seen_name;
  for (const auto& base : bases) {
    if (!seen_base.insert(base).second) bad("symbols", "navodi " + base + " dvaput");
    SimInstrument s;
    bool found = false;
    for (const auto& b : builtin) {
      if (b.base == base) {
        s = b;
        found = true;
      }
    }
    const std::string where = "instruments." + base;
    if (!found) {
      if (!over.contains(base)) bad("symbols", "navodi nepoznat instrument " + base);
      const Value& m = over[base];
      // These three have no usable fallback: a blank record would start with price 1.0 and empty
      // currencies.
      for (const char* need : {"price", "currency_base", "currency_profit"}) {
        if (!m.is_object() || !m.contains(need)) bad(where, std::string("nema ključ ") + need);
      }
      s.base = base;
      s.description = base;
      s.path = "Other\\" + base;
    }
    // Set before apply, so a configured `name` replaces the whole broker name, suffix included.
    // With suffix ".m", EURUSD becomes "EURUSD.m", but a configured name "EUR" stays "EUR".
    s.name = base + suffix;
    if (over.contains(base)) apply(s, over[base], where);
    // `!found` implies that `over` holds the base, as checked above, so indexing it is valid here.
    // A built-in record keeps its own margin currency even when currency_base is overridden.
    if (!found && !over[base].contains("currency_margin")) s.currency_margin = s.currency_base;
    // Must follow apply, which may have changed digits. EURUSD with digits 4 and no tick_size gets
    // 0.0001 for both point and tick_size.
    s.point = pow10_neg(s.digits);
    if (!over.contains(base) || !over[base].contains("tick_size")) s.tick_size = s.point;
    // Checked on the merged record, since configuring one bound alone can cross the default of the
    // other.
    if (s.volume_min > s.volume_max) bad(where, "volume_min je veći od volume_max");
    // Prices travel as 32-bit counts of points, so the centre price must leave headroom below
    // about 2.147e9. BTCUSD at 65000 makes 6.5e6 points with 2 digits; with 5 digits it would make
    // 6.5e9 and is refused.
    if (s.price * std::pow(10.0, s.digits) > 1.5e9) bad(where, "cena je prevelika za digits");
    // Distinct bases can still meet in one broker name through `name`, and Markets looks
    // instruments up by that name.
    if (!seen_name.insert(s.name).second) bad(where, "ime " + s.name + " se ponavlja");
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace brontix
