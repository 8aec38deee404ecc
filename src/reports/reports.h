#pragma once
// The reports: the scheduler that the floor's main loop calls on every pass, the weekly chart
// report, the weekday morning briefing with the discipline line, the monthly automatic
// backtest, the daily statistics publication and the chart of one trade.
//
// Every report logs through the logger "izvestaj"; images lie in data/reports under the
// application folder (`root()`). Texts are built in Serbian and translated with `tr` only where
// they leave the system (Telegram, images). The operations run on the caller's thread: the
// scheduler and its reports on the worker's main thread, the trade chart on the "commands"
// thread; the two image renderers share no drawing state (see reports/chart.h).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "backtest/runner.h"
#include "backtest/simulate.h"
#include "core/clock.h"
#include "core/live_config.h"
#include "core/value.h"

namespace spdlog {
class logger;
}

namespace brontix {

class Journal;
class MT5Client;

// The reports' logger, "izvestaj".
spdlog::logger& report_log();
// data/reports under the application folder.
std::filesystem::path reports_dir();

// ---- weekly chart report ----

// The weekly image (1100 x 792 PNG) over the `days` days before now: equity curve, result per
// instrument, counts, discipline line and lessons. Reads the journal; throws what it throws.
std::string weekly_png(Journal& journal, const Value& cfg, int days = 7,
                       const Clock& clock = SystemClock::instance());
// Saves the weekly image as data/reports/nedelja-<UTC date>.png, sends it to the Telegram chat
// (sendPhoto, 30 s) when credentials are known, records `weekly_report` and an event, and
// answers the file name. An upload failure or a Bot API error answer logs one warning with the
// token masked; other failures throw before anything is sent or recorded.
std::optional<std::string> send_weekly(Journal& journal, const Value& cfg,
                                       const Clock& clock = SystemClock::instance());

// ---- morning briefing and discipline line ----

// The briefing text (up to six lines) at the UTC time `now`. Throws when the terminal gives no
// account record, the journal fails or a stored entry has an unexpected shape.
std::string morning_briefing(Journal& journal, const Value& cfg, MT5Client& mt, UtcTime now);
// One line on what the manual closes cost or earned since `since` (journal time, inclusive;
// all closes when none). Never throws: a journal failure gives the empty text.
std::string discipline_line(Journal& journal,
                            const std::optional<std::string>& since = std::nullopt);

// ---- automatic monthly backtest ----

// One replay of a strategy on a symbol: its trades and the time from the first to the last bar of
// the history it replayed (none when that history held no bar).
struct SymbolReplay {
  TradeTable trades;
  std::optional<std::chrono::seconds> span;
};

// The backtester's operations as the monthly run uses them; `default_backtest_ops()` gives the
// real ones. A run that lacks one of them fails with the warning "auto bektest nije moguć".
struct BacktestOps {
  // Exports `days` days of one-minute history of the symbols into data/history; StopRequest when
  // there is no terminal interface.
  std::function<void(const std::vector<std::string>& symbols, int days)> export_history;
  std::function<Value()> load_specs;
  std::function<Rules(const Value& desk, const Value& risk, double volume)> rules_from_desk;
  // One strategy on one symbol from the date `since` on, with the symbol's history taken from
  // `cache`; StopRequest when the symbol has no history file.
  std::function<SymbolReplay(const std::string& symbol, const std::string& strategy,
                             const Value& params, const Rules& rules, const Value& specs,
                             const std::string& since, M1Cache* cache)>
      run_symbol;
  std::function<Value(const TradeTable&)> stats;
};
BacktestOps default_backtest_ops();

// Replays every enabled desk on each of its symbols over the last 365 days, stores and announces
// the result; answers the record, or none when the backtester is missing or the export stopped.
// The notice names the span of history actually replayed (the shortest over the symbols, and
// per desk over its own symbols): whole days below three months, else whole months, and says
// that a span below nine months makes the rating unreliable. The record's `since` is the start
// of the window asked for.
// Uses the calling thread and one helper thread, and one symbol's history at a time.
std::optional<Value> auto_backtest(Journal& journal, const Value& cfg, MT5Client& mt,
                                   const BacktestOps& ops = default_backtest_ops(),
                                   const Clock& clock = SystemClock::instance());

// ---- statistics publication ----

// Posts the account figures and the latest closed trades to <server>/admin/stats with the
// shared secret, when `public_stats.enabled` is on and both server and secret are known. The
// secret goes only over https or to a loopback address. Never throws.
void publish_stats(Journal& journal, const Value& cfg, MT5Client& mt,
                   const Clock& clock = SystemClock::instance());

// ---- trade chart ----

// Draws the candles around one trade with its levels, holding span and marks into
// data/reports/trade-<ticket>.png and answers the file name; none when the trade is unknown or
// the terminal gives fewer than 5 bars. Other failures throw.
std::optional<std::string> trade_chart(Journal& journal, MT5Client& mt, std::int64_t ticket,
                                       const Value& desk_cfg = Value(),
                                       const Clock& clock = SystemClock::instance());

// ---- scheduler ----

// What the scheduler starts; the defaults are the operations above and notify::send.
struct ScheduledReports {
  std::function<void(Journal&, const Value& cfg)> send_weekly;
  std::function<void(Journal&, const Value& cfg, MT5Client&)> auto_backtest;
  std::function<std::string(Journal&, const Value& cfg, MT5Client&, UtcTime)> morning_briefing;
  std::function<void(Journal&, const Value& cfg, MT5Client&)> publish_stats;
  std::function<void(const std::string&)> notify;
  // The machine clock: seconds since 1970 for the backtest marker, local time for the briefing.
  const Clock* clock = nullptr;
};
ScheduledReports default_reports();

// One pass of the report scheduler at the floor's UTC time `now`: starts each periodic report
// that is due, storing its marker in the journal first. Errors of the marker reads and writes,
// of a `briefing_hour` that is not an integer and of the publication pass on to the caller.
void maybe_run(Journal& journal, LiveConfig& cfg, MT5Client& mt, UtcTime now);
void maybe_run(Journal& journal, LiveConfig& cfg, MT5Client& mt, UtcTime now,
               const ScheduledReports& reports);

}  // namespace brontix
