#pragma once
// The journal: the worker's one SQLite file in which everything the system sees, decides and does
// is recorded (trades, decisions, reviews, events, agent status, equity, AI costs, shadow trades,
// exit plans, mentor alerts, the command queue and a key-value store of JSON documents).
//
// Thread safety: one Journal owns one connection and one re-entrant lock; every statement and its
// fetch, and each compound step, hold that lock, so one object may be shared by all threads.
// Other Journal objects (and ReadOnlyJournal readers) may use the same file at the same time;
// SQLite's write-ahead-log locking applies between them, and a writer waits up to 30 s for
// another connection's write lock before the statement fails with SQLite's busy error.
//
// Errors: database failures raise SQLite::Exception to the caller; no operation retries. Journal
// time is UTC from the injected clock as "%Y-%m-%d %H:%M:%S"; the journal day is "%Y-%m-%d".
// Texts are stored as valid UTF-8 (invalid sequences replaced) and cuts count code points.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/value.h"
#include "journal/connection.h"
#include "journal/row.h"

namespace brontix {

// Fields of a new trade row (add_trade).
struct TradeFields {
  std::int64_t ticket = 0;
  std::string symbol;
  std::string side;
  double volume = 0.0;
  double entry = 0.0;
  double sl = 0.0;
  double tp = 0.0;
  double risk_usd = 0.0;
  std::optional<double> confidence{};  // none when no AI review ran
  std::string reason;
  std::string desk = "ai";
};

// Fields of a new shadow trade row (add_shadow).
struct ShadowFields {
  std::string desk;
  std::string symbol;
  std::string side;
  double volume = 0.0;
  double entry = 0.0;
  double sl = 0.0;
  double tp = 0.0;
  double risk_usd = 0.0;
  std::optional<std::int64_t> max_hold_min{};
  std::string reason;
  std::string kind = "ai";  // "ai", "watch" or "manual"
  std::optional<std::int64_t> src_ticket{};
  std::optional<double> manual_pnl{};
};

// Fields of a new review row (add_review).
struct ReviewFields {
  std::string desk;
  std::string symbol;
  std::string side;
  std::string verdict;  // "approve", "reduce" or "veto"
  std::string reason;
  std::optional<double> confidence{};
  std::optional<std::int64_t> ticket{};
  std::optional<std::int64_t> shadow_id{};
};

// The run of losses at the end of a desk's record.
struct LossStreak {
  int count = 0;                            // 0 to 10
  std::optional<std::string> last_close{};  // closed_at of the desk's newest closed trade
};

// Summary of the positions the user closed by hand.
struct Discipline {
  std::int64_t manual_closed = 0;
  double delta = 0.0;
  double manual_pnl = 0.0;
  double bot_pnl = 0.0;
  std::int64_t open = 0;
  // {"manual_closed", "delta", "manual_pnl", "bot_pnl", "open"} in that order.
  Value to_value() const;
};

// Closed results of one weekday (Monday 0) and UTC hour.
struct HeatCell {
  int wd = 0;
  int h = 0;
  std::int64_t n = 0;
  double pnl = 0.0;  // rounded to 2 decimals, half to even
  std::int64_t wins = 0;
  // {"wd", "h", "n", "pnl", "wins"} in that order.
  Value to_value() const;
};

// How the AI review's approvals and refusals turned out.
struct ReviewStats {
  std::int64_t approved = 0;
  std::int64_t vetoed = 0;
  std::int64_t shadow_closed = 0;
  double shadow_pnl = 0.0;
  // {"approved", "vetoed", "shadow_closed", "shadow_pnl"} in that order.
  Value to_value() const;
};

// Where a queued command came from: `from` names the chat it is answered in ("telegram"; empty
// for the dashboard and the floor itself), `sent_at` the journal time at which the user sent it
// (empty when unknown: its wait then counts from its queuing).
struct CommandOrigin {
  std::string from;
  std::string sent_at;
};

class Journal {
 public:
  // The 13 CREATE TABLE IF NOT EXISTS statements run at every open.
  static const char* const SCHEMA;

  // Opens (creating when missing) the file at `path`, creating its folder with parents first;
  // the file and its -wal and -shm files are for the owner only (existing ones are tightened);
  // sets the write-ahead log, a 30 s busy time-out and secure_delete; creates missing tables,
  // adds missing columns, the read indexes and the change counts (table `change_counts` kept by
  // triggers), all in one transaction. Raises whatever the folder
  // creation, the connection or a schema statement raises.
  explicit Journal(std::string path, const Clock& clock = SystemClock::instance());
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // The path given to the constructor.
  const std::string& path() const { return path_; }

  // ---- statements (bound parameters only; the lock is held for each) ----
  // Runs one statement; it is committed before the call returns. The result's lastrowid is read
  // under the lock right after the statement, so it is this statement's insert.
  ExecResult _exec(std::string_view sql, const SqlArgs& args = {});
  // First row or nullopt; never commits.
  std::optional<Row> _one(std::string_view sql, const SqlArgs& args = {});
  // All rows, empty when none; never commits.
  std::vector<Row> _all(std::string_view sql, const SqlArgs& args = {});

