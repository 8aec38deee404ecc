// json.dumps/json.loads against CPython. The table json_dumps under testing/data/ was produced by
// testing/data/gen_py_tables.py (documents with Serbian letters, emoji, control characters and
// floats, under several indent / ensure_ascii / separators settings).
#include "core/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/errors.h"
#include "core/py_test_table.h"

namespace brontix {
namespace {

using testing_tables::read_table;

TEST(PyDumps, MatchesCPythonLayout) {
  for (const auto& row : read_table("json_dumps.jsonl")) {
    const Value doc = Value::parse(row[0].get<std::string>());
    const Value& o = row[1];
    py::DumpOptions opt;
    if (o.contains("indent")) opt.indent = o["indent"].get<int>();
    if (o.contains("ensure_ascii")) opt.ensure_ascii = o["ensure_ascii"].get<bool>();
    if (o.contains("separators"))
      opt.separators =
          std::pair{o["separators"][0].get<std::string>(), o["separators"][1].get<std::string>()};
    EXPECT_EQ(py::dumps(doc, opt), row[2].get<std::string>()) << row[0] << " " << o;
  }
}

TEST(PyDumps, WritesNonFiniteFloatsAsNull) {
  const Value doc = {{"a", std::numeric_limits<double>::quiet_NaN()},
                     {"b", Value::array({std::numeric_limits<double>::infinity(), 1.0})}};
  EXPECT_EQ(py::dumps(doc), R"({"a": null, "b": [null, 1.0]})");
}

TEST(PyDumps, RepairsInvalidUtf8) { EXPECT_EQ(py::dumps(Value("a\xff")), R"("a\ufffd")"); }

TEST(PyLoads, ReadsDocumentsKeepingOrderAndNumberKinds) {
  const Value v = py::loads(R"( {"z": 1, "a": 1.0, "s": "\u0161", "n": null} )");
  ASSERT_TRUE(v.is_object());
  EXPECT_EQ(v.begin().key(), "z");
  EXPECT_TRUE(v["z"].is_number_integer());
  EXPECT_TRUE(v["a"].is_number_float());
  EXPECT_EQ(v["s"], "š");
  EXPECT_EQ(py::dumps(v), R"({"z": 1, "a": 1.0, "s": "\u0161", "n": null})");
}

TEST(PyLoads, ReadsPythonsNonFiniteWords) {
  const Value v = py::loads(R"([NaN, Infinity, -Infinity, "NaN", {"k": "Infinity"}])");
  EXPECT_TRUE(std::isnan(v[0].get<double>()));
  EXPECT_EQ(v[1].get<double>(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(v[2].get<double>(), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(v[3], "NaN");
  EXPECT_EQ(v[4]["k"], "Infinity");
}

TEST(PyLoads, RefusesMalformedText) {
  for (const char* bad : {"", "{", "[1,]", "{'a': 1}", "nan", "[1] x", "\"\x01\"", "Infinity x"})
    EXPECT_THROW(py::loads(bad), ValueError) << bad;
}

}  // namespace
}  // namespace brontix
