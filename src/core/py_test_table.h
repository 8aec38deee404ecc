#pragma once
// Test support: the expected-value tables under testing/data/, written by CPython through
// testing/data/gen_py_tables.py. One JSON array per line.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/value.h"

namespace brontix::testing_tables {

inline std::vector<Value> read_table(const std::string& name) {
  std::ifstream in(std::string(BRONTIX_SOURCE_DIR) + "/testing/data/" + name);
  EXPECT_TRUE(in.good()) << "missing table " << name << "; run testing/data/gen_py_tables.py";
  std::vector<Value> rows;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) rows.push_back(Value::parse(line));
  EXPECT_FALSE(rows.empty()) << name;
  return rows;
}

// float.hex() text to the double it names.
inline double from_hex(const Value& v) {
  return std::strtod(v.get<std::string>().c_str(), nullptr);
}

// Same bits, or both NaN.
inline bool same_double(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

inline std::string from_hex_bytes(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// The message CPython gave for a row answered with {"error": type, "message": text}.
inline std::string error_message(const Value& result) {
  return result.at("message").get<std::string>();
}

}  // namespace brontix::testing_tables