  // Journal time now: UTC "%Y-%m-%d %H:%M:%S" (19 characters). Journal day: UTC "%Y-%m-%d".
  std::string _now() const;
  std::string _today() const;

  // ---- agent status, events, decisions, AI costs, key-value entries ----
  // Inserts or replaces the agent's status row (text cut to 600 characters, stamp now).
  void set_agent(const std::string& agent, const std::string& state, std::string_view text = "",
                 const std::string& symbol = "");
  // Sets every agent's state to "idle"; texts and stamps stay.
  void idle_all();
  // Appends one event (text cut to 800 characters) and trims the feed to the newest id and the
  // 3000 ids below it, in one transaction that is rolled back when any step fails.
  void add_event(const std::string& agent, const std::string& kind, std::string_view text,
                 const std::string& symbol = "");
  // Appends one decision: `triggers` (a list) as JSON, NULL when null; the "analyst", "bull",
  // "bear" and "trader" answers of the `stages` mapping as JSON, NULL when missing or null.
  // Non-ASCII is kept. Throws TypeError when `stages` is neither a mapping nor null.
  void log_decision(const std::string& symbol, const Value& triggers, const Value& stages,
                    const std::string& risk_verdict, const std::string& final);
  // Books the cost of one language-model request under today's journal day.
  void add_api_cost(const std::string& agent, double usd);
  // Sum of today's costs; 0.0 when none.
  double api_spent_today();
  // The decoded value of key `k`, or `default_value` when the key has no row (a stored null
  // gives null). Throws ValueError when the stored text is not JSON.
  Value get(const std::string& k, const Value& default_value = nullptr);
  // Stores `v` as JSON text (non-ASCII kept) under `k`, one row per key.
  void set(const std::string& k, const Value& v);

  // ---- command queue ----
  // Queues a pending command with `payload` (JSON text or none) in `result` and where it came
  // from (`origin`, `sent_at`; null when empty); returns its id.
  std::int64_t add_command(const std::string& kind, std::int64_t ticket = 0, double fraction = 1.0,
                           const std::optional<std::string>& payload = std::nullopt,
                           const CommandOrigin& origin = {});
  // Queues a command and appends an event (as add_event) in one transaction: both rows are
  // written or, when any step fails, neither. Returns the command's id.
  std::int64_t add_command_with_event(const std::string& kind, std::int64_t ticket, double fraction,
                                      const std::optional<std::string>& payload,
                                      const std::string& agent, const std::string& event_kind,
                                      std::string_view text, const std::string& symbol = "");
  // Every pending row, oldest id first, every column. A row whose `taken` is not null was taken
  // by the consumer and not finished.
  std::vector<Row> pending_commands();
  // Marks row `cid` as taken by the consumer: `taken` becomes `note` (JSON text of an object
  // that holds at least the time, `at`). Committed before it returns, so a row is marked before
  // anything acts on it; a later call replaces the note. Status and result are left alone.
  void take_command(std::int64_t cid, std::string_view note);
  // Finishes row `cid` with `status`, `result` cut to 300 characters and done_at now.
  void finish_command(std::int64_t cid, const std::string& status, std::string_view result);
  // How long row `c` has waited: from when the user sent it (`sent_at`, when known) or else its
  // queuing (`ts`) to now by this journal's clock (negative when that time lies ahead); none when
  // the time is missing or not a journal time.
  std::optional<std::chrono::seconds> command_wait(const Row& c) const;

