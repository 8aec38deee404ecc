/*
 * Runs the analyst desk against a scripted model service and checks what it sends, stores and
 * returns. A test queues answers on the fake, calls a role or a whole review, then compares the
 * captured request bodies, the journal's events and agent status, and the stages of the result.
 * Answers are used up in call order, so a review needs them queued as analyst, then bull and bear
 * for a debate, then trader. The fixture shares one context, journal and desk within a test, and
 * settings the desk's constructor reads must be changed before the desk is first used.
 */
#include "ai/desk.h"

#include <gtest/gtest.h>

#include "ai/prompts.h"
#include "ai/test_support.h"
#include "config/testing_log.h"
#include "core/errors.h"
#include "core/json.h"

namespace brontix::ai {
namespace {

using testing::FakeGrok;

// Quality 7 and fits true come back in the journal as "signal se uklapa (7/10)". The non-ASCII
// summary makes the exact comparisons cover such letters too.
const Value kAnalyst{{"regime", "trend_up"},
                     {"fits", true},
                     {"quality", 7},
                     {"invalidation_price", nullptr},
                     {"summary", "čist trend"}};
// Only the first argument is quoted in the statement: "6/10 – higher highs".
const Value kBull{{"score", 6}, {"arguments", {"higher highs", "x"}}, {"biggest_risk", "r"}};
// With no arguments the statement falls back to "slab argument".
const Value kBear{{"score", 3}, {"arguments", Value::array()}, {"biggest_risk", "r"}};

// The confidence is a number here; answers with odd types or missing fields are given as raw text
// in the Verdict cases.
Value trader_answer(const char* action, double confidence) {
  return Value{{"action", action},
               {"confidence", confidence},
               {"falsification_price", 2010.5},
               {"reason", "čist signal"}};
}

class DeskTest : public AiTest {
 protected:
  // The order of these fields matters: the debate test expects the trader's prompt to hold symbol,
  // time_utc, note and then the stages.
  DeskTest() {
    ctx["symbol"] = "XAUUSD";
    ctx["time_utc"] = "2025-01-06 07:00";
    ctx["note"] = "ž";
  }
  // Built on first use, because the constructor fixes the fast model: a test can still edit the
  // settings before its first call. Later calls return the same desk.
  Desk& desk() {
    if (!desk_) desk_ = std::make_unique<Desk>(client(), cfg, &journal);
    return *desk_;
  }
  // Rows come in the order written, as {agent, kind, text, symbol}, so index 2 is the statement.
  std::vector<std::vector<std::string>> events() {
    std::vector<std::vector<std::string>> out;
    for (const auto& r : journal._all("SELECT agent, kind, text, symbol FROM events ORDER BY id")) {
      out.push_back({r["agent"].get<std::string>(), r["kind"].get<std::string>(),
                     r["text"].get<std::string>(), r["symbol"].get<std::string>()});
    }
    return out;
  }
  // An agent without a row gives two empty strings, so a state of "" means that the role never
  // started.
  std::pair<std::string, std::string> status(const std::string& agent) {
    auto r = journal._one("SELECT state, text FROM agent_status WHERE agent = ?", {agent});
    if (!r) return {"", ""};
    return {(*r)["state"].get<std::string>(), (*r)["text"].get<std::string>()};
  }
  // Keeps the iteration order, so comparing the result checks the order of the stages as well as
  // their presence.
  static std::vector<std::string> keys(const Value& v) {
    std::vector<std::string> out;
    for (const auto& [k, _] : v.items()) out.push_back(k);
    return out;
  }

  // Tests change this before a review; each test gets a fresh copy because the fixture is built
  // anew.
  Value ctx = Value::object();

