// Exit plans (one per position) and mentor alerts.
#include <chrono>

#include "core/json.h"
#include "core/py.h"
#include "journal/journal.h"

namespace brontix {

// REPLACE removes the old row, so `created_at` and the other columns start afresh and only the
// lock is carried. An active plan locked at 40 keeps 40; with no row, or a finished one, COALESCE
// gives 0. The number ?1 appears twice but is one parameter, so seven values are bound.
void Journal::set_exit_plan(std::int64_t ticket, std::optional<double> target_usd,
                            std::optional<double> min_usd, std::optional<double> step_usd,
                            const std::string& note, std::optional<double> on_usd) {
  // One statement reads the carried lock and writes the row, so a concurrent update_exit_lock
  // lands either before (and is carried) or after.
  _exec(
      "INSERT OR REPLACE INTO exit_plans(ticket,target_usd,min_usd,step_usd,locked_usd,created_at,"
      "status,note,on_usd) VALUES(?1,?2,?3,?4,"
      "COALESCE((SELECT locked_usd FROM exit_plans WHERE ticket=?1 AND status='active'),0),"
      "?5,'active',?6,?7)",
      {ticket, target_usd, min_usd, step_usd, _now(), note, on_usd});
}

// A finished plan stays in the table but counts as absent here.
std::optional<Row> Journal::exit_plan(std::int64_t ticket) {
  return _one("SELECT * FROM exit_plans WHERE ticket=? AND status='active'", {ticket});
}

std::vector<Row> Journal::exit_plans() {
  return _all("SELECT * FROM exit_plans WHERE status='active' ORDER BY ticket");
}

// Has no status condition, so a finished row is changed too; set_exit_plan ignores that value
// later. An unknown ticket changes nothing.
void Journal::update_exit_lock(std::int64_t ticket, double locked_usd) {
  _exec("UPDATE exit_plans SET locked_usd=? WHERE ticket=?", {locked_usd, ticket});
}

void Journal::finish_exit_plan(std::int64_t ticket, const std::string& status,
                               const std::optional<std::string>& note) {
  // nullopt keeps the stored note, whereas an empty string overwrites it.
  if (note) {
    _exec("UPDATE exit_plans SET status=?, note=? WHERE ticket=?", {status, *note, ticket});
  } else {
    _exec("UPDATE exit_plans SET status=? WHERE ticket=?", {status, ticket});
  }
}

std::int64_t Journal::add_alert(const std::string& rule, std::string_view text, std::int64_t ticket,
                                const std::string& symbol, const std::vector<std::string>& actions,
                                const std::string& severity) {
  Value list = Value::array();
  for (const auto& a : actions) list.push_back(py::valid_utf8(a) ? a : py::fix_utf8(a));
  std::string encoded = py::dumps(list);  // non-ASCII written as \u escapes
  // `status` is not listed, so the table's default supplies it. The id comes from the same locked
  // execution, so another thread's insert cannot replace it.
  return _exec(
             "INSERT INTO mentor_alerts(ts,rule,ticket,symbol,text,actions,severity) "
             "VALUES(?,?,?,?,?,?,?)",
             {_now(), rule, ticket, symbol, text, encoded, severity})
      .lastrowid;
}

std::vector<Row> Journal::active_alerts() {
  // Older active alerts beyond the newest six keep their status and appear once newer ones are
  // dismissed.
  return _all("SELECT * FROM mentor_alerts WHERE status='active' ORDER BY id DESC LIMIT 6");
}

void Journal::dismiss_alert(std::int64_t aid, const std::string& status) {
  _exec("UPDATE mentor_alerts SET status=?, done_at=? WHERE id=?", {status, _now(), aid});
}

void Journal::dismiss_alerts_for(std::int64_t ticket) {
  // The status condition keeps the outcome and `done_at` of alerts dismissed earlier.
  _exec("UPDATE mentor_alerts SET status='closed', done_at=? WHERE ticket=? AND status='active'",
        {_now(), ticket});
}

bool Journal::alert_fired(const std::string& rule, std::int64_t ticket, double within_hours) {
  // Microseconds allow fractional hours: 0.5 becomes 1,800,000,000.
  const auto window = std::chrono::microseconds{py::round(within_hours * 3600e6)};
  const UtcTime since_time = clock_.utc_now() - window;
  // Stored stamps have whole seconds, so the limit is floored to match: at 22:00:00.7 a 12-hour
  // window starts at 10:00:00 and still includes an alert of that second. The fixed-width format
  // makes text order equal time order.
  const std::string since =
      py::strftime(std::chrono::floor<std::chrono::seconds>(since_time), "%Y-%m-%d %H:%M:%S");
  // Status is not tested, so a dismissed alert still counts as fired.
  return _one("SELECT 1 FROM mentor_alerts WHERE rule=? AND ticket=? AND ts>=? LIMIT 1",
              {rule, ticket, since})
      .has_value();
}

}  // namespace brontix