  // ---- trades, equity and account figures ----
  // Inserts the trade "open" at the current journal time, replacing any row of the ticket.
  void add_trade(const TradeFields& t);
  // Inserts the trade "open" with `opened_at` (a journal time text) as its opening time,
  // replacing any row of the ticket: the row of a position that the terminal holds and the
  // journal never recorded, taken over with the time the position was opened.
  void adopt_trade(const TradeFields& t, const std::string& opened_at);
  // adopt_trade and an event (as add_event) in one transaction: both rows are written or, when
  // any step fails, neither.
  void adopt_trade_with_event(const TradeFields& t, const std::string& opened_at,
                              const std::string& agent, const std::string& kind,
                              std::string_view text, const std::string& symbol);
  // The desk's open trades, every column, in the table's stored (ticket) order.
  std::vector<Row> open_trades(const std::string& desk = "ai");
  // The ticket's row whatever its status, or nullopt.
  std::optional<Row> trade(std::int64_t ticket);
  void mark_breakeven(std::int64_t ticket);
  void set_trade_volume(std::int64_t ticket, double volume);
  // Raises max_profit to `profit` when that is larger (a NULL counting as 0); never lowers it.
  void set_max_profit(std::int64_t ticket, double profit);
  void set_closed_by(std::int64_t ticket, const std::string& who);
  // Books the close now, whatever the status was.
  void close_trade(std::int64_t ticket, double profit, double exit_price);
  // At most `limit` closed trades (symbol, side, profit, risk_usd, reason, desk), newest close
  // first; only `desk`'s when it is a non-empty text.
  std::vector<Row> recent_closed(std::int64_t limit = 10,
                                 const std::optional<std::string>& desk = std::nullopt);
  // profit and closed_at of the trades closed at or after `since`, oldest first.
  std::vector<Row> closed_since(const std::string& since,
                                const std::optional<std::string>& desk = std::nullopt);
  // The desk's trades opened today, whatever their status.
  std::int64_t trades_opened_today(const std::string& desk = "ai");
  // Sum of the profits the desk closed today; 0.0 when none.
  double closed_pnl_today(const std::string& desk);
  // Losses in a row among the desk's ten newest closed trades, and its newest close stamp.
  LossStreak loss_streak(const std::string& desk);
  // Today's start equity: stored by the first call of the UTC day (read and insert in one
  // transaction), returned unchanged by every later call.
  double day_start_equity(double current_equity);
  // Writes the sample at the current journal time (a sample of the same second is replaced).
  void add_equity(double balance, double equity);
  // The larger of the highest sampled balance and `current`.
  double peak_balance(double current);
  // Manual-close summary over closed manual shadow trades (closed at or after `since` when
  // given and non-empty) and the count of open ones.
  Discipline discipline(const std::optional<std::string>& since = std::nullopt);
  // Closed results per (weekday, UTC hour) of every closed trade whose closed_at is a journal
  // time; other rows are skipped. One cell per (weekday, hour) met, in no set order.
  std::vector<HeatCell> heatmap();

  // ---- shadow trades and reviews ----
  // Inserts an open shadow trade at the current journal time; returns its id.
  std::int64_t add_shadow(const ShadowFields& s);
  // Every open shadow trade of every desk and kind, oldest id first.
  std::vector<Row> open_shadows();
  void close_shadow(std::int64_t sid, double profit, double exit_price);
  // Inserts a review stamped now.
  void add_review(const ReviewFields& r);
  ReviewStats review_stats();

  // ---- exit plans and mentor alerts ----
  // Writes the ticket's plan "active" now in one statement, carrying locked_usd over from an
  // active row of the ticket, else 0.
  void set_exit_plan(std::int64_t ticket, std::optional<double> target_usd,
                     std::optional<double> min_usd, std::optional<double> step_usd,
                     const std::string& note = "", std::optional<double> on_usd = std::nullopt);
  // The ticket's active plan, or nullopt.
  std::optional<Row> exit_plan(std::int64_t ticket);
  // Every active plan, ascending ticket.
  std::vector<Row> exit_plans();
  void update_exit_lock(std::int64_t ticket, double locked_usd);
  // Sets the plan's status; also its note when `note` is given (an empty text included).
  void finish_exit_plan(std::int64_t ticket, const std::string& status = "done",
                        const std::optional<std::string>& note = std::nullopt);
  // Inserts an active alert stamped now; `actions` stored as ASCII JSON list. Returns its id.
  std::int64_t add_alert(const std::string& rule, std::string_view text, std::int64_t ticket = 0,
                         const std::string& symbol = "",
                         const std::vector<std::string>& actions = {},
                         const std::string& severity = "info");
  // The newest six active alerts, highest id first.
  std::vector<Row> active_alerts();
  void dismiss_alert(std::int64_t aid, const std::string& status = "dismissed");
  // Closes every active alert of the ticket.
  void dismiss_alerts_for(std::int64_t ticket);
  // Whether an alert of `rule` and `ticket` of any status was written within `within_hours`.
  bool alert_fired(const std::string& rule, std::int64_t ticket = 0, double within_hours = 24.0);

 private:
  void open_layout();
  // Inserts one event and trims the feed; the caller holds the lock inside a transaction.
  void insert_event(const std::string& agent, const std::string& kind, std::string_view text,
                    const std::string& symbol);

  std::string path_;
  const Clock& clock_;
  Connection conn_;
};

// The dashboard's way of reading the journal file: a connection of its own opened with SQLite's
// read-only flag and a 5 s busy time-out. It never writes and never creates the file (opening a
// missing file raises). Thread safety: statements are serialised by the object's own lock.
// Closed results per (weekday, hour) read through `conn` (the body of Journal::heatmap).
std::vector<HeatCell> heatmap_of(Connection& conn);

class ReadOnlyJournal {
 public:
  explicit ReadOnlyJournal(const std::string& path);
  std::optional<Row> _one(std::string_view sql, const SqlArgs& args = {});
  std::vector<Row> _all(std::string_view sql, const SqlArgs& args = {});
  // The same heat map as Journal::heatmap, read through this connection.
  std::vector<HeatCell> heatmap();
  // The change counts of the tables whose closed-trade figures readers may keep (trades,
  // shadow_trades, reviews): {table: count}; each count grows with every insert, delete and
  // every update of a column those figures read. Empty when the file has no count table.
  std::vector<std::pair<std::string, std::int64_t>> change_counts();

 private:
  Connection conn_;
};

}  // namespace brontix