 private:
  std::unique_ptr<Desk> desk_;
};

// Without a debate exactly two requests go out: the analyst on the fast model with low effort, the
// trader on model_decision with high effort.
TEST_F(DeskTest, ReviewWithoutDebateAsksAnalystThenTrader) {
  grok([](Value& g) { g["model_decision"] = "grok-deep"; });
  fake.push_json(kAnalyst);
  // The capital letter is deliberate input: the result below must hold the lower-case action.
  fake.push_json(trader_answer("Approve", 0.7));
  const ReviewResult r = desk().review(ctx);
  EXPECT_EQ(r.action, "approve");
  EXPECT_DOUBLE_EQ(r.confidence, 0.7);
  EXPECT_EQ(keys(r.stages), (std::vector<std::string>{"analyst", "trader"}));
  EXPECT_EQ(r.stages["analyst"], kAnalyst);

  const auto b = fake.bodies();
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0]["model"], "grok-fast");
  EXPECT_EQ(b[0]["reasoning"]["effort"], "low");
  EXPECT_EQ(b[0]["prompt_cache_key"], "brontix-analyst");
  EXPECT_EQ(b[0]["text"]["format"]["name"], "analyst_out");
  EXPECT_EQ(b[0]["text"]["format"]["strict"], true);
  EXPECT_EQ(b[0]["text"]["format"]["schema"], ANALYST_SCHEMA);
  // A role without tools leaves the field out instead of sending an empty list.
  EXPECT_FALSE(b[0].contains("tools"));
  EXPECT_EQ(b[0]["input"][0]["content"], _sys(ANALYST_SYSTEM));
  EXPECT_EQ(b[0]["input"][1]["content"], J(ctx));
  EXPECT_EQ(b[1]["model"], "grok-deep");
  EXPECT_EQ(b[1]["reasoning"]["effort"], "high");
  EXPECT_EQ(b[1]["prompt_cache_key"], "brontix-trader");
  EXPECT_EQ(b[1]["text"]["format"]["schema"], TRADER_SCHEMA);
  // The trader gets the same context with the analyst's whole answer added under "analyst".
  Value ext = ctx;
  ext["analyst"] = kAnalyst;
  EXPECT_EQ(b[1]["input"][1]["content"], J(ext));
  // The stages go into a copy, so the caller's context stays as it was.
  EXPECT_FALSE(ctx.contains("analyst"));

  // The trader's event has the kind "decision" while the analyst's is "say", and 0.7 is written
  // with two decimals.
  EXPECT_EQ(
      events(),
      (std::vector<std::vector<std::string>>{
          {"analyst", "say", "XAUUSD: režim trend_up, signal se uklapa (7/10). čist trend",
           "XAUUSD"},
          {"trader", "decision", "XAUUSD: ODOBRAVAM (sigurnost 0.70). čist signal", "XAUUSD"}}));
  // Speaking leaves the agent in the state "talking"; "idle" is what a failure leaves.
  EXPECT_EQ(status("trader").first, "talking");
}

TEST_F(DeskTest, DebateAddsBullAndBearOnTheSameContext) {
  fake.push_json(kAnalyst);
  fake.push_json(kBull);
  fake.push_json(kBear);
  fake.push_json(trader_answer("reduce", 0.5));
  const ReviewResult r = desk().review(ctx, true);
  EXPECT_EQ(keys(r.stages), (std::vector<std::string>{"analyst", "bull", "bear", "trader"}));
  EXPECT_EQ(r.action, "reduce");
  const auto b = fake.bodies();
  ASSERT_EQ(b.size(), 4u);
  // Equal prompts show that the bear is not given the bull's answer.
  EXPECT_EQ(b[1]["input"][1]["content"], b[2]["input"][1]["content"]);
  EXPECT_EQ(b[1]["prompt_cache_key"], "brontix-bull");
  EXPECT_EQ(b[2]["text"]["format"]["name"], "bear_out");
  EXPECT_EQ(b[2]["model"], "grok-fast");
  EXPECT_EQ(b[2]["input"][0]["content"], _sys(BEAR_SYSTEM));
  // This parse works only because no lessons are stored: a lessons block after the JSON would make
  // the prompt unparsable.
  const Value trader_ctx = Value::parse(b[3]["input"][1]["content"].get<std::string>());
  EXPECT_EQ(keys(trader_ctx),
            (std::vector<std::string>{"symbol", "time_utc", "note", "analyst", "bull", "bear"}));
  EXPECT_EQ(b[3]["model"], "grok-fast");  // no decision model: the fast one
  const auto ev = events();
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[1][2], "6/10 – higher highs");
  EXPECT_EQ(ev[2][2], "3/10 – slab argument");
}

