// json.dumps/json.loads against CPython. The table json_dumps under testing/data/ was produced by
// testing/data/gen_py_tables.py (documents with Serbian letters, emoji, control characters and
// floats, under several indent / ensure_ascii / separators settings).
#include "core/json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/errors.h"
#include "core/py_test_table.h"

namespace brontix {
namespace {

using testing_tables::read_table;

// Each row holds a document, its options and the expected text. `Value::parse` reads the document,
// so a fault in `py::loads` cannot show up here. Options that a row leaves out keep the defaults
// of `DumpOptions`.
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

// The finite 1.0 beside the infinity shows that only the non-finite item turns into null.
TEST(PyDumps, WritesNonFiniteFloatsAsNull) {
  const Value doc = {{"a", std::numeric_limits<double>::quiet_NaN()},
                     {"b", Value::array({std::numeric_limits<double>::infinity(), 1.0})}};
  EXPECT_EQ(py::dumps(doc), R"({"a": null, "b": [null, 1.0]})");
}

// The byte 0xFF cannot occur in UTF-8. It is replaced by U+FFFD, which the default ensure_ascii
// then writes as an escape.
TEST(PyDumps, RepairsInvalidUtf8) { EXPECT_EQ(py::dumps(Value("a\xff")), R"("a\ufffd")"); }

TEST(PyLoads, ReadsDocumentsKeepingOrderAndNumberKinds) {
  const Value v = py::loads(R"( {"z": 1, "a": 1.0, "s": "\u0161", "n": null} )");
  ASSERT_TRUE(v.is_object());
  // `z` comes first in the text but would come last if the keys were sorted, so this proves that
  // insertion order is kept.
  EXPECT_EQ(v.begin().key(), "z");
  EXPECT_TRUE(v["z"].is_number_integer());
  EXPECT_TRUE(v["a"].is_number_float());
  EXPECT_EQ(v["s"], "š");
  // Writing the value again restores the text without its outer blanks: 1 and 1.0 stay distinct,
  // and the decoded letter is escaped once more.
  EXPECT_EQ(py::dumps(v), R"({"z": 1, "a": 1.0, "s": "\u0161", "n": null})");
}

// The quoted forms must stay strings; only the bare words become floats.
TEST(PyLoads, ReadsPythonsNonFiniteWords) {
  const Value v = py::loads(R"([NaN, Infinity, -Infinity, "NaN", {"k": "Infinity"}])");
  EXPECT_TRUE(std::isnan(v[0].get<double>()));
  EXPECT_EQ(v[1].get<double>(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(v[2].get<double>(), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(v[3], "NaN");
  EXPECT_EQ(v[4]["k"], "Infinity");
}

TEST(PyLoads, RefusesMalformedText) {
  // `nan` fails because the words are case-sensitive. `[1] x` and `Infinity x` hold a complete
  // value first and fail on what is left over.
  for (const char* bad : {"", "{", "[1,]", "{'a': 1}", "nan", "[1] x", "\"\x01\"", "Infinity x"})
    EXPECT_THROW(py::loads(bad), ValueError) << bad;
}

// Error texts name the kind of fault and its place exactly as CPython 3.11's json.loads does
// (the expected texts were printed by it), and never quote the text itself.
TEST(PyLoads, ErrorTextsNameThePlaceNeverTheText) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "Expecting value: line 1 column 1 (char 0)"},
      {"[1,]", "Expecting value: line 1 column 4 (char 3)"},
      {R"({"a":1,})",
       "Expecting property name enclosed in double quotes: line 1 column 8 (char 7)"},
      {R"({"a" 1})", "Expecting ':' delimiter: line 1 column 6 (char 5)"},
      {"[1 2]", "Expecting ',' delimiter: line 1 column 4 (char 3)"},
      {R"("abc)", "Unterminated string starting at: line 1 column 1 (char 0)"},
      {"\"a\x01\"", "Invalid control character at: line 1 column 3 (char 2)"},
      {R"("\q")", "Invalid \\escape: line 1 column 2 (char 1)"},
      {R"("\u12")", "Invalid \\uXXXX escape: line 1 column 3 (char 2)"},
      {"[1] x", "Extra data: line 1 column 5 (char 4)"},
      {"{1:2}", "Expecting property name enclosed in double quotes: line 1 column 2 (char 1)"},
      {"-", "Expecting value: line 1 column 1 (char 0)"},
      {"01", "Extra data: line 1 column 2 (char 1)"},
      {"{\n \"token\": \"123456789:AAHsecret\n}",
       "Invalid control character at: line 2 column 31 (char 32)"},
      {"[\n  1,\n  \"š\" x]", "Expecting ',' delimiter: line 3 column 7 (char 13)"},
  };
  for (const auto& [text, message] : cases) {
    try {
      py::loads(text);
      // Records a failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << text;
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), message) << text;
    }
  }
  try {
    // The string is never closed, so the error concerns the very token that must not appear in the
    // message; `AAH` is the part searched for.
    py::loads(R"({"token": "123456789:AAHsecretToken)");
  } catch (const ValueError& e) {
    EXPECT_EQ(std::string(e.what()).find("AAH"), std::string::npos) << e.what();
  }
}

