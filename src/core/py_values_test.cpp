// str()/repr()/truth of values. Expected texts come from CPython through
// testing/data/gen_py_tables.py (tables py_repr_float, py_repr_text, py_str_values).
#include <gtest/gtest.h>

#include <limits>

#include "core/py.h"
#include "core/py_test_table.h"

namespace brontix {
namespace {

using testing_tables::from_hex;
using testing_tables::read_table;

TEST(PyRepr, FloatsMatchCPython) {
  for (const auto& row : read_table("py_repr_float.jsonl"))
    EXPECT_EQ(py::repr(from_hex(row[0])), row[1].get<std::string>()) << row[0];
}

TEST(PyRepr, TextsMatchCPython) {
  for (const auto& row : read_table("py_repr_text.jsonl"))
    EXPECT_EQ(py::repr(row[0].get<std::string>()), row[1].get<std::string>()) << row[0];
}

TEST(PyStr, ValuesMatchCPython) {
  for (const auto& row : read_table("py_str_values.jsonl")) {
    // The value is kept in the table as JSON text, so its number types and key order come from
    // parsing it here.
    const Value v = Value::parse(row[0].get<std::string>());
    EXPECT_EQ(py::str(v), row[1].get<std::string>()) << row[0];
    // The two columns differ for a bare text, which only repr puts in quotes.
    EXPECT_EQ(py::repr(v), row[2].get<std::string>()) << row[0];
  }
}

TEST(PyStr, KeepsIntAndFloatApartAndInsertionOrder) {
  Value v = Value::object();
  // The keys are deliberately out of alphabetical order; a mapping that sorted them would print
  // "a" first.
  v["z"] = 10;
  v["a"] = 10.0;
  // JSON has no NaN and dump() would write null, so this value is built in code.
  v["m"] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(py::str(v), "{'z': 10, 'a': 10.0, 'm': nan}");
}

TEST(PyTruthy, FollowsPythonRules) {
  // Zero appears as signed, unsigned and floating point because truthy handles each in its own
  // branch, and -0.0 checks that the sign plays no part.
  const Value falsy[] = {Value(),         false,           0, 0.0, -0.0, "", Value::array(),
                         Value::object(), std::uint64_t{0}};
  for (const auto& v : falsy) EXPECT_FALSE(py::truthy(v)) << v.dump();
  // "0" and " " are true because they are not empty, whatever they spell. Likewise the list
  // holding null and the mapping holding 0 are true although their contents are false.
  const Value truthy[] = {true,
                          1,
                          -1,
                          0.1,
                          std::numeric_limits<double>::quiet_NaN(),
                          " ",
                          "0",
                          Value::array({Value()}),
                          Value::object({{"a", 0}})};
  for (const auto& v : truthy) EXPECT_TRUE(py::truthy(v)) << v.dump();
}

}  // namespace
}  // namespace brontix