// One trader answer with the expected result. The answer is raw text so that a case can hold a
// bare NaN or leave fields out, and the statement is compared without its "XAUUSD: " prefix.
struct VerdictCase {
  const char* name;
  std::string trader_json;  // the head trader's answer text
  const char* action;
  double confidence;
  const char* statement;
};
// Makes googletest print the case name in a failure instead of the bytes of the struct.
void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.name; }

class Verdict : public DeskTest, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(Verdict, AppliesThresholdAndDemotion) {
  fake.push_json(kAnalyst);
  fake.push_text(GetParam().trader_json);
  const ReviewResult r = desk().review(ctx);
  EXPECT_EQ(r.action, GetParam().action);
  EXPECT_DOUBLE_EQ(r.confidence, GetParam().confidence);
  // The trader speaks last, so its statement is the last event.
  EXPECT_EQ(events().back()[2], std::string("XAUUSD: ") + GetParam().statement);
}

// The confidence is pasted in without quotes: "0.7" becomes a number, "\"0.8\"" a JSON string and
// "NaN" a bare word.
#define T(action, conf) "{\"action\": \"" action "\", \"confidence\": " conf ", \"reason\": \"r\"}"
// An approval stands at 0.55, becomes reduce at 0.40 and veto at 0.39, while a reduce at 0.05 is
// left alone. The statement follows the model's own action, so the approval demoted to veto still
// reads ODOBRAVAM. A confidence that is no finite number counts as 0.0 and is left out of the
// sentence, whereas a missing one is shown as 0.00.
INSTANTIATE_TEST_SUITE_P(
    Trader, Verdict,
    ::testing::Values(
        VerdictCase{"ApproveCapital", T("Approve", "0.7"), "approve", 0.7,
                    "ODOBRAVAM (sigurnost 0.70). r"},
        VerdictCase{"ApproveAtThreshold", T("approve", "0.55"), "approve", 0.55,
                    "ODOBRAVAM (sigurnost 0.55). r"},
        VerdictCase{"ApproveDemotedToReduce", T("approve", "0.40"), "reduce", 0.40,
                    "ODOBRAVAM (sigurnost 0.40). r"},
        VerdictCase{"ApproveDemotedToVeto", T("approve", "0.39"), "veto", 0.39,
                    "ODOBRAVAM (sigurnost 0.39). r"},
        VerdictCase{"ReduceLowConfidence", T("reduce", "0.05"), "reduce", 0.05,
                    "ODOBRAVAM POLA ULOGA (sigurnost 0.05). r"},
        VerdictCase{"VetoHighConfidence", T("veto", "0.95"), "veto", 0.95,
                    "ODBIJAM (sigurnost 0.95). r"},
        VerdictCase{"UnknownActionIsVeto", T("hold", "0.8"), "veto", 0.8,
                    "ODBIJAM (sigurnost 0.80). r"},
        VerdictCase{"ConfidenceAsText", T("approve", "\"0.8\""), "approve", 0.8,
                    "ODOBRAVAM (sigurnost 0.80). r"},
        VerdictCase{"NullConfidence", T("approve", "null"), "veto", 0.0, "ODOBRAVAM. r"},
        VerdictCase{"NanConfidence", T("approve", "NaN"), "veto", 0.0, "ODOBRAVAM. r"},
        VerdictCase{"InfinityText", T("approve", "\"inf\""), "veto", 0.0, "ODOBRAVAM. r"},
        VerdictCase{"BooleanConfidence", T("approve", "true"), "veto", 0.0, "ODOBRAVAM. r"},
        VerdictCase{"WordConfidence", T("approve", "\"high\""), "veto", 0.0, "ODOBRAVAM. r"},
        VerdictCase{"MissingEverything", "{}", "veto", 0.0, "ODBIJAM (sigurnost 0.00). "}),
    [](const auto& info) { return std::string(info.param.name); });
#undef T

