#pragma once
// Reading the risk section and a desk entry for the risk rules: values as configured (so a
// message can print 10 or 10.0 as stored), desk keys before risk keys, numbers checked.
#include <string>
#include <string_view>

#include "config/keys.h"
#include "core/errors.h"
#include "core/py.h"
#include "core/value.h"

namespace brontix::risk_keys {

// The value of `key` in the mapping `m` unless it is missing or null; nullptr otherwise (also
// when `m` is not a mapping).
inline const Value* get(const Value& m, std::string_view key) {
  const Value* v = path(m, {key});
  return v && !v->is_null() ? v : nullptr;
}

// The risk section's `key` by direct lookup; KeyError naming the key when it is missing.
inline const Value& required(const Value& rc, std::string_view key) { return require(rc, key); }

// The desk's `desk_key` when set, else the risk section's `risk_key`. The risk key is looked up
// first in every case, so it must be present even when the desk sets its own value.
inline const Value& desk_then_risk(const Value& dc, std::string_view desk_key, const Value& rc,
                                   std::string_view risk_key) {
  const Value& fallback = required(rc, risk_key);
  const Value* own = get(dc, desk_key);
  return own ? *own : fallback;
}

// The desk's `desk_key` when set, else the risk section's `risk_key`, which is looked up (and
// must be present) only when the desk has no value of its own.
inline const Value& desk_else_risk(const Value& dc, std::string_view desk_key, const Value& rc,
                                   std::string_view risk_key) {
  const Value* own = get(dc, desk_key);
  return own ? *own : required(rc, risk_key);
}

// The number of a configured value (an integer, a float or a flag); TypeError naming the key
// for anything else. The value itself is never quoted.
inline double number(const Value& v, std::string_view key) {
  if (v.is_number_float()) return v.get<double>();
  if (v.is_number_unsigned()) return static_cast<double>(v.get<std::uint64_t>());
  if (v.is_number_integer()) return static_cast<double>(v.get<std::int64_t>());
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  throw TypeError("configuration key " + std::string(key) + " is not a number");
}

// float() of a configured value: numbers and flags as they are, texts by Python's float() rules.
// The error names the key and never quotes the value.
inline double to_float(const Value& v, std::string_view key) {
  if (v.is_string()) {
    if (auto x = py::try_float(v.get_ref<const std::string&>())) return *x;
    throw ValueError("configuration key " + std::string(key) + " is not a number");
  }
  return number(v, key);
}

// The number at `key` of `m`, or `def` when it is missing or null.
inline double number_or(const Value& m, std::string_view key, double def) {
  const Value* v = get(m, key);
  return v ? number(*v, key) : def;
}

// A configured value printed as the configuration stores it: 10, 10.0, 2.5.
inline std::string as_configured(const Value& v) { return py::str(v); }

}  // namespace brontix::risk_keys
