// The daily summary: once per UTC day, the previous day on which the floor ran, then the AI
// reviewer's lessons from it.
#include "ai/desk.h"
#include "core/log.h"
#include "core/py.h"
#include "floor/floor.h"
#include "floor/floor_detail.h"
#include "journal/journal.h"

namespace brontix {

using namespace floor_detail;

namespace {

// The rows as a list of mappings.
Value rows_value(const std::vector<Row>& rows) {
  // Starting from an array makes an empty result an empty list and not a null.
  Value out = Value::array();
  for (const Row& r : rows) out.push_back(r.to_value());
  return out;
}

// A null counts as 0; other values go through the number conversion, which may throw.
double number(const Value& v) { return v.is_null() ? 0.0 : py::to_float(v); }

}  // namespace

// The stored marker is the last day on which this ran. With none stored, today is noted and
// nothing is sent. If the marker says 2025-03-01 and today is 2025-03-04, the summary covers 1
// March and the marker moves to 4 March.
void Floor::daily_summary() {
  const std::string today = py::strftime(clock_.utc_now(), "%Y-%m-%d");
  const Value last_v = j_.get("last_summary_day", nullptr);
  if (last_v.is_string() && last_v.get<std::string>() == today) return;
  if (last_v.is_null()) {
    j_.set("last_summary_day", today);
    return;
  }
  const std::string day = text_of(last_v);

  // The figures first: the day's marker is written only once they were read.
  const auto trades = j_._one(
      "SELECT COUNT(*) AS n, COALESCE(SUM(profit), 0) AS pnl, "
      "COALESCE(SUM(CASE WHEN profit > 0 THEN 1 ELSE 0 END), 0) AS wins "
      "FROM trades WHERE status='closed' AND substr(closed_at, 1, 10)=?",
      {day});
  const auto spend =
      j_._one("SELECT COALESCE(SUM(usd), 0) AS usd FROM api_costs WHERE day=?", {day});
  const ReviewStats stats = j_.review_stats();
  double balance = 0.0;
  // The live account is preferred, then the last snapshot. With neither, the exception leaves the
  // marker as it was, so the next pass of the supervision loop tries the same day again.
  if (const auto account = mt_.account()) {
    balance = account->balance;
  } else {
    const auto snap = last_snap();
    if (snap->empty()) throw std::runtime_error("MT5 nije vratio podatke o nalogu");
    balance = snap->account.balance;
  }
  const std::int64_t n = trades ? py::to_int((*trades)["n"]) : 0;
  const double pnl = trades ? number((*trades)["pnl"]) : 0.0;
  const std::int64_t wins = trades ? py::to_int((*trades)["wins"]) : 0;
  const double usd = spend ? number((*spend)["usd"]) : 0.0;
  // Written before anything is sent: a failure while sending or logging does not make the next
  // pass send the same summary again.
  j_.set("last_summary_day", today);

  const std::string text =
      "📊 Dan " + day + ": " + std::to_string(n) + " zatvorenih trejdova (" + std::to_string(wins) +
      " u plusu), P&L " + py::signed_fixed(pnl, 2) + "$, AI trošak $" + py::fixed(usd, 2) +
      ". Balans sada " + py::fixed(balance, 2) + ". AI do sada odobrio " +
      std::to_string(stats.approved) + ", odbio " + std::to_string(stats.vetoed) +
      "; odbijeni (senka) bi doneli " + py::signed_fixed(stats.shadow_pnl, 2) + "$.";
  log().info("{}", text);
  send(text);
  // Drops the sign and the space after it, which the chat notice has and the event does not need.
  j_.add_event("system", "summary", drop_chars(text, 2));

  // A day without closed trades gives the reviewer nothing to learn from, so no request is made
  // for it.
  if (!ai_ || !flag(section(*cfg_.read(), "grok"), "reflect", true) || n == 0) return;
  lessons_review(day);
}

// A failure in here is only logged, because the summary has already gone out and its day is
// marked. There is no second attempt for that day.
void Floor::lessons_review(const std::string& day) {
  try {
    const Value trades = rows_value(j_._all(
        "SELECT symbol, side, desk, profit, risk_usd, reason, opened_at, closed_at FROM trades "
        "WHERE status='closed' AND substr(closed_at, 1, 10)=? ORDER BY closed_at",
        {day}));
    const Value reviews =
        rows_value(j_._all("SELECT symbol, side, verdict, confidence, reason FROM reviews "
                           "WHERE substr(ts, 1, 10)=?",
                           {day}));
    const Value shadow =
        rows_value(j_._all("SELECT symbol, side, profit, reason FROM shadow_trades "
                           "WHERE status='closed' AND substr(closed_at, 1, 10)=?",
                           {day}));
    const Value data = ai_->reflect(day, trades, reviews, shadow);
    Value lessons = Value::array();
    const Value got = data.is_object() && data.contains("lessons") ? data["lessons"] : Value();
    if (got.is_array()) {
      // At most five lessons are kept, and a single text is accepted as a list of one. An answer
      // of another shape gives an empty list, which still replaces the stored lessons.
      for (std::size_t i = 0; i < got.size() && i < 5; ++i) lessons.push_back(got[i]);
    } else if (got.is_string() && !got.get<std::string>().empty()) {
      lessons.push_back(got);
    }
    j_.set("lessons", lessons);
    j_.set("lessons_day", day);
  } catch (const std::exception& e) {
    log().warn("Pregled dana nije uspeo: {}", e.what());
  }
}

}  // namespace brontix
