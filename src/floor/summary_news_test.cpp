// The daily summary with the day's lessons, and the news digest refresh, with the analyst desk
// on the fake language-model service.
#include <cstdlib>

#include "ai/grok_client.h"
#include "floor/test_support.h"
#include "testing/fake_grok.h"

namespace brontix::floortest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Puts an analyst desk in front of the fake service. The config must point at the fake's address
// before the client and the desk are built, and the floor receives the desk as a plain pointer
// while the fixture keeps ownership.
class WithAnalysts : public FloorTest {
 protected:
  WithAnalysts() {
    ::setenv("XAI_API_KEY", "xai-test-key-0123456789", 1);
    config([&](Value& v) {
      v["grok"] = Value{
          {"base_url", fake.base_url()}, {"model", "grok-main"},      {"model_fast", "grok-fast"},
          {"effort_fast", "low"},        {"effort_decision", "high"}, {"max_daily_api_usd", 2.0},
          {"request_timeout_sec", 10},   {"news_refresh_hours", 4},   {"reflect", true}};
    });
    grok = std::make_unique<GrokClient>(cfg, *j);
    // Any pause the client asks for returns at once, so the tests do not wait in real time.
    grok->set_sleep([](std::chrono::milliseconds) {});
    desk = std::make_unique<ai::Desk>(*grok, cfg, j.get());
    analysts = desk.get();
  }
  // Members of this class are destroyed before those of the base class, so the floor has to go
  // first. Otherwise it would outlive the desk it points to.
  ~WithAnalysts() override { f.reset(); }

  // The report day 2025-12-16 as in the summary's worked example.
  void example_day() {
    // The clock is set inside the report day first, so the trades, the cost and the reviews below
    // are dated to it.
    clock.set(simtest::utc(2025, 12, 16, 10));
    j->set("last_summary_day", "2025-12-16");
    // The sum is 30 + 20 - 8.5 = 41.50 with two trades above zero, which gives the "2 u plusu" and
    // "+41.50$" of the expected text.
    const double profits[] = {30.0, 20.0, -8.5};
    for (int i = 0; i < 3; ++i) {
      TradeFields t;
      t.ticket = 100 + i;
      t.symbol = "XAUUSD";
      t.side = "buy";
      t.desk = "alfa";
      j->add_trade(t);
      j->close_trade(t.ticket, profits[i], 1.0);
    }
    j->add_api_cost("news", 0.374);
    // Indexes 0 to 11 are approved and 12 to 16 vetoed, hence 12 and 5 in the summary.
    for (int i = 0; i < 17; ++i) {
      ReviewFields r;
      r.symbol = "XAUUSD";
      r.side = "buy";
      r.verdict = i < 12 ? "approve" : "veto";
      j->add_review(r);
    }
    ShadowFields s;
    s.symbol = "XAUUSD";
    s.side = "sell";
    j->close_shadow(j->add_shadow(s), -8.2, 1.0);
    // Half a minute past midnight the report day is over and its summary is due.
    clock.set(simtest::utc(2025, 12, 17, 0, 0, 30));
  }

  // The order of these members matters: they are destroyed from last to first, so the desk goes
  // before the client it refers to, and the fake service goes last.
  testing::FakeGrok fake;
  std::unique_ptr<GrokClient> grok;
  std::unique_ptr<ai::Desk> desk;
};

const char* kExample =
    "📊 Dan 2025-12-16: 3 zatvorenih trejdova (2 u plusu), P&L +41.50$, AI trošak $0.37. Balans "
    "sada 541.50. AI do sada odobrio 12, odbio 5; odbijeni (senka) bi doneli -8.20$.";

// With no earlier mark there is no day to report on, so the first call only stores today's date.
// The second call finds that date and sends nothing either.
TEST_F(FloorTest, FirstSummaryOnlyMarksTheDay) {
  floor().daily_summary();
  floor().daily_summary();
  EXPECT_EQ(j->get("last_summary_day"), "2025-12-17");
  EXPECT_THAT(sent(), IsEmpty());
}

