// round(), float() and int() against CPython. The tables py_round, py_float_parse and
// py_int_parse under testing/data/ were produced by testing/data/gen_py_tables.py.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/py.h"
#include "core/py_test_table.h"

namespace brontix {
namespace {

using testing_tables::error_message;
using testing_tables::from_hex;
using testing_tables::read_table;
using testing_tables::same_double;

// Each row holds the hex text of x, then n or null, then an object with either "ok" or the error
// that is expected.
TEST(PyRound, MatchesCPython) {
  for (const auto& row : read_table("py_round.jsonl")) {
    const double x = from_hex(row[0]);
    const Value& want = row[2];
    SCOPED_TRACE(row.dump());
    // A null n selects the one-argument round(), which answers an int64. Its failing rows check
    // the exception type alone, while the rows with an n also compare the message.
    if (row[1].is_null()) {
      if (want.contains("ok")) {
        EXPECT_EQ(py::round(x), want["ok"].get<std::int64_t>());
      } else {
        EXPECT_THROW(py::round(x), ValueError);
      }
      continue;
    }
    const int n = row[1].get<int>();
    if (want.contains("ok")) {
      const double got = py::round(x, n);
      // The comparison is by bits, so a row that expects -0.0 fails on 0.0. Plain == would let
      // that pass.
      EXPECT_TRUE(same_double(got, from_hex(want["ok"]))) << py::repr(got);
    } else {
      try {
        py::round(x, n);
        ADD_FAILURE() << "no error";
      } catch (const ValueError& e) {
        EXPECT_EQ(e.what(), error_message(want));
      }
    }
  }
}

TEST(PyFloat, ParsesTextsLikeCPython) {
  for (const auto& row : read_table("py_float_parse.jsonl")) {
    const std::string text = row[0].get<std::string>();
    const Value& want = row[1];
    SCOPED_TRACE(row.dump());
    if (want.contains("ok")) {
      EXPECT_TRUE(same_double(py::to_float(text), from_hex(want["ok"])));
      // try_float() and to_float() share one parser, so a text accepted by one must be accepted by
      // the other; the failing rows below check the same for refusals.
      EXPECT_TRUE(py::try_float(text).has_value());
    } else {
      EXPECT_FALSE(py::try_float(text).has_value());
      try {
        py::to_float(text);
        ADD_FAILURE() << "no error";
      } catch (const ValueError& e) {
        EXPECT_EQ(e.what(), error_message(want));
      }
    }
  }
}

TEST(PyInt, ParsesTextsLikeCPython) {
  for (const auto& row : read_table("py_int_parse.jsonl")) {
    const std::string text = row[0].get<std::string>();
    const Value& want = row[1];
    SCOPED_TRACE(row.dump());
    if (want.contains("ok")) {
      EXPECT_EQ(py::to_int(text), want["ok"].get<std::int64_t>());
    } else {
      try {
        py::to_int(text);
        ADD_FAILURE() << "no error";
      } catch (const ValueError& e) {
        EXPECT_EQ(e.what(), error_message(want));
      }
    }
  }
}

TEST(PyInt, RefusesWhatInt64CannotHold) {
  // 2^63 is one more than int64 can hold, while -2^63 just fits. The second check passes because
  // parse_int() puts the sign before the digits ahead of the conversion; negating a parsed 2^63
  // would overflow first.
  EXPECT_THROW(py::to_int("9223372036854775808"), ValueError);
  EXPECT_EQ(py::to_int("-9223372036854775808"), INT64_MIN);
}

TEST(PyNumbers, ConvertDynamicValuesLikePython) {
  EXPECT_EQ(py::to_float(Value(true)), 1.0);
  EXPECT_EQ(py::to_float(Value(7)), 7.0);
  EXPECT_EQ(py::to_float(Value(" 2.5 ")), 2.5);
  // Floats are cut toward zero, not floored: -2.9 gives -2 and not -3.
  EXPECT_EQ(py::to_int(Value(2.9)), 2);
  EXPECT_EQ(py::to_int(Value(-2.9)), -2);
  EXPECT_EQ(py::to_int(Value("12")), 12);
  EXPECT_EQ(py::to_int(Value(false)), 0);
  try {
    // A text must be a whole number even though the float 2.9 is accepted above; to_int() does not
    // go through the float parser.
    py::to_int(Value("2.5"));
    ADD_FAILURE();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "invalid literal for int() with base 10: '2.5'");
  }
  try {
    py::to_float(Value());
    ADD_FAILURE();
  } catch (const TypeError& e) {
    EXPECT_STREQ(e.what(), "float() argument must be a string or a real number, not 'NoneType'");
  }
  try {
    py::to_int(Value::array());
    ADD_FAILURE();
  } catch (const TypeError& e) {
    EXPECT_STREQ(e.what(),
                 "int() argument must be a string, a bytes-like object or a real number, not "
                 "'list'");
  }
  EXPECT_THROW(py::to_int(Value(std::numeric_limits<double>::quiet_NaN())), ValueError);
  // 1e19 lies above 2^63 (about 9.22e18), so float_to_int() has to refuse it before the cast,
  // which would be undefined for such a value.
  EXPECT_THROW(py::to_int(Value(1e19)), ValueError);
}

}  // namespace
}  // namespace brontix