TEST_F(DeskTest, UnknownActionIsWrittenBackAsVeto) {
  fake.push_json(kAnalyst);
  fake.push_json(trader_answer("hold", 0.8));
  // The stored stage must agree with the verdict, so the unknown word "hold" does not survive in
  // it.
  EXPECT_EQ(desk().review(ctx).stages["trader"]["action"], "veto");
}

// The service echoes the key in the analyst's summary and in the trader's prose answers.
TEST_F(DeskTest, EchoedKeyReachesNoStageEventStatusOrLogLine) {
  // Created before the review, so that it is already listening when the roles log.
  testing::LogCapture log;
  Value analyst = kAnalyst;
  analyst["summary"] = std::string("ključ ") + kTestKey;
  fake.push_json(analyst);
  // Two prose answers are needed: the first makes the client ask again, and the second ends the
  // role with an error that quotes it.
  fake.push_text(std::string("no JSON, key ") + kTestKey);
  fake.push_text(std::string("again no JSON, key ") + kTestKey);
  const ReviewResult r = desk().review(ctx);
  EXPECT_EQ(r.action, "veto");
  EXPECT_EQ(r.stages["analyst"]["summary"], "ključ ***");
  EXPECT_EQ(r.stages["error"], "[trader] Grok nije vratio ispravan JSON: again no JSON, key ***");
  // Gathers stages, statements, status texts and log lines into one string, so a single search
  // covers them all. The last check proves that the masked summary was really collected, since an
  // empty string would pass the search for the key too.
  std::string seen = py::dumps(r.stages);
  for (const auto& e : events()) seen += e[2];
  for (const char* agent : {"analyst", "trader"}) seen += status(agent).second;
  for (const auto& line : log.lines()) seen += line;
  EXPECT_EQ(seen.find(kTestKey), std::string::npos) << seen;
  EXPECT_NE(seen.find("ključ ***"), std::string::npos);
}

TEST_F(DeskTest, SpentBudgetVetoesBeforeTheAnalyst) {
  testing::LogCapture log;
  // Spends the whole 2.0 limit under another agent's name. The budget is shared, so nothing is
  // left for the analyst and no request goes out.
  journal.add_api_cost("news", 2.0);
  const ReviewResult r = desk().review(ctx);
  EXPECT_EQ(r.action, "veto");
  EXPECT_EQ(r.confidence, 0.0);
  // The error is the only stage, because no role has answered.
  EXPECT_EQ(r.stages, (Value{{"error", "Dnevni AI budžet od $2.0 je potrošen."}}));
  EXPECT_EQ(status("analyst"),
            std::make_pair(std::string("idle"),
                           std::string("Greška u komunikaciji sa AI – signal se ne trguje.")));
  EXPECT_EQ(fake.count(), 0u);
  EXPECT_TRUE(events().empty());
  const auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "agents|warning|AI pregled nije uspeo (Dnevni AI budžet od $2.0 je "
                      "potrošen.) – signal se ne trguje."),
            lines.end());
}

TEST_F(DeskTest, FailingBearStopsTheDebate) {
  fake.push_json(kAnalyst);
  fake.push_json(kBull);
  // A 401 is not retried, so one queued answer is enough and the count stays at three requests.
  fake.push_status(401, std::string(400, 'k'));
  const ReviewResult r = desk().review(ctx, true);
  EXPECT_EQ(keys(r.stages), (std::vector<std::string>{"analyst", "bull", "error"}));
  const std::string err = r.stages["error"];
  // The client keeps 300 characters of the body and puts its own prefix before them; the stage
  // text is then held to 300 in total, prefix included.
  EXPECT_EQ(py::len(err), 300u);
  EXPECT_EQ(err.rfind("Grok API greška (bear): HTTP 401: kkk", 0), 0u);
  EXPECT_EQ(fake.count(), 3u);
  EXPECT_EQ(status("bear").first, "idle");
  // An empty state shows that the trader was not started after the bear failed.
  EXPECT_EQ(status("trader").first, "");
}