TEST_F(WithAnalysts, SummaryOfTheLastDayThenTheLessons) {
  SimConfig sc;
  // The balance in the summary is the terminal's present one, 541.50, and is not worked out from
  // the trades.
  sc.balance = 541.5;
  terminal(sc);
  mt->connect();
  example_day();
  Value lessons = Value::array();
  // Seven lessons are offered but five are stored. Index 4 holds "pouka 5", so the first five are
  // kept in their order.
  for (int i = 1; i <= 7; ++i) lessons.push_back("pouka " + std::to_string(i));
  fake.push_json({{"summary", "dobar dan"}, {"lessons", lessons}});
  floor().daily_summary();
  EXPECT_THAT(sent(), ElementsAre(kExample));
  // The journal event carries the same text without the leading emoji and space. The prefix is cut
  // by its size in bytes, since the emoji takes more than one.
  EXPECT_THAT(event_texts("summary"),
              ::testing::Contains(std::string(kExample).substr(std::string("📊 ").size())));
  EXPECT_EQ(j->get("last_summary_day"), "2025-12-17");
  EXPECT_EQ(j->get("lessons").size(), 5u);
  EXPECT_EQ(j->get("lessons")[4], "pouka 5");
  EXPECT_EQ(j->get("lessons_day"), "2025-12-16");
  floor().daily_summary();  // the same day again: nothing
  EXPECT_EQ(sent().size(), 1u);
  EXPECT_EQ(fake.count(), 1u);
}

struct LessonCase {
  const char* name;
  Value answer;
  Value stored;
};
// GoogleTest uses this to print a failing case by its name instead of dumping the whole struct.
void PrintTo(const LessonCase& c, std::ostream* os) { *os << c.name; }

class Lessons : public WithAnalysts, public ::testing::WithParamInterface<LessonCase> {};

TEST_P(Lessons, StoredForm) {
  mt->connect();
  example_day();
  fake.push_json(GetParam().answer);
  floor().daily_summary();
  EXPECT_EQ(j->get("lessons"), GetParam().stored);
}

