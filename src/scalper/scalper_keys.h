#pragma once
// Reading the scalper's configuration sections: required keys raise KeyError naming the key,
// values of the wrong type TypeError naming the key; optional keys take their default when
// missing or null. Values are never quoted in an error.
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/py.h"
#include "core/value.h"
#include "core/value_read.h"
#include "risk/risk_keys.h"

namespace brontix::scalper_keys {

// The number of a required key.
inline double num(const Value& m, std::string_view key) {
  return risk_keys::number(need(m, key), key);
}

// The number of an optional key, `def` when missing or null.
inline double num_or(const Value& m, std::string_view key, double def) {
  return risk_keys::number_or(m, key, def);
}

// A required list of base symbols, each item as text (str() of a non-text).
inline std::vector<std::string> symbols(const Value& m, std::string_view key) {
  const Value& v = need(m, key);
  if (!v.is_array()) throw TypeError("configuration key " + std::string(key) + " is not a list");
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const Value& item : v)
    out.push_back(item.is_string() ? item.get<std::string>() : py::str(item));
  return out;
}

// An optional text key: its text, or "" when missing, null or not a text.
inline std::string text_or_empty(const Value& m, std::string_view key) {
  const Value* v = risk_keys::get(m, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

}  // namespace brontix::scalper_keys
