// The report scheduler: decides once per pass of the floor's main loop which periodic report is
// due. Every marker lives in the journal and is written before its report runs.
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>

#include "config/keys.h"
#include "config/notify.h"
#include "core/errors.h"
#include "core/py.h"
#include "journal/journal.h"
#include "reports/reports.h"

namespace brontix {

namespace {

// Compares the current time with four journal markers and starts the reports that are due, in the
// order weekly, backtest, briefing, statistics. The short maybe_run supplies the real report
// functions and hands over to the long one, which the tests call with fakes. Because a marker is
// saved before its report starts, a report that throws is not tried again in the same period. The
// weekly, backtest and briefing calls log a std::exception and let the pass go on.
constexpr double kBacktestPeriod = 2592000.0;  // 30 days in seconds

std::string local_date(const LocalTime& t) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.year, t.month, t.day);
  return buf;
}

}  // namespace

ScheduledReports default_reports() {
  ScheduledReports r;
  r.send_weekly = [](Journal& j, const Value& cfg) { send_weekly(j, cfg); };
  r.auto_backtest = [](Journal& j, const Value& cfg, MT5Client& mt) { auto_backtest(j, cfg, mt); };
  r.morning_briefing = [](Journal& j, const Value& cfg, MT5Client& mt, UtcTime now) {
    return morning_briefing(j, cfg, mt, now);
  };
  r.publish_stats = [](Journal& j, const Value& cfg, MT5Client& mt) { publish_stats(j, cfg, mt); };
  r.notify = [](const std::string& text) { notify::send(text); };
  r.clock = &SystemClock::instance();
  return r;
}

void maybe_run(Journal& journal, LiveConfig& cfg, MT5Client& mt, UtcTime now) {
  static const ScheduledReports reports = default_reports();
  maybe_run(journal, cfg, mt, now, reports);
}

void maybe_run(Journal& journal, LiveConfig& cfg, MT5Client& mt, UtcTime now,
               const ScheduledReports& reports) {
  const Clock& clock = reports.clock ? *reports.clock : SystemClock::instance();
  auto& log = report_log();
  const LocalTime utc = break_down(now);
  // Holds this snapshot for the whole pass, as the switches below are read from it; each report
  // gets a fresh read and may see newer settings.
  std::shared_ptr<const Value> conf = cfg.read();
  const Value& section = brontix::section(*conf, {"reports"});
  const std::string week = py::iso_week(now);

  // Weekday 0 is Monday. A Monday with no pass from 06:00 UTC on is not made up on Tuesday.
  if (get_bool(section, {"weekly_enabled"}, true) && utc.weekday == 0 && utc.hour >= 6 &&
      journal.get("weekly_done") != Value(week)) {
    journal.set("weekly_done", week);
    try {
      reports.send_weekly(journal, *cfg.read());
    } catch (const std::exception& e) {
      log.warn("nedeljni izveštaj: {}", e.what());
    }
  }

  if (get_bool(section, {"auto_backtest_enabled"}, true)) {
    const Value last = journal.get("autobacktest_ts", 0);
    // Checked on every weekday and outside the try, so a text marker ends the pass before the
    // briefing and the statistics.
    if (!last.is_null() && !last.is_number()) throw TypeError("autobacktest_ts nije broj");
    const double last_ts = last.is_null() ? 0.0 : last.get<double>();
    // The marker is set on a Sunday, so 28 days later is too soon and the next run falls on the
    // fifth Sunday, about 35 days on.
    if (clock.wall() - last_ts > kBacktestPeriod && utc.weekday == 6) {
      journal.set("autobacktest_ts", clock.wall());
      try {
        reports.auto_backtest(journal, *cfg.read(), mt);
      } catch (const std::exception& e) {
        log.warn("auto bektest: {}", e.what());
      }
    }
  }

  if (get_bool(section, {"briefing_enabled"}, true)) {
    const LocalTime local = clock.local_now();
    const auto hour_value = section.find("briefing_hour");
    // Converted outside the try: a fraction is cut (7.9 gives 7), and text that is no number
    // throws out of the pass.
    const std::int64_t hour = hour_value == section.end() ? 7 : py::to_int(*hour_value);
    // The marker holds the local date, matching the local weekday and hour tested below, not the
    // UTC date.
    const std::string key = local_date(local);
    if (local.weekday < 5 && local.hour >= hour && journal.get("briefing_done") != Value(key)) {
      journal.set("briefing_done", key);
      try {
        const std::string text = reports.morning_briefing(journal, *cfg.read(), mt, now);
        reports.notify(text);
        std::string one_line = text;
        for (char& c : one_line)
          if (c == '\n') c = ' ';
        // Reached only if both the briefing and the notification returned without throwing.
        journal.add_event("system", "summary", one_line);
      } catch (const std::exception& e) {
        log.warn("jutarnji brifing: {}", e.what());
      }
    }
  }

  if (get_bool(*conf, {"public_stats", "enabled"}, false)) {
    const std::string day = py::strftime(now, "%Y-%m-%d");
    if (journal.get("stats_pub_day") != Value(day)) {
      journal.set("stats_pub_day", day);
      reports.publish_stats(journal, *cfg.read(), mt);
    }
  }
}

}  // namespace brontix