TEST_F(DeskTest, ConfigurationAndContextFaultsAreVetoes) {
  // A missing symbol fails before the analyst is marked as working, so no status row exists.
  ctx.erase("symbol");
  ReviewResult r = desk().review(ctx);
  EXPECT_EQ(r.stages, (Value{{"error", "'symbol'"}}));
  EXPECT_EQ(status("analyst").first, "");

  ctx["symbol"] = "EURUSD";
  // This setting is needed only by the trader: the analyst's stage is kept, and the trader,
  // already marked as working, ends idle.
  grok([](Value& g) { g.erase("effort_decision"); });
  fake.push_json(kAnalyst);
  r = desk().review(ctx);
  EXPECT_EQ(r.action, "veto");
  EXPECT_EQ(keys(r.stages), (std::vector<std::string>{"analyst", "error"}));
  EXPECT_EQ(r.stages["error"], "'effort_decision'");
  EXPECT_EQ(status("trader").first, "idle");
}

TEST_F(DeskTest, UnreadableThresholdIsNotCaught) {
  cfg.update([](Value& root) { root["risk"]["min_confidence"] = "lots"; });
  fake.push_json(kAnalyst);
  fake.push_json(trader_answer("approve", 0.9));
  EXPECT_THROW(desk().review(ctx), ValueError);
}

// An empty model_fast counts as missing and gives way to grok.model. It is still empty in the
// second half, so erasing grok.model leaves no name to use.
TEST_F(DeskTest, FastModelFallsBackAndIsRequired) {
  grok([](Value& g) { g["model_fast"] = ""; });
  EXPECT_EQ(Desk(client(), cfg, nullptr).fast(), "grok-main");
  grok([](Value& g) { g.erase("model"); });
  EXPECT_THROW(Desk(client(), cfg, nullptr), KeyError);
}

TEST_F(DeskTest, DeskWithoutJournalWritesNothingAndSendsNoLessons) {
  // The lesson is stored but this desk has no journal to read it from, so the trader's prompt ends
  // with the context.
  journal.set("lessons", Value::array({"one"}));
  Desk quiet(client(), cfg, nullptr);
  fake.push_json(kAnalyst);
  fake.push_json(trader_answer("approve", 0.9));
  EXPECT_EQ(quiet.review(ctx).action, "approve");
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(status("analyst").first, "");
  Value ext = ctx;
  ext["analyst"] = kAnalyst;
  EXPECT_EQ(fake.bodies().at(1)["input"][1]["content"], J(ext));
}

TEST_F(DeskTest, LessonsBlock) {
  EXPECT_EQ(desk()._lessons(), "");
  journal.set("lessons", Value::array());
  EXPECT_EQ(desk()._lessons(), "");
  // Seven entries give five lines: "f" and "g" are dropped, and the number 2 is written as text.
  journal.set("lessons", Value::array({"a", 2, "c", "d", "e", "f", "g"}));
  EXPECT_EQ(desk()._lessons(), "\nLessons from previous days:\n- a\n- 2\n- c\n- d\n- e");
  // A stored value that is not a list gives no block instead of an error.
  journal.set("lessons", "not a list");
  EXPECT_EQ(desk()._lessons(), "");
  journal.set("lessons", Value{{"a", 1}});
  EXPECT_EQ(desk()._lessons(), "");

  journal.set("lessons", Value::array({"USDJPY u Tokiju: raspon"}));
  fake.push_json(kAnalyst);
  fake.push_json(trader_answer("veto", 0.2));
  desk().review(ctx);
  Value ext = ctx;
  ext["analyst"] = kAnalyst;
  // The block follows the JSON context in the trader's prompt, which is the second request.
  EXPECT_EQ(fake.bodies().at(1)["input"][1]["content"],
            J(ext) + "\nLessons from previous days:\n- USDJPY u Tokiju: raspon");
}

