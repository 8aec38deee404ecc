/*
 * Checks how an object is recovered from a model's reply, first by calling parse_json on a table
 * of texts, then through the client's ask_json. Table results are compared as dumped JSON, so key
 * order and escapes count as well as values. The ask_json tests queue replies on `fake`, make the
 * call, then look at the result or error and, where it matters, at the requests sent, the costs
 * and the log. The first reply pushed answers the first request, so push order is part of each
 * scenario.
 */
#include <gtest/gtest.h>

#include "ai/grok_client.h"
#include "ai/test_support.h"
#include "config/testing_log.h"
#include "core/json.h"

namespace brontix {
namespace {

using testing::FakeGrok;

// `name` also becomes the suffix of the generated test's name, so it must be unique in the table
// and hold only letters, digits and underscores.
struct ParseCase {
  const char* name;
  std::string text;
  std::optional<std::string> object;  // JSON text of the expected object; nullopt for none
};
// GoogleTest finds this overload by argument-dependent lookup and shows the case's name where it
// would otherwise print the struct's raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseJson : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseJson, FindsTheFirstUsableObject) {
  const auto got = parse_json(GetParam().text);
  if (!GetParam().object) {
    // The streamed `*got` is evaluated only when the expectation fails, which is exactly when
    // `got` holds a value.
    EXPECT_FALSE(got.has_value()) << py::dumps(*got);
  } else {
    // ASSERT rather than EXPECT, since the next line dereferences `got`.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(py::dumps(*got), *GetParam().object);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ParseJson,
    ::testing::Values(
        ParseCase{"Empty", "", std::nullopt}, ParseCase{"BlanksOnly", " \n\t ", std::nullopt},
        ParseCase{"Plain", "{\"a\": 1}", "{\"a\": 1}"},
        ParseCase{"FencedJson", "```json\n{\"a\": 1}\n```", "{\"a\": 1}"},
        ParseCase{"FencedBare", "  ```\n{\"a\": 2}```  ", "{\"a\": 2}"},
        // Only the backquotes of a capital "JSON" fence go; the word is prose before the object.
        ParseCase{"FencedCapitalJson", "```JSON\n{\"a\": 3}\n```", "{\"a\": 3}"},
        ParseCase{"ProseAroundWithBracesAndQuotesInStrings",
                  "Here: {\"r\": \"a } brace and \\\"quoted\\\" {\", \"n\": 1} thanks",
                  "{\"r\": \"a } brace and \\\"quoted\\\" {\", \"n\": 1}"},
        ParseCase{"ArrayIsNotAnObject", "[{\"a\": 1}]", std::nullopt},
        ParseCase{"NumberIsNotAnObject", "42", std::nullopt},
        ParseCase{"FirstOfTwoObjects", "{\"a\": 1} and then {\"b\": 2}", "{\"a\": 1}"},
        ParseCase{"InvalidOuterValidInner", "{x: {\"in\": true}}", "{\"in\": true}"},
        ParseCase{"TruncatedOuterCompleteInner",
                  "{\"a\": {\"b\": [1, 2]}, \"c\": ", "{\"b\": [1, 2]}"},
        ParseCase{"EmptyObject", "{}", "{}"}, ParseCase{"ProseOnly", "I cannot.", std::nullopt},
        ParseCase{"UnbalancedOnly", "{{{", std::nullopt},
        ParseCase{"InvalidUtf8Replaced", "{\"t\": \"a\xff\"}", "{\"t\": \"a\\ufffd\"}"},
        ParseCase{"TooDeepIsNone", std::string(1000, '[') + std::string(1000, ']'), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// No brace ever closes, so each start walks to the end: 200000 steps, then 199999, and so on. The
// shared step limit of 33554432 is passed during the 168th start, instead of after some 20 billion
// steps.
TEST(ParseJsonLimits, ManyOpenBracesEndQuickly) {
  EXPECT_FALSE(parse_json(std::string(200000, '{')).has_value());
}

class AskJson : public AiTest {};

TEST_F(AskJson, ProseThenObjectAsksOnceMoreStrictly) {
  testing::LogCapture log;
  fake.push_text("Sure, here is my view: bullish.");
  fake.push_json(Value{{"score", 7}});
  const Value tools = Value::array({Value{{"type", "web_search"}}});
  const Value got =
      client().ask_json("news", "S", "U", "low", tools, "m", Value{{"type", "object"}});
  EXPECT_EQ(got, (Value{{"score", 7}}));
  const auto b = fake.bodies();
  // The checks below index `b[1]`, so the test must stop here if no second request was sent.
  ASSERT_EQ(b.size(), 2u);
  EXPECT_TRUE(b[0].contains("tools"));
  EXPECT_TRUE(b[0].contains("text"));
  // The retry drops both the tools and the answer format, keeps the model and the system text, and
  // appends the stricter instruction to the user text.
  EXPECT_FALSE(b[1].contains("tools"));
  EXPECT_FALSE(b[1].contains("text"));
  EXPECT_EQ(b[1]["model"], "m");
  EXPECT_EQ(b[1]["input"][0]["content"], "S");
  EXPECT_EQ(b[1]["input"][1]["content"],
            "U\n\nIMPORTANT: Reply with ONE valid JSON object only. No prose, no code fences.");
  // Both requests are charged, the one with the unusable reply included.
  EXPECT_EQ(costs().size(), 2u);
  EXPECT_EQ(costs()[1].first, "news");
  const auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "grok|info|[news] odgovor nije bio čist JSON – tražim ponovo"),
            lines.end());
}

// An empty object counts as a usable answer; a retry is decided by whether an object was found,
// not by whether it has keys.
TEST_F(AskJson, EmptyObjectNeedsNoSecondRequest) {
  fake.push_text("{}");
  EXPECT_EQ(client().ask_json("bull", "s", "u"), Value::object());
  EXPECT_EQ(fake.count(), 1u);
}

// The object inside the array is not taken, so the result has to come from the second reply.
TEST_F(AskJson, ArrayAnswerIsAskedAgain) {
  fake.push_text("[{\"a\": 1}]");
  fake.push_text("{\"a\": 2}");
  EXPECT_EQ(client().ask_json("bull", "s", "u"), (Value{{"a", 2}}));
}

TEST_F(AskJson, TwoProseAnswersFailWithTheSecondAnswer) {
  fake.push_text("no");
  fake.push_text(std::string(250, 'p'));
  try {
    client().ask_json("trader", "s", "u");
    // FAIL records the failure and returns from the test; it doesn't depend on the catch below.
    FAIL();
  } catch (const std::runtime_error& e) {
    // Only the first 200 of the 250 letters are quoted, and the first reply, "no", does not
    // appear.
    EXPECT_EQ(std::string(e.what()),
              "[trader] Grok nije vratio ispravan JSON: " + std::string(200, 'p'));
  }
}

// The first reply's cost uses up the 0.5 limit, so the retry is refused before it is sent:
// ask_json throws and the request count stays at 1.
TEST_F(AskJson, BudgetSpentBetweenTheTwoRequests) {
  grok([](Value& g) { g["max_daily_api_usd"] = 0.5; });
  fake.push_text("prose", FakeGrok::ticks(5'000'000'000));
  EXPECT_THROW(client().ask_json("news", "s", "u"), BudgetExceeded);
  EXPECT_EQ(fake.count(), 1u);
}

}  // namespace
}  // namespace brontix
