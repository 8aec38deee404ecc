#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "core/config_load.h"
#include "core/errors.h"
#include "core/json.h"

namespace brontix {
namespace {

// The expected value with {"$float": "inf" | "-inf" | "nan"} turned back into floats.
Value decode(const Value& v) {
  if (v.is_object() && v.size() == 1 && v.contains("$float")) {
    const std::string s = v["$float"].get<std::string>();
    if (s == "nan") return std::nan("");
    return s == "inf" ? HUGE_VAL : -HUGE_VAL;
  }
  if (v.is_array()) {
    Value out = Value::array();
    for (const auto& x : v) out.push_back(decode(x));
    return out;
  }
  if (v.is_object()) {
    Value out = Value::object();
    for (const auto& [k, x] : v.items()) out[k] = decode(x);
    return out;
  }
  return v;
}

// Equality that also demands the same kinds (int vs float, -0.0 vs 0.0), NaN equal to NaN, and
// the same key order.
bool same(const Value& a, const Value& b) {
  if (a.is_number_integer() && b.is_number_integer()) {
    if (a.is_number_unsigned() || b.is_number_unsigned())
      return a.get<std::uint64_t>() == b.get<std::uint64_t>() && a.get<std::int64_t>() >= 0 &&
             b.get<std::int64_t>() >= 0;
    return a.get<std::int64_t>() == b.get<std::int64_t>();
  }
  if (a.is_number_float() && b.is_number_float()) {
    const double x = a.get<double>(), y = b.get<double>();
    if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
    return x == y && std::signbit(x) == std::signbit(y);
  }
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    auto i = a.items().begin();
    auto j = b.items().begin();
    for (; i != a.items().end(); ++i, ++j)
      if (i.key() != j.key() || !same(i.value(), j.value())) return false;
    return true;
  }
  return a == b;
}

// The table testing/data/yaml_cases.json was written by testing/data/gen_yaml_cases.py from
// PyYAML's safe loader (timestamps kept as text); each row is a snippet and the value or the
// refusal PyYAML gives.
TEST(ParseYaml, MatchesPyYamlSafeLoad) {
  std::ifstream in(std::string(BRONTIX_SOURCE_DIR) + "/testing/data/yaml_cases.json");
  ASSERT_TRUE(in) << "missing testing/data/yaml_cases.json";
  std::stringstream text;
  text << in.rdbuf();
  const Value table = py::loads(text.str());
  ASSERT_GT(table["cases"].size(), 50u);
  for (const auto& row : table["cases"]) {
    const std::string yaml = row["yaml"].get<std::string>();
    SCOPED_TRACE("YAML: " + yaml);
    if (row.contains("error")) {
      EXPECT_ANY_THROW(parse_yaml(yaml));
      continue;
    }
    Value got;
    ASSERT_NO_THROW(got = parse_yaml(yaml));
    const Value want = decode(row["expected"]);
    EXPECT_TRUE(same(got, want)) << "got " << got.dump() << "\nwant " << want.dump();
  }
}

TEST(ParseYaml, RefusesWhatCannotBeRepresented) {
  EXPECT_THROW(parse_yaml("a: &x [1, *x]"), ValueError);           // recursive alias
  EXPECT_THROW(parse_yaml("a: &x {<<: *x}"), ValueError);          // merge into itself
  EXPECT_THROW(parse_yaml("a: 9223372036854775808"), ValueError);  // beyond 64 bits
  EXPECT_THROW(parse_yaml("a: !!binary aGk="), ValueError);
  EXPECT_THROW(parse_yaml("a: \xff"), ValueError);  // invalid UTF-8
}

// The message of the ValueError that `text` gives ("" when it parses).
std::string refusal(const std::string& text) {
  try {
    parse_yaml(text);
  } catch (const ValueError& e) {
    return e.what();
  }
  return "";
}

TEST(ParseYaml, ErrorsNameThePlaceNeverTheText) {
  const std::pair<const char*, const char*> cases[] = {
      {"a: 1\ntoken: !!int 123456789:AAHsecret\n", "line 2, column 8: invalid integer"},
      {"token: !!float AAHsecret", "line 1, column 8: invalid float"},
      {"token: !!bool AAHsecret", "line 1, column 8: invalid boolean"},
      {"token: !AAHsecret x", "line 1, column 8: could not determine a constructor for the tag"},
      {"token: \"AAH\\qsecret\"", "line 1, column 14: unknown escape character"},
      {"token: \"\\uAAHsecret\"",
       "line 1, column 15: bad character found while scanning hex number"},
      {"token: \"AAHsecret", "line 1, column 18: illegal EOF in scalar"},
  };
  for (const auto& [text, message] : cases) {
    const std::string got = refusal(text);
    EXPECT_EQ(got, message) << text;
    EXPECT_EQ(got.find("AAH"), std::string::npos) << got;
  }
}

// yaml-cpp's reader of all documents loops for ever on these; only one document is read.
TEST(ParseYaml, ReadsExactlyOneDocument) {
  for (const char* text : {",", "[1],", "- a\n- b\n,", "a: 1\n---\nb: 2\n"})
    EXPECT_THAT(refusal(text), testing::HasSubstr("expected a single document")) << text;
  EXPECT_TRUE(parse_yaml("# only a comment\n").is_null());
  EXPECT_EQ(parse_yaml("---\na: 1\n...\n"), Value::parse(R"({"a": 1})"));
}

TEST(ParseYaml, BoundsNestingAndAliasExpansion) {
  // Nested flow lists far beyond any real file.
  EXPECT_THAT(refusal(std::string(100000, '[') + std::string(100000, ']')),
              testing::HasSubstr("nested too deeply"));
  // Aliases that stack nesting the reader accepts into nesting no reader should.
  auto deep = [](const std::string& inner) {
    return std::string(300, '[') + inner + std::string(300, ']');
  };
  const std::string chain = "w: &w " + deep("1") + "\nx: &x " + deep("*w") + "\ny: &y " +
                            deep("*x") + "\nz: " + deep("*y") + "\n";
  EXPECT_THAT(refusal(chain), testing::HasSubstr("nested too deeply"));
  EXPECT_NO_THROW(
      parse_yaml("w: &w " + deep("1") + "\nx: &x " + deep("*w") + "\ny: " + deep("*x")));
  // Nine levels of nine aliases: 9^9 lists from a few hundred bytes.
  std::string laughs = "l0: &l0 [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  for (int i = 1; i <= 9; ++i) {
    const std::string prev = "*l" + std::to_string(i - 1);
    laughs += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [" + prev;
    for (int k = 1; k < 9; ++k) laughs += ", " + prev;
    laughs += "]\n";
  }
  ASSERT_LT(laughs.size(), 600u);
  EXPECT_THAT(refusal(laughs), testing::HasSubstr("values (aliases)"));
  // Few values, each a long text.
  std::string texts = "t0: &t0 " + std::string(100000, 'x') + "\n";
  for (int i = 1; i <= 3; ++i) {
    const std::string prev = "*t" + std::to_string(i - 1);
    texts += "t" + std::to_string(i) + ": &t" + std::to_string(i) + " [" + prev;
    for (int k = 1; k < 10; ++k) texts += ", " + prev;
    texts += "]\n";
  }
  EXPECT_THAT(refusal(texts), testing::HasSubstr("MiB of text (aliases)"));
}

TEST(ParseYaml, KeepsIntegerAndFloatApart) {
  const Value v = parse_yaml("port: 8787\nratio: 8787.0\nsmall: -9223372036854775808");
  EXPECT_TRUE(v["port"].is_number_integer());
  EXPECT_TRUE(v["ratio"].is_number_float());
  EXPECT_EQ(v["small"].get<std::int64_t>(), INT64_MIN);
}

}  // namespace
}  // namespace brontix