TEST_F(DeskTest, NewsScoutRequestAndStatement) {
  const Value digest{{"macro_summary", "USD jači posle CPI."},
                     {"symbols", {{"XAUUSD", {{"bias", "bearish"}}}}},
                     {"high_impact_events", Value::array()}};
  fake.push_json(digest);
  // The digest is returned unchanged; only its macro_summary goes into the statement.
  EXPECT_EQ(desk().news(Value::array({"XAUUSD", "EURUSD"}), "2025-01-06 07:00"), digest);
  const Value b = fake.bodies().at(0);
  EXPECT_EQ(b["input"][1]["content"],
            "Instruments: XAUUSD, EURUSD\nFind the relevant news and scheduled high-impact "
            "events.\nCurrent time (UTC): 2025-01-06 07:00");
  EXPECT_EQ(b["input"][0]["content"], _sys(NEWS_SYSTEM));
  // The news request uses grok.model, here "grok-main", not the fast model.
  EXPECT_EQ(b["model"], "grok-main");
  EXPECT_EQ(b["reasoning"]["effort"], "low");
  EXPECT_EQ(b["prompt_cache_key"], "brontix-news");
  EXPECT_EQ(b["text"]["format"]["name"], "news_out");
  EXPECT_EQ(b["tools"], Value::array({Value{{"type", "web_search"}}}));
  // The symbol is empty because one digest covers several instruments.
  EXPECT_EQ(events().back(), (std::vector<std::string>{"scout", "say", "USD jači posle CPI.", ""}));

  // An empty tool list removes the field from the request. With no symbols the first line is the
  // 14 characters "Instruments: " and a line break, and without a macro_summary a fixed sentence
  // is spoken.
  grok([](Value& g) { g["news_tools"] = Value::array(); });
  fake.push_json(Value{{"symbols", Value::object()}});
  desk().news(Value::array(), "t");
  EXPECT_FALSE(fake.bodies().at(1).contains("tools"));
  EXPECT_EQ(fake.bodies().at(1)["input"][1]["content"].get<std::string>().substr(0, 14),
            "Instruments: \n");
  EXPECT_EQ(events().back()[2], "Vesti osvežene.");

  grok([](Value& g) { g["news_tools"] = Value::array({"web_search", "x_search"}); });
  fake.push_json(Value::object());
  desk().news(Value::array({"X"}), "t");
  // Each configured name becomes an object with a "type", in the configured order.
  EXPECT_EQ(fake.bodies().at(2)["tools"],
            Value::array({Value{{"type", "web_search"}}, Value{{"type", "x_search"}}}));
}

TEST_F(DeskTest, NewsFailureRaisesAfterIdleStatus) {
  // A 404 ends the request at once, so one answer is enough. Unlike in a review, the error reaches
  // the caller.
  fake.push_status(404, "no such model");
  EXPECT_THROW(desk().news(Value::array({"X"}), "t"), std::runtime_error);
  EXPECT_EQ(status("scout").first, "idle");
  EXPECT_TRUE(events().empty());
}

TEST_F(DeskTest, ReflectRequestAndStatement) {
  grok([](Value& g) { g["model_decision"] = "grok-deep"; });
  const Value review{{"lessons", {"l1"}}, {"ai_verdict", "helped"}, {"summary", "Dobar dan."}};
  fake.push_json(review);
  EXPECT_EQ(desk().reflect("2025-01-05", Value::array(), Value::array(), Value::array()), review);
  const Value b = fake.bodies().at(0);
  // The whole text is compared, so the order of the fields and the spacing are part of the check.
  EXPECT_EQ(b["input"][1]["content"],
            "{\"day\": \"2025-01-05\", \"closed_trades\": [], \"ai_reviews\": [], "
            "\"shadow_trades\": []}");
  EXPECT_EQ(b["model"], "grok-deep");
  EXPECT_EQ(b["reasoning"]["effort"], "high");
  EXPECT_EQ(b["prompt_cache_key"], "brontix-reflect");
  EXPECT_EQ(b["text"]["format"]["schema"], REFLECT_SCHEMA);
  // The trader speaks the summary, although the request and its cost are kept under "reflect".
  EXPECT_EQ(events().back(),
            (std::vector<std::string>{"trader", "summary", "Pregled dana: Dobar dan.", ""}));
  // Without a summary only the prefix is written.
  fake.push_json(Value::object());
  desk().reflect("d", Value::array(), Value::array(), Value::array());
  EXPECT_EQ(events().back()[2], "Pregled dana: ");
  ASSERT_EQ(costs().size(), 2u);
  EXPECT_EQ(costs()[0].first, "reflect");
}

}  // namespace
}  // namespace brontix::ai
