/*
 * Each reader goes through find, so a missing mapping or key yields the caller's default, while a
 * value that is present must convert or the reader throws. A key holding null counts as present:
 * num, whole and text throw TypeError for it, and on reads it as off. Nothing here keeps state.
 */
#include "strategies/params.h"

#include <cmath>
#include <limits>

#include "core/errors.h"
#include "core/py.h"

namespace brontix::strategy_params {

// The returned pointer refers into `p`, so it is usable only while that mapping lives unchanged.
const Value* find(const Value& p, std::string_view key) {
  if (p.is_null()) return nullptr;
  if (!p.is_object()) throw TypeError("strategy parameters must be a mapping");
  const auto it = p.find(key);
  return it == p.end() ? nullptr : &*it;
}

double num(const Value& p, std::string_view key, double def) {
  const Value* v = find(p, key);
  if (!v) return def;
  if (v->is_boolean()) return v->get<bool>() ? 1.0 : 0.0;
  if (v->is_number_integer()) {
    // An unsigned value also passes is_number_integer; reading it as signed would turn 2^63
    // negative.
    if (v->is_number_unsigned()) return static_cast<double>(v->get<std::uint64_t>());
    return static_cast<double>(v->get<std::int64_t>());
  }
  if (v->is_number_float()) return v->get<double>();
  throw TypeError("strategy parameter " + std::string(key) + " must be a number");
}

int whole(const Value& p, std::string_view key, int def) {
  const Value* v = find(p, key);
  if (!v) return def;
  if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
  double x;
  // Unsigned goes first because is_number_integer would accept it too.
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
      throw ValueError("strategy parameter " + std::string(key) + " is out of range");
    return static_cast<int>(u);
  } else if (v->is_number_integer()) {
    x = static_cast<double>(v->get<std::int64_t>());
  } else if (v->is_number_float()) {
    x = v->get<double>();
    // Written as a negation so NaN fails here; 14.0 passes and 14.5 throws. Infinity equals its
    // own floor and is caught by the range check below.
    if (!(std::floor(x) == x))
      throw ValueError("strategy parameter " + std::string(key) + " must be a whole number");
  } else {
    throw TypeError("strategy parameter " + std::string(key) + " must be a whole number");
  }
  // Must precede the cast, since converting an out-of-range double to int is undefined. A double
  // holds both int limits exactly.
  if (!(x >= std::numeric_limits<int>::min() && x <= std::numeric_limits<int>::max()))
    throw ValueError("strategy parameter " + std::string(key) + " is out of range");
  return static_cast<int>(x);
}

// Zero means off: with `adx_min` 0, pullback skips its ADX filter instead of comparing against 0.
bool on(const Value& p, std::string_view key) {
  const Value* v = find(p, key);
  return v && py::truthy(*v);
}

std::string text(const Value& p, std::string_view key, std::string_view def) {
  const Value* v = find(p, key);
  if (!v) return std::string(def);
  if (!v->is_string())
    throw TypeError("strategy parameter " + std::string(key) + " must be a timeframe name");
  return v->get<std::string>();
}

Value with_tf(const Value& p, std::string_view tf) {
  Value q = p.is_null() ? Value::object() : p;
  if (!q.is_object()) throw TypeError("strategy parameters must be a mapping");
  q["tf"] = std::string(tf);
  return q;
}

}  // namespace brontix::strategy_params
