// Trades, equity samples and the account figures read from them.
#include <sqlite3.h>

#include <array>
#include <chrono>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/py.h"
#include "journal/detail.h"
#include "journal/journal.h"

namespace brontix {
namespace {

// Upper limit of rows loss_streak reads, and so also the highest count it can report.
constexpr int kStreakRows = 10;

// An empty text means no filter, just like an absent value.
bool has_desk(const std::optional<std::string>& desk) { return desk && !desk->empty(); }

double real_of(const Value& v) { return v.is_null() ? 0.0 : py::to_float(v); }

// Reads weekday (Monday 0) and hour from journal times, or rejects texts that are not a valid
// "%Y-%m-%d %H:%M:%S". The strict 19-character form is read directly, remembering the weekday of
// the last date seen (rows arrive in time order); any other text goes through the lenient
// strptime rules.
class StampReader {
 public:
  // Sets wd and hour only when it returns true. 2024-12-31 23:59:59 gives wd 1 (Tuesday) and hour
  // 23.
  bool read(std::string_view stamp, int& wd, int& hour) {
    int h, mi, s;
    if (stamp.size() == 19 && stamp[10] == ' ' && stamp[13] == ':' && stamp[16] == ':' &&
        digits(stamp, 11, h) && digits(stamp, 14, mi) && digits(stamp, 17, s) && h < 24 &&
        mi < 60 && s < 60) {
      // The cached weekday only saves the calendar work. A row with another date replaces the
      // cache, so the order of rows affects speed but not results.
      if (stamp.compare(0, 10, last_date_, 0, 10) == 0 && last_wd_ >= 0) {
        wd = last_wd_;
        hour = h;
        return true;
      }
      int y, mo, d;
      if (stamp[4] == '-' && stamp[7] == '-' && digits(stamp, 0, y, 4) && digits(stamp, 5, mo) &&
          digits(stamp, 8, d)) {
        using namespace std::chrono;
        year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)},
                           day{static_cast<unsigned>(d)}};
        // ok() rejects dates such as 30 February. Those then reach strptime below, which has the
        // last word on every text the direct path does not accept.
        if (y >= 1 && ymd.ok()) {
          last_date_.assign(stamp.substr(0, 10));
          // iso_encoding counts Monday as 1 to Sunday as 7; subtracting 1 gives the Monday 0 form
          // that py::weekday also has to deliver for both paths to agree.
          last_wd_ = static_cast<int>(weekday{sys_days{ymd}}.iso_encoding()) - 1;
          wd = last_wd_;
          hour = h;
          return true;
        }
      }
    }
    try {
      py::DateTime t = py::strptime(stamp, "%Y-%m-%d %H:%M:%S").time;
      wd = py::weekday(t);
      auto day_start = std::chrono::floor<std::chrono::days>(t);
      hour = static_cast<int>(std::chrono::floor<std::chrono::hours>(t - day_start).count());
      return true;
    } catch (const ValueError&) {
      return false;
    }
  }

 private:
  // Reads exactly n digits and refuses signs and spaces. It does not check the length, so the
  // caller must have made sure that at + n lies within s; read() does so with its test for 19
  // characters.
  static bool digits(std::string_view s, std::size_t at, int& out, std::size_t n = 2) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      const char c = s[i];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    out = v;
    return true;
  }

  std::string last_date_;
  int last_wd_ = -1;
};

// Closed results per (weekday, hour) cell, gathered row by row inside the SQL engine.
struct HeatScan {
  struct Acc {
    std::int64_t n = 0;
    double pnl = 0.0;
    std::int64_t wins = 0;
  };
  // One slot for each hour of the week. The highest key is 6 * 24 + 23 = 167, so a key built from
  // a valid weekday and hour always fits.
  std::array<Acc, 7 * 24> acc{};
  std::vector<int> order;  // cell keys (wd * 24 + hour) in the order first met
  StampReader stamps;

  void add(std::string_view stamp, bool has_profit, double profit) {
    int wd = 0, hour = 0;
    if (!stamps.read(stamp, wd, hour)) return;
    // A closed trade without a numeric profit still counts in n, but adds 0 to the sum and is no
    // win.
    const double p = has_profit ? profit : 0.0;
    const int key = wd * 24 + hour;
    Acc& a = acc[static_cast<std::size_t>(key)];
    // Has to come before the increment, because n == 0 is what marks a cell as new; otherwise the
    // cell would be missing from the output.
    if (a.n == 0) order.push_back(key);
    a.n += 1;
    a.pnl += p;
    if (p > 0.0) a.wins += 1;
  }
};

}  // namespace

// A new trade is an adopted one whose opening time is the journal's current time.
void Journal::add_trade(const TradeFields& t) { adopt_trade(t, _now()); }

// The ticket is the primary key, so an existing row with this ticket is deleted and written anew.
// Columns not named here go back to their defaults: status 'open', breakeven_done 0, max_profit 0,
// and NULL for the closing fields.
void Journal::adopt_trade(const TradeFields& t, const std::string& opened_at) {
  _exec(
      "INSERT OR REPLACE INTO trades(ticket,symbol,side,volume,entry,sl,tp,risk_usd,confidence,"
      "reason,opened_at,desk) VALUES(?,?,?,?,?,?,?,?,?,?,?,?)",
      {t.ticket, t.symbol, t.side, t.volume, t.entry, t.sl, t.tp, t.risk_usd, t.confidence,
       t.reason, opened_at, t.desk});
}