// The service may answer in the wrong shape. A single text becomes a list of one, while a missing
// or numeric value is stored as an empty list.
INSTANTIATE_TEST_SUITE_P(
    Floor, Lessons,
    ::testing::Values(LessonCase{"Missing", Value{{"summary", "x"}}, Value::array()},
                      LessonCase{"Text", Value{{"lessons", "jedna pouka"}},
                                 Value::array({"jedna pouka"})},
                      LessonCase{"Number", Value{{"lessons", 5}}, Value::array()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WithAnalysts, SpentBudgetKeepsTheOldLessons) {
  mt->connect();
  example_day();
  j->set("lessons", Value::array({"stara"}));
  // A limit of 0.0 counts as used up before the first request. The summary is still sent, but the
  // fake sees no call and the old lessons stay.
  config([](Value& v) { v["grok"]["max_daily_api_usd"] = 0.0; });
  floor().daily_summary();
  EXPECT_EQ(sent().size(), 1u);
  EXPECT_EQ(j->get("lessons"), Value::array({"stara"}));
  EXPECT_EQ(fake.count(), 0u);
}

TEST_F(FloorTest, NoAccountUsesTheLastSnapshotOrWaits) {
  mt->connect();
  j->set("last_summary_day", "2025-12-16");
  sim->set_faults(SimFaults{.no_account = true});
  // With neither an account nor an earlier snapshot there is no balance to report, so the call
  // throws before anything is sent.
  EXPECT_ANY_THROW(floor().daily_summary());
  EXPECT_EQ(j->get("last_summary_day"), "2025-12-16");  // not marked: tried again next pass
  sim->set_faults(SimFaults{});
  double last = 0.0;
  // This pass fills the snapshot held in memory, and the summary takes its balance of 10000.00
  // from there once the account is gone again.
  floor().snapshot_pass(last);
  sim->set_faults(SimFaults{.no_account = true});
  floor().daily_summary();
  EXPECT_EQ(j->get("last_summary_day"), "2025-12-17");
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_THAT(sent()[0], ::testing::HasSubstr("0 zatvorenih trejdova (0 u plusu), P&L +0.00$"));
  EXPECT_THAT(sent()[0], ::testing::HasSubstr("Balans sada 10000.00."));
}

TEST_F(FloorTest, NewsWithoutAnalystsIsTheStoredDigest) {
  EXPECT_TRUE(floor().news().is_null());
  j->set("news", Value{{"macro_summary", "mirno"}});
  // Asking for a forced refresh changes nothing without analysts: the stored digest is returned.
  EXPECT_EQ(floor().news(true)["macro_summary"], "mirno");
}

TEST_F(WithAnalysts, NewsIsRefreshedWhenOldUnreadableOrForced) {
  const Value old{{"macro_summary", "staro"}};
  j->set("news", old);
  j->set("news_ts",
         py::isoformat(clock.utc_now() - std::chrono::hours(3), std::chrono::seconds{0}));
  // The refresh interval in the fixture is 4 hours, so a digest 3 hours old is returned without a
  // request.
  EXPECT_EQ(floor().news(), old);
  EXPECT_EQ(fake.count(), 0u);

  // At exactly 4 hours the digest is already due, so one request goes out and both the digest and
  // its time are replaced.
  j->set("news_ts",
         py::isoformat(clock.utc_now() - std::chrono::hours(4), std::chrono::seconds{0}));
  const Value fresh{{"macro_summary", "novo"}, {"high_impact_events", Value::array()}};
  fake.push_json(fresh);
  EXPECT_EQ(floor().news(), fresh);
  EXPECT_EQ(j->get("news"), fresh);
  EXPECT_EQ(j->get("news_ts"), "2025-12-17T12:00:00+00:00");

  // A time that cannot be parsed counts as old, which leads to the second request and a valid time
  // in its place.
  j->set("news_ts", "nije vreme");
  fake.push_json(fresh);
  floor().news();
  EXPECT_EQ(fake.count(), 2u);
  EXPECT_EQ(j->get("news_ts"), "2025-12-17T12:00:00+00:00");

  clock.advance(std::chrono::minutes(5));
  EXPECT_EQ(floor().news(), fresh);  // the service fails: the stored digest stands
  EXPECT_EQ(j->get("news_ts"), "2025-12-17T12:00:00+00:00");
  const auto body = fake.bodies()[0];
  EXPECT_NE(py::dumps(body).find("Current time (UTC): 2025-12-17 12:00"), std::string::npos);
}

TEST_F(WithAnalysts, NewsFailureDoesNotStopTheRestOfThePass) {
  mt->connect();
  // The news step loses its interval setting, and the reports and the daily summary are still
  // expected to run in the same pass.
  config([](Value& v) { v["grok"].erase("news_refresh_hours"); });
  j->set("last_summary_day", "2025-12-16");
  int reports = 0;
  hooks.maybe_run = [&](Journal&, LiveConfig&, MT5Client&, UtcTime) { ++reports; };
  // With the mark at the present time, the hourly check is not due in this pass.
  double mark = clock.wall();
  floor().main_pass(mark);
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(j->get("last_summary_day"), "2025-12-17");
}

TEST_F(FloorTest, LostTerminalSkipsTheRestOfThePass) {
  mt->connect();
  j->set("last_summary_day", "2025-12-16");
  int reports = 0;
  hooks.maybe_run = [&](Journal&, LiveConfig&, MT5Client&, UtcTime) { ++reports; };
  sim->set_faults(SimFaults{.disconnected = true});
  // 4000 s is more than an hour, so the spread check is due as soon as a pass gets that far.
  double mark = clock.wall() - 4000;
  EXPECT_ANY_THROW(floor().main_pass(mark));
  EXPECT_EQ(reports, 0);
  EXPECT_EQ(j->get("last_summary_day"), "2025-12-16");
  sim->set_faults(SimFaults{});
  // The terminal is back and the same mark is passed on, so this pass carries out the steps that
  // the failed one did not reach.
  floor().main_pass(mark);
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(mark, clock.wall());  // the hourly spread check ran and set its mark
  EXPECT_TRUE(live("runtime").contains("broker_report"));
}

}  // namespace
}  // namespace brontix::floortest
