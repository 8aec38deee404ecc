// The report scheduler's four markers on a manual clock.
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

#include "core/errors.h"
#include "core/json.h"
#include "core/log.h"
#include "reports/reports.h"
#include "reports/test_support.h"

namespace brontix {
namespace {

// Runs the scheduler against fake reports that only note their names in calls, so a test reads off
// what one pass started. pass() moves the manual clock, empties calls, runs maybe_run and returns
// the new list. The journal lives as long as the test, so markers carry over from one pass to the
// next and the order of passes matters. Log output is captured in log_text through an extra sink.
class SchedulerTest : public ReportsTest {
 protected:
  SchedulerTest() : cfg(Value::object()) {
    reports.clock = &clock;
    reports.send_weekly = [this](Journal&, const Value&) {
      calls.push_back("weekly");
      // Thrown after the call is noted, so a failing report still shows up in the list.
      if (weekly_fails) throw std::runtime_error("disk pun");
    };
    reports.auto_backtest = [this](Journal&, const Value&, MT5Client&) {
      calls.push_back("backtest");
    };
    reports.morning_briefing = [this](Journal&, const Value&, MT5Client&, UtcTime now) {
      // Notes the instant handed over, in UTC, although the scheduler decides by local time.
      calls.push_back("briefing " + py::strftime(now, "%H:%M"));
      if (briefing_fails) throw std::runtime_error("MT5 nije dao podatke o nalogu");
      return std::string("☀️ red jedan\nred dva");
    };
    reports.publish_stats = [this](Journal&, const Value&, MT5Client&) {
      calls.push_back("stats");
    };
    reports.notify = [this](const std::string& text) { sent.push_back(text); };
    sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_text);
    report_log().sinks().push_back(sink);
  }
  // The sink writes into the member log_text, so it has to leave the logger before the members are
  // destroyed. pop_back relies on this sink still being the last one added.
  ~SchedulerTest() override { report_log().sinks().pop_back(); }

  // One pass at the UTC time `stamp`; the machine clock shows the same instant.
  std::vector<std::string> pass(std::string_view stamp) {
    at(stamp);
    // Only calls is emptied here; sent keeps growing until a test clears it.
    calls.clear();
    maybe_run(*journal, cfg, *mt, clock.utc_now(), reports);
    return calls;
  }
  // Swaps the settings between passes and leaves the journal markers as they are.
  void configure(const char* json) { cfg.replace(py::loads(json)); }

  LiveConfig cfg;
  ScheduledReports reports;
  std::vector<std::string> calls, sent;
  bool weekly_fails = false, briefing_fails = false;
  std::ostringstream log_text;
  std::shared_ptr<spdlog::sinks::sink> sink;
};

using Calls = std::vector<std::string>;

TEST_F(SchedulerTest, WeeklyOnMondayFromSixOncePerIsoWeek) {
  // The other two reports are on by default and would mix into the lists, so they are switched off
  // by name.
  configure(R"({"reports": {"auto_backtest_enabled": false, "briefing_enabled": false}})");
  EXPECT_EQ(pass("2026-12-14 05:59:59"), Calls{});
  EXPECT_EQ(pass("2026-12-14 06:00:00"), Calls{"weekly"});
  EXPECT_EQ(journal->get("weekly_done"), "2026-W51");
  // Same Monday, but the marker already holds 2026-W51.
  EXPECT_EQ(pass("2026-12-14 23:00:00"), Calls{});
  EXPECT_EQ(pass("2026-12-15 07:00:00"), Calls{});  // Tuesday
  // 2026 begins on a Thursday and therefore has 53 ISO weeks.
  EXPECT_EQ(pass("2026-12-28 06:00:00"), Calls{"weekly"});
  EXPECT_EQ(journal->get("weekly_done"), "2026-W53");
  EXPECT_EQ(pass("2027-01-04 06:00:00"), Calls{"weekly"});
  EXPECT_EQ(journal->get("weekly_done"), "2027-W01");
  // The clock goes back two years and the report still runs, because the marker is compared for
  // being different, not for being older. This Monday belongs to ISO year 2025, since its week
  // contains the first Thursday of January 2025.
  EXPECT_EQ(pass("2024-12-30 06:00:00"), Calls{"weekly"});
  EXPECT_EQ(journal->get("weekly_done"), "2025-W01");
  configure(R"({"reports": {"weekly_enabled": false, "auto_backtest_enabled": false,
                            "briefing_enabled": false}})");
  // A Monday in a week the marker does not hold, so only the switch keeps the report back.
  EXPECT_EQ(pass("2026-12-21 06:00:00"), Calls{});
  EXPECT_EQ(journal->get("weekly_done"), "2025-W01");
}

TEST_F(SchedulerTest, AFailingReportKeepsItsMarkerAndThePassGoesOn) {
  configure(R"({"reports": {"briefing_hour": 7}, "public_stats": {"enabled": true}})");
  weekly_fails = true;
  // The backtest is on by default but missing here because the day is a Monday. The inner
  // parentheses keep the macro from splitting the list at its commas.
  EXPECT_EQ(pass("2026-12-14 08:00:00"), (Calls{"weekly", "briefing 08:00", "stats"}));
  EXPECT_EQ(journal->get("weekly_done"), "2026-W51");
  EXPECT_NE(log_text.str().find("nedeljni izveštaj: disk pun"), std::string::npos);
}