std::vector<Row> Journal::open_trades(const std::string& desk) {
  return _all("SELECT * FROM trades WHERE status='open' AND desk=? ORDER BY ticket", {desk});
}

std::optional<Row> Journal::trade(std::int64_t ticket) {
  return _one("SELECT * FROM trades WHERE ticket=?", {ticket});
}

void Journal::mark_breakeven(std::int64_t ticket) {
  _exec("UPDATE trades SET breakeven_done=1 WHERE ticket=?", {ticket});
}

void Journal::set_trade_volume(std::int64_t ticket, double volume) {
  _exec("UPDATE trades SET volume=? WHERE ticket=?", {volume, ticket});
}

// Only ever raises the stored value, and counts NULL as 0. With 12.5 stored, a profit of 8 leaves
// 12.5 and one of 20 stores 20; a first profit of -3 gives 0. Doing the comparison inside the
// UPDATE avoids a gap between reading and writing.
void Journal::set_max_profit(std::int64_t ticket, double profit) {
  _exec(
      "UPDATE trades SET max_profit=CASE WHEN COALESCE(max_profit,0) >= ?1 "
      "THEN COALESCE(max_profit,0) ELSE ?1 END WHERE ticket=?2",
      {profit, ticket});
}

void Journal::set_closed_by(std::int64_t ticket, const std::string& who) {
  _exec("UPDATE trades SET closed_by=? WHERE ticket=?", {who, ticket});
}

// Status, time and figures change in one statement, so no reader sees a trade closed without its
// result.
void Journal::close_trade(std::int64_t ticket, double profit, double exit_price) {
  _exec("UPDATE trades SET status='closed', closed_at=?, profit=?, exit_price=? WHERE ticket=?",
        {_now(), profit, exit_price, ticket});
}

// Newest first. Journal times have whole seconds, so the ticket decides between trades closed in
// the same second.
std::vector<Row> Journal::recent_closed(std::int64_t limit,
                                        const std::optional<std::string>& desk) {
  if (has_desk(desk)) {
    return _all(
        "SELECT symbol,side,profit,risk_usd,reason,desk FROM trades "
        "WHERE status='closed' AND desk=? ORDER BY closed_at DESC, ticket DESC LIMIT ?",
        {*desk, limit});
  }
  return _all(
      "SELECT symbol,side,profit,risk_usd,reason,desk FROM trades "
      "WHERE status='closed' ORDER BY closed_at DESC, ticket DESC LIMIT ?",
      {limit});
}

// Oldest first, and a trade closed exactly at since is included. Comparing times as text works
// because the format runs from year to second with fixed widths.
std::vector<Row> Journal::closed_since(const std::string& since,
                                       const std::optional<std::string>& desk) {
  if (has_desk(desk)) {
    return _all(
        "SELECT profit, closed_at FROM trades WHERE status='closed' AND desk=? AND closed_at>=? "
        "ORDER BY closed_at, ticket",
        {*desk, since});
  }
  return _all(
      "SELECT profit, closed_at FROM trades WHERE status='closed' AND closed_at>=? "
      "ORDER BY closed_at, ticket",
      {since});
}

std::int64_t Journal::trades_opened_today(const std::string& desk) {
  const std::string today = _today();
  // The range is the same test as the prefix test for texts; it lets the index do the work.
  auto row = _one(
      "SELECT COUNT(*) FROM trades WHERE desk=? AND opened_at>=? AND opened_at<? "
      "AND substr(opened_at,1,10)=?",
      {desk, today, journal_detail::prefix_end(today), today});
  // COUNT without GROUP BY yields one row even when nothing matches, so the optional can be read
  // directly.
  return (*row)[0].get<std::int64_t>();
}

double Journal::closed_pnl_today(const std::string& desk) {
  const std::string today = _today();
  // SUM over no rows is NULL, which COALESCE turns into 0 for a day without closed trades.
  auto row = _one(
      "SELECT COALESCE(SUM(profit),0) FROM trades WHERE desk=? AND status='closed' "
      "AND closed_at>=? AND closed_at<? AND substr(closed_at,1,10)=?",
      {desk, today, journal_detail::prefix_end(today), today});
  return py::to_float((*row)[0]);
}

// Counts losses from the newest closed trade backwards and stops at the first that is not a loss.
// Profits of -5, -2, 3, -1, newest first, give 2. last_close is the time of the newest closed
// trade, also when that one was a win and the count is 0.
LossStreak Journal::loss_streak(const std::string& desk) {
  auto rows = _all(
      "SELECT profit, closed_at FROM trades WHERE desk=? AND status='closed' "
      "ORDER BY closed_at DESC, ticket DESC LIMIT ?",
      {desk, kStreakRows});
  LossStreak out;
  if (rows.empty()) return out;
  for (const Row& r : rows) {
    const Value& p = r[0];
    // A zero result, a missing one and one that is not a number all end the streak.
    if (p.is_null() || !p.is_number() || p.get<double>() >= 0.0) break;
    ++out.count;
  }
  const Value& last = rows.front()[1];
  if (last.is_string()) out.last_close = last.get<std::string>();
  return out;
}

