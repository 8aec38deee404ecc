// Unicode text rules against CPython. The tables (upper_lower, strip_split, whitespace,
// split_sep, strip_chars, cut, fix_utf8) under testing/data/ were produced by
// testing/data/gen_py_tables.py.
#include <gtest/gtest.h>

#include <set>

#include "core/errors.h"
#include "core/py.h"
#include "core/py_test_table.h"
#include "core/py_utf8.h"

namespace brontix {
namespace {

using testing_tables::from_hex_bytes;
using testing_tables::read_table;

// Turns a table cell holding a list of texts into a vector that compares directly with what split
// returns.
std::vector<std::string> strings(const Value& list) { return list.get<std::vector<std::string>>(); }

TEST(PyText, CaseMappingMatchesCPython) {
  for (const auto& row : read_table("upper_lower.jsonl")) {
    const std::string text = row[0].get<std::string>();
    EXPECT_EQ(py::upper(text), row[1].get<std::string>()) << text;
    EXPECT_EQ(py::lower(text), row[2].get<std::string>()) << text;
  }
}

TEST(PyText, StripAndSplitUsePythonWhiteSpace) {
  for (const auto& row : read_table("strip_split.jsonl")) {
    const std::string text = row[0].get<std::string>();
    SCOPED_TRACE(row.dump());
    EXPECT_EQ(py::strip(text), row[1].get<std::string>());
    EXPECT_EQ(py::lstrip(text), row[2].get<std::string>());
    EXPECT_EQ(py::rstrip(text), row[3].get<std::string>());
    EXPECT_EQ(py::split(text), strings(row[4]));
  }
}

TEST(PyText, WhiteSpaceSetIsPythonsOverAllCodePoints) {
  const auto rows = read_table("whitespace.jsonl");
  const auto list = rows.at(0).get<std::vector<std::uint32_t>>();
  const std::set<std::uint32_t> spaces(list.begin(), list.end());
  for (char32_t c = 0; c < 0x110000; ++c) {
    // Surrogates are no characters in UTF-8: append would write them as three bytes starting with
    // ED, and decode refuses those because it caps the byte after ED at 9F.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string s;
    py::utf8::append(s, c);
    // A text of one character strips to nothing exactly when that character is white space. ASSERT
    // stops at the first mismatch, so one wrong rule does not print a failure for code point after
    // code point.
    ASSERT_EQ(py::strip(s).empty(), spaces.count(c) == 1)
        << std::hex << static_cast<std::uint32_t>(c);
  }
}

TEST(PyText, SplitWithSeparatorMatchesCPython) {
  for (const auto& row : read_table("split_sep.jsonl"))
    EXPECT_EQ(py::split(row[0].get<std::string>(), row[1].get<std::string>(), row[2].get<int>()),
              strings(row[3]))
        << row.dump();
  // An empty separator has no meaning as a split point and must throw, as in Python, rather than
  // loop or return the text whole.
  EXPECT_THROW(py::split("a", ""), ValueError);
}

TEST(PyText, StripCharsMatchesCPython) {
  for (const auto& row : read_table("strip_chars.jsonl"))
    EXPECT_EQ(py::strip(row[0].get<std::string>(), row[1].get<std::string>()),
              row[2].get<std::string>())
        << row.dump();
}

TEST(PyText, CutCountsCodePoints) {
  for (const auto& row : read_table("cut.jsonl")) {
    const std::string text = row[0].get<std::string>();
    EXPECT_EQ(py::cut(text, row[1].get<std::size_t>()), row[2].get<std::string>()) << row.dump();
    // The length is counted in code points too, so a two-byte letter such as U+00E9 adds one.
    EXPECT_EQ(py::len(text), row[3].get<std::size_t>()) << row.dump();
  }
}

TEST(PyText, FixUtf8ReplacesLikePythonDecode) {
  for (const auto& row : read_table("fix_utf8.jsonl")) {
    // The input is kept as hex because ill-formed UTF-8 cannot stand in a JSON string.
    const std::string bytes = from_hex_bytes(row[0].get<std::string>());
    SCOPED_TRACE(row.dump());
    EXPECT_EQ(py::fix_utf8(bytes), row[1].get<std::string>());
    EXPECT_EQ(py::valid_utf8(bytes), row[2].get<bool>());
  }
}

TEST(PyText, InvalidInputIsTreatedAsItsRepairedForm) {
  // The literal is in two pieces because a hex escape swallows each hex digit after it, and "b" is
  // one. FF and FE can neither start nor continue a sequence, so each becomes its own U+FFFD; a
  // cut to 2 keeps "a" and the first of them, which is three bytes long.
  EXPECT_EQ(py::cut("a\xff\xfe"
                    "b",
                    2),
            "a\xEF\xBF\xBD");
  EXPECT_EQ(py::len("a\xff\xfe"
                    "b"),
            4u);
  // C3 opens a two-byte sequence, but 28 is "(" and no continuation byte. Only C3 is replaced; the
  // bracket survives and the "x" after it is still mapped.
  EXPECT_EQ(py::upper("\xc3\x28x"), "\xEF\xBF\xBD(X");
  // U+FFFD is not white space, so stripping stops at it on both sides.
  EXPECT_EQ(py::strip(" \xff "), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace brontix