TEST(PyLoads, RefusesNestingBeyondTheLimit) {
  // Builds text with exactly `depth` open containers. A mapping needs a key at each level and a
  // value at the innermost: depth 2 gives `{"k":{"k":1}}`.
  auto nested = [](int depth, char open, char close) {
    std::string text(static_cast<std::size_t>(depth), open);
    if (open == '{') {
      text.clear();
      for (int i = 0; i < depth; ++i) text += "{\"k\":";
      text += "1";
    }
    return text + std::string(static_cast<std::size_t>(depth), close);
  };
  // The limit itself is allowed; `enter` refuses only a depth greater than it.
  EXPECT_NO_THROW(py::loads(nested(kMaxNesting, '[', ']')));
  EXPECT_NO_THROW(py::loads(nested(kMaxNesting, '{', '}')));
  // The depth of 100000 shows that reading stops at the limit instead of recursing through the
  // whole text first.
  for (int depth : {kMaxNesting + 1, 100000}) {
    for (auto [open, close] : {std::pair{'[', ']'}, std::pair{'{', '}'}}) {
      try {
        py::loads(nested(depth, open, close));
        ADD_FAILURE() << depth;
      } catch (const ValueError& e) {
        // Only the start is compared, because the column depends on the shape: a list takes one
        // character per level and a mapping five.
        EXPECT_THAT(e.what(), testing::StartsWith("Document nested too deeply: line 1"));
      }
    }
  }
}

// Texts that look like any internal form of the non-finite words stay texts.
TEST(PyLoads, NonFiniteWordsNeverCollideWithTexts) {
  const Value v = py::loads(R"(["\u0000brontix:hello", NaN, "\u0000brontix:Infinity"])");
  // The length is given because a string built from a plain literal would end at its first zero
  // byte. 14 is that byte plus the 13 characters after it.
  EXPECT_EQ(v[0], std::string("\0brontix:hello", 14));
  EXPECT_TRUE(std::isnan(v[1].get<double>()));
  EXPECT_EQ(v[2], std::string("\0brontix:Infinity", 17));
}

TEST(PyLoads, ReadsNumbersAndEscapesAsPythonDoes) {
  // `-0` is an integer and loses its sign, while `-0.0` is a float and keeps it.
  // 18446744073709551615 is the largest unsigned 64-bit value; the longer integer becomes a float.
  const Value v = py::loads(
      R"([-0, -0.0, 18446744073709551615, 1e400, -1e400, 1e-400, 123456789012345678901234, )"
      R"("\ud83d\ude00", "\ud800x", "a\/b"])");
  EXPECT_TRUE(v[0].is_number_integer());
  EXPECT_TRUE(std::signbit(v[1].get<double>()));
  EXPECT_EQ(v[2].get<std::uint64_t>(), 18446744073709551615u);
  EXPECT_EQ(v[3].get<double>(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(v[4].get<double>(), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(v[5].get<double>(), 0.0);
  EXPECT_EQ(v[6].get<double>(), 123456789012345678901234.0);
  EXPECT_EQ(v[7], "😀");
  EXPECT_EQ(v[8], "\xEF\xBF\xBDx");  // an unpaired surrogate becomes U+FFFD
  EXPECT_EQ(v[9], "a/b");
  EXPECT_EQ(py::loads(R"({"a": 1, "b": 2, "a": 3})").dump(), R"({"a":3,"b":2})");
  // Forty different keys take the reader past the point where it switches from scanning to its key
  // index. `k5` was stored before the switch and `k39` after it, so repeating both covers either
  // path.
  std::string many = "{";
  for (int i = 0; i < 40; ++i)
    many += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
  const Value big = py::loads(many + "\"k5\": \"last\", \"k39\": null}");
  ASSERT_EQ(big.size(), 40u);
  // The repeated key kept its sixth place although its new value came at the end.
  EXPECT_EQ(std::next(big.begin(), 5).key(), "k5");
  EXPECT_EQ(big["k5"], "last");
  EXPECT_TRUE(big["k39"].is_null());
  EXPECT_EQ(std::prev(big.end()).key(), "k39");
}

}  // namespace
}  // namespace brontix