// The first call of a day stores its equity and later calls that day get the stored value back,
// whatever they pass in. Lock and write transaction span both the read and the insert, so two
// callers cannot both find the day missing.
double Journal::day_start_equity(double current_equity) {
  const std::string today = _today();
  std::lock_guard<std::recursive_mutex> hold(conn_.lock());
  SQLite::Database& db = conn_.db();
  WriteTransaction tx(db);
  SQLite::Statement read(db, "SELECT start_equity FROM day_state WHERE day=?");
  read.bind(1, today);
  if (read.executeStep()) {
    // The value has to be taken out before the reset, after which the column can no longer be
    // read. The reset ends the running SELECT, so that the commit does not leave its read open.
    double start = real_of(Connection::column_value(read, 0));
    read.reset();
    tx.commit();
    return start;
  }
  read.reset();
  SQLite::Statement insert(db, "INSERT INTO day_state(day,start_equity) VALUES(?,?)");
  insert.bind(1, today);
  insert.bind(2, current_equity);
  insert.exec();
  tx.commit();
  return current_equity;
}

// ts is the primary key and has whole seconds, so a second sample within the same second replaces
// the first.
void Journal::add_equity(double balance, double equity) {
  _exec("INSERT OR REPLACE INTO equity_history(ts,balance,equity) VALUES(?,?,?)",
        {_now(), balance, equity});
}

// MAX over an empty table is one row holding NULL, in which case current is the peak. Otherwise
// the larger of the two wins: 1000 stored and 1200 now give 1200. Nothing is written here.
double Journal::peak_balance(double current) {
  auto row = _one("SELECT MAX(balance) FROM equity_history");
  const Value& top = (*row)[0];
  if (top.is_null()) return current;
  double peak = py::to_float(top);
  return current > peak ? current : peak;
}

Discipline Journal::discipline(const std::optional<std::string>& since) {
  // The text ends inside its WHERE clause so that the time limit can be appended with AND. Suppose
  // two closed rows have profits 30 and -10 and manual_pnl 12 and NULL: delta is 18 - 10 = 8,
  // manual_pnl 12 and bot_pnl 20.
  static constexpr const char* kSums =
      "SELECT COUNT(*), COALESCE(SUM(profit - COALESCE(manual_pnl,0)),0), "
      "COALESCE(SUM(manual_pnl),0), COALESCE(SUM(profit),0) FROM shadow_trades "
      "WHERE kind='manual' AND status='closed'";
  std::optional<Row> sums =
      has_desk(since) ? _one(std::string(kSums) + " AND closed_at>=?", {*since}) : _one(kSums);
  // since does not apply here, because trades still open have no closing time to compare.
  auto open = _one("SELECT COUNT(*) FROM shadow_trades WHERE kind='manual' AND status='open'");
  Discipline d;
  d.manual_closed = (*sums)[0].get<std::int64_t>();
  d.delta = real_of((*sums)[1]);
  d.manual_pnl = real_of((*sums)[2]);
  d.bot_pnl = real_of((*sums)[3]);
  d.open = (*open)[0].get<std::int64_t>();
  return d;
}

std::vector<HeatCell> Journal::heatmap() { return heatmap_of(conn_); }

// Folds the rows in a callback instead of first collecting them as Row objects. Cells come out in
// the order first met, and hours without a readable closed trade are left out.
std::vector<HeatCell> heatmap_of(Connection& conn) {
  HeatScan scan;
  conn.fold(
      "SELECT brx_fold(closed_at, profit) FROM trades "
      "WHERE status='closed' AND closed_at IS NOT NULL",
      {}, [&scan](int, sqlite3_value** argv) {
        if (sqlite3_value_type(argv[0]) != SQLITE_TEXT) return;
        // SQLite owns this text and keeps it valid only during the callback. The view must not be
        // stored; StampReader copies the date it remembers.
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
        const auto size = static_cast<std::size_t>(sqlite3_value_bytes(argv[0]));
        const int type = sqlite3_value_type(argv[1]);
        const bool number = type == SQLITE_INTEGER || type == SQLITE_FLOAT;
        scan.add(std::string_view(text, size), number,
                 number ? sqlite3_value_double(argv[1]) : 0.0);
      });
  std::vector<HeatCell> out;
  out.reserve(scan.order.size());
  for (int key : scan.order) {
    const HeatScan::Acc& a = scan.acc[static_cast<std::size_t>(key)];
    // Undoes the key, so 47 becomes weekday 1, hour 23. Rounding happens once on the finished sum,
    // so that rounding errors of single rows do not add up.
    out.push_back(HeatCell{key / 24, key % 24, a.n, py::round(a.pnl, 2), a.wins});
  }
  return out;
}

}  // namespace brontix
