#pragma once
// Test support: the reference cases of testing/data/indicator_cases.json (made by
// testing/data/gen_indicator_cases.py with pandas; see that script for the layout).
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "broker/bar_table.h"
#include "core/value.h"

namespace brontix::testdata {

inline const Value& indicator_cases() {
  static const Value doc = [] {
    std::ifstream f(std::string(BRONTIX_SOURCE_DIR) + "/testing/data/indicator_cases.json");
    if (!f) throw std::runtime_error("indicator_cases.json not found");
    return Value::parse(f);
  }();
  return doc;
}

// A JSON list of numbers with null for NaN.
inline std::vector<double> series(const Value& v) {
  std::vector<double> out;
  out.reserve(v.size());
  for (const Value& x : v)
    out.push_back(x.is_null() ? std::numeric_limits<double>::quiet_NaN() : x.get<double>());
  return out;
}

// The stored table `name`, cut to its first `rows` rows.
inline BarTable table(const std::string& name, std::size_t rows = SIZE_MAX) {
  const Value& t = indicator_cases()["tables"][name];
  const auto o = series(t["open"]), h = series(t["high"]), l = series(t["low"]),
             c = series(t["close"]);
  BarTable b;
  for (std::size_t i = 0; i < c.size() && i < rows; ++i)
    b.push_back(server_time_from_epoch(t["time"][i].get<std::int64_t>()), o[i], h[i], l[i], c[i]);
  return b;
}

}  // namespace brontix::testdata
