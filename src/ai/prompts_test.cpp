/*
 * Pins the prompt texts, the answer schemas and the small helpers to exact lengths, phrases and
 * JSON, so an accidental edit of a constant shows up as a failed test. The prompts are checked as
 * a common prefix plus a role text, and then with their language slot filled. The language is
 * global state that `_sys` reads at each call, so a test sets it before the call and the fixture
 * puts it back afterwards. A deliberate change of a prompt or schema needs the matching number or
 * text changed here too.
 */
#include "ai/prompts.h"

#include <gtest/gtest.h>

#include "config/i18n.h"
#include "core/json.h"
#include "core/py.h"

namespace brontix::ai {
namespace {

// The destructor runs after each test, even one that stopped early, so a language set by one test
// can't leak into the next.
class Prompts : public ::testing::Test {
 protected:
  ~Prompts() override { set_lang("sr"); }
};

// Lengths in characters of the role texts (counted with python3 from the prompt texts).
TEST_F(Prompts, RoleConstantsAreCommonPlusRoleText) {
  EXPECT_EQ(py::len(COMMON), 519u);
  EXPECT_EQ(COMMON.back(), ' ');
  // Each number covers the role's own text without the prefix; NEWS_SYSTEM, for example, must come
  // to 519 + 586 = 1105 characters.
  const std::pair<const std::string*, std::size_t> roles[] = {
      {&NEWS_SYSTEM, 586}, {&ANALYST_SYSTEM, 933}, {&BULL_SYSTEM, 167},
      {&BEAR_SYSTEM, 168}, {&TRADER_SYSTEM, 1046}, {&REFLECT_SYSTEM, 511}};
  for (const auto& [text, n] : roles) {
    EXPECT_EQ(text->rfind(COMMON, 0), 0u);
    EXPECT_EQ(py::len(*text), 519u + n);
    // `compare` takes a byte offset, hence `COMMON.size()` and not the character count 519.
    EXPECT_EQ(text->compare(COMMON.size(), 6, "Role: "), 0);
  }
  EXPECT_NE(TRADER_SYSTEM.find("doubtful – the desk will trade half size.\n- veto: "),
            std::string::npos);
  EXPECT_EQ(std::count(TRADER_SYSTEM.begin(), TRADER_SYSTEM.end(), '\n'), 4);
  EXPECT_NE(NEWS_SYSTEM.find("\"currency\" is ONLY"), std::string::npos);
  EXPECT_NE(REFLECT_SYSTEM.find("lost 3/3 – treat as range"), std::string::npos);
}

TEST_F(Prompts, LanguageSlotFollowsTheInterfaceLanguage) {
  set_lang("en");
  const std::string en = _sys(BULL_SYSTEM);
  // 519 + 167 = 686 characters, less the 6 of "{LANG}" plus the 7 of "English", gives 687.
  EXPECT_EQ(py::len(en), 687u);
  EXPECT_NE(en.find("in English, short and plain"), std::string::npos);
  set_lang("sr");
  EXPECT_NE(_sys(NEWS_SYSTEM).find("in Serbian, Latin script, short and plain"), std::string::npos);
  EXPECT_EQ(_sys("{LANG}/{LANG}"), "Serbian, Latin script/Serbian, Latin script");
}

TEST_F(Prompts, JKeepsOrderAndLetters) {
  // "z" is inserted before "a" so that sorted keys would fail the comparison.
  Value v = Value::object();
  v["z"] = "č";
  v["a"] = Value::array({1, 2.5, nullptr, true});
  EXPECT_EQ(J(v), "{\"z\": \"č\", \"a\": [1, 2.5, null, true]}");
}

TEST_F(Prompts, FirstTakesTheFirstListElementAsText) {
  EXPECT_EQ(first(Value::array({"x", "y"})), "x");
  EXPECT_EQ(first(Value::array({7})), "7");
  EXPECT_EQ(first(Value::array(), "d"), "d");
  EXPECT_EQ(first(nullptr, "d"), "d");
  // A string is not treated as a list of characters: the default comes back, not "t".
  EXPECT_EQ(first("text", "slab argument"), "slab argument");
  EXPECT_EQ(first(Value{{"a", 1}}, "d"), "d");
}

TEST_F(Prompts, SchemasAreStrictObjects) {
  // Comparing the dumped text fixes the order of the keys as well as their values.
  EXPECT_EQ(py::dumps(SIDE_SCHEMA),
            "{\"type\": \"object\", \"properties\": {\"score\": {\"type\": \"integer\", "
            "\"minimum\": 0, \"maximum\": 10}, \"arguments\": {\"type\": \"array\", \"items\": "
            "{\"type\": \"string\"}, \"maxItems\": 3}, \"biggest_risk\": {\"type\": "
            "\"string\"}}, \"required\": [\"score\", \"arguments\", \"biggest_risk\"], "
            "\"additionalProperties\": false}");
  EXPECT_EQ(TRADER_SCHEMA["required"],
            Value::array({"action", "confidence", "falsification_price", "reason"}));
  // The price is required yet may be null, so an answer without a price must still carry the key.
  EXPECT_EQ(TRADER_SCHEMA["properties"]["falsification_price"]["type"],
            Value::array({"number", "null"}));
  EXPECT_EQ(ANALYST_SCHEMA["properties"]["regime"]["enum"],
            Value::array({"trend_up", "trend_down", "range", "volatile", "news_risk"}));
  const Value& sym = NEWS_SCHEMA["properties"]["symbols"];
  // Symbol names are not known in advance, so none are listed; `additionalProperties` holds the
  // schema that each symbol's entry must meet.
  EXPECT_FALSE(sym.contains("properties"));
  EXPECT_EQ(sym["additionalProperties"]["required"],
            Value::array({"bias", "strength", "key_points"}));
  EXPECT_FALSE(NEWS_SCHEMA["properties"]["high_impact_events"].contains("maxItems"));
  EXPECT_EQ(REFLECT_SCHEMA["properties"]["lessons"]["maxItems"], 5);
  EXPECT_EQ(ACTION_SR.at("reduce"), "ODOBRAVAM POLA ULOGA");
}

}  // namespace
}  // namespace brontix::ai