TEST_F(SchedulerTest, BacktestOnSundayAfterThirtyDays) {
  configure(R"({"reports": {"weekly_enabled": false, "briefing_enabled": false}})");
  // A missing marker reads as 0, so the elapsed time is counted from 1970 and only the weekday
  // holds the run back.
  EXPECT_EQ(pass("2026-12-12 10:00:00"), Calls{});  // Saturday, no marker yet
  EXPECT_EQ(pass("2026-12-13 10:00:00"), Calls{"backtest"});
  const double stored = journal->get("autobacktest_ts").get<double>();
  EXPECT_DOUBLE_EQ(stored, clock.wall());
  // Exactly 30 days later: not due; one second more: due (a Sunday both times).
  journal->set("autobacktest_ts", clock.wall() - 2592000 + 1);
  EXPECT_EQ(pass("2026-12-13 10:00:01"), Calls{});
  // The clock already stands at 10:00:01 and the next pass does not move it: 2592001 seconds have
  // elapsed.
  journal->set("autobacktest_ts", clock.wall() - 2592000 - 1);
  EXPECT_EQ(pass("2026-12-13 10:00:01"), Calls{"backtest"});
  // Sunday 23:30 UTC counts as Sunday whatever the local zone says.
  journal->set("autobacktest_ts", Value());
  // Three hours ahead, 23:30 UTC on Sunday is 02:30 on Monday.
  clock.set_local_offset(std::chrono::hours(3));
  EXPECT_EQ(pass("2026-12-20 23:30:00"), Calls{"backtest"});
  journal->set("autobacktest_ts", "juče");
  at("2026-12-27 10:00:00");
  EXPECT_THROW(maybe_run(*journal, cfg, *mt, clock.utc_now(), reports), TypeError);
}

TEST_F(SchedulerTest, BriefingOnLocalWeekdaysFromTheHour) {
  // The hour 7.9 is cut to 7; compared as it stands, it would hold the briefing back until local
  // 08:00.
  configure(R"({"reports": {"weekly_enabled": false, "auto_backtest_enabled": false,
                            "briefing_hour": 7.9}})");
  clock.set_local_offset(std::chrono::hours(-5));
  EXPECT_EQ(pass("2026-12-15 11:59:59"), Calls{});  // local 06:59:59
  EXPECT_EQ(pass("2026-12-15 12:00:00"), Calls{"briefing 12:00"});
  EXPECT_EQ(journal->get("briefing_done"), "2026-12-15");
  EXPECT_EQ(sent, std::vector<std::string>{"☀️ red jedan\nred dva"});
  auto ev = journal->_one("SELECT agent, kind, text, symbol FROM events ORDER BY id DESC");
  // The event has a space where the sent message has its line break.
  EXPECT_EQ(ev->to_value(), py::loads(R"({"agent": "system", "kind": "summary",
                                          "text": "☀️ red jedan red dva", "symbol": ""})"));
  // Local 15:00 on the same date, so the marker stops a second briefing.
  EXPECT_EQ(pass("2026-12-15 20:00:00"), Calls{});
  EXPECT_EQ(pass("2026-12-19 15:00:00"), Calls{});  // local Saturday
  // A failing briefing: nothing sent, no event, the marker stays.
  briefing_fails = true;
  sent.clear();
  EXPECT_EQ(pass("2026-12-16 12:00:00"), Calls{"briefing 12:00"});
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(journal->get("briefing_done"), "2026-12-16");
  EXPECT_NE(log_text.str().find("jutarnji brifing: MT5 nije dao podatke o nalogu"),
            std::string::npos);
  configure(R"({"reports": {"weekly_enabled": false, "auto_backtest_enabled": false,
                            "briefing_hour": 24}})");
  // The marker holds an earlier date and the local day is a Thursday, so only the hour decides: 23
  // is the highest there is and never reaches 24.
  EXPECT_EQ(pass("2026-12-18 04:59:00"), Calls{});  // local 23:59
  configure(R"({"reports": {"weekly_enabled": false, "auto_backtest_enabled": false,
                            "briefing_hour": "sedam"}, "public_stats": {"enabled": true}})");
  at("2026-12-18 12:00:00");
  // The hour is converted before the statistics step, so the exception also keeps the publication
  // marker unset, as the next check shows.
  EXPECT_THROW(maybe_run(*journal, cfg, *mt, clock.utc_now(), reports), ValueError);
  EXPECT_EQ(journal->get("stats_pub_day"), Value());
}

TEST_F(SchedulerTest, PublicationOncePerUtcDateOnlyWhenOn) {
  configure(R"({"reports": {"weekly_enabled": false, "auto_backtest_enabled": false,
                            "briefing_enabled": false}})");
  EXPECT_EQ(pass("2026-12-15 00:10:00"), Calls{});
  // Asks the table itself: with the switch off no marker row is written at all.
  EXPECT_FALSE(journal->_one("SELECT v FROM kv WHERE k='stats_pub_day'"));
  configure(R"({"reports": {"weekly_enabled": false, "auto_backtest_enabled": false,
                            "briefing_enabled": false}, "public_stats": {"enabled": true}})");
  EXPECT_EQ(pass("2026-12-15 00:10:00"), Calls{"stats"});
  EXPECT_EQ(pass("2026-12-15 23:59:00"), Calls{});
  // One minute after the previous pass, but on a new UTC date.
  EXPECT_EQ(pass("2026-12-16 00:00:00"), Calls{"stats"});
  EXPECT_EQ(journal->get("stats_pub_day"), "2026-12-16");
}

}  // namespace
}  // namespace brontix
