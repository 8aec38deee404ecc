// The morning briefing and the discipline line.
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "broker/mt5_client.h"
#include "config/keys.h"
#include "core/errors.h"
#include "core/py.h"
#include "journal/journal.h"
#include "reports/common.h"
#include "reports/reports.h"

namespace brontix {

using reports_detail::num;
using reports_detail::side_word;
using reports_detail::signed_shown;

namespace {

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// A field of a stored entry as text; missing or null gives "".
std::string field_text(const Value& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || it->is_null()) return "";
  return py::str(*it);
}

// A stored list: missing, null or empty gives the empty list; another shape raises.
const Value& stored_list(const Value& v) {
  // Static, so the reference handed back for an empty value outlives the call. Otherwise the
  // result refers to the argument itself, which the caller has to keep alive in a named variable
  // while it walks the list.
  static const Value empty = Value::array();
  if (!py::truthy(v)) return empty;
  if (!v.is_array()) throw TypeError("stored entry is not a list");
  return v;
}

}  // namespace

std::string morning_briefing(Journal& journal, const Value& cfg, MT5Client& mt, UtcTime now) {
  const auto account = mt.account();
  if (!account) throw std::runtime_error("MT5 nije dao podatke o nalogu");
  // The night reaches back 14 hours: at 07:00 it starts at 17:00 the day before. The text runs
  // from year down to second in fixed width, so comparing it with stored times as text also
  // compares them in time.
  const std::string overnight_since =
      py::strftime(now - std::chrono::hours(14), "%Y-%m-%d %H:%M:%S");
  const auto closed = journal._all(
      "SELECT symbol, side, profit FROM trades WHERE status='closed' AND closed_at>=? ORDER BY "
      "closed_at",
      {overnight_since});
  // Equity includes the floating result of open positions, so the change shown for today moves
  // with them even when nothing was closed.
  const double start = journal.day_start_equity(account->equity);

  std::vector<std::string> lines;
  lines.push_back("☀️ Jutarnji brifing " + py::strftime(now, "%d.%m.") + ": balans " +
                  py::fixed(account->balance, 2) + "$, kapital " + py::fixed(account->equity, 2) +
                  "$ (" + signed_shown(account->equity - start, 2) + "$ danas).");

  std::vector<std::string> items;
  for (const auto& r : closed)
    items.push_back(py::str(r["symbol"]) + " " + side_word(r["side"]) + " " +
                    signed_shown(num(r["profit"]), 2) + "$");
  lines.push_back(items.empty() ? "Preko noći: bez zatvorenih trejdova."
                                : "Preko noći: " + join(items, ", ") + ".");

  // One list serves the night, the open positions and the news in turn; without clearing it,
  // entries of one section would show up again in the next.
  items.clear();
  const Value snapshot = journal.get("snapshot", Value::object());
  if (py::truthy(snapshot)) {
    if (!snapshot.is_object()) throw TypeError("snapshot is not a mapping");
    const Value positions = snapshot.value("positions", Value());
    for (const Value& p : stored_list(positions)) {
      items.push_back(field_text(p, "symbol") + " " + side_word(p.value("side", Value())) + " " +
                      py::repr(num(p.value("volume", Value()))) + " lot " +
                      signed_shown(num(p.value("profit", Value())), 2) + "$");
    }
  }
  lines.push_back(items.empty() ? "Otvoreno: ništa." : "Otvoreno: " + join(items, ", ") + ".");

  items.clear();
  const std::string today = py::strftime(now, "%Y-%m-%d");
  const Value news = journal.get("news", Value::object());
  if (py::truthy(news)) {
    if (!news.is_object()) throw TypeError("news is not a mapping");
    const Value events = news.value("high_impact_events", Value());
    for (const Value& e : stored_list(events)) {
      const std::string t = field_text(e, "time_utc");
      // Keeps events whose time begins with today's date. A missing time reads as "", which does
      // not match either, so such an event is left out.
      if (t.rfind(today, 0) != 0) continue;
      // In "2030-01-02 14:30:00" the five characters from position 11 are "14:30"; a date alone
      // has ten characters and leaves the time blank.
      items.push_back((t.size() > 11 ? t.substr(11, 5) : std::string()) + " UTC " +
                      field_text(e, "currency") + " " + py::cut(field_text(e, "name"), 40));
      // Six events at most, taken in stored order; nothing here sorts them by time.
      if (items.size() == 6) break;
    }
  }
  lines.push_back(items.empty() ? "Važne vesti danas: nema zakazanih."
                                : "Važne vesti danas: " + join(items, "; ") + ".");

  const Value stored_lessons = journal.get("lessons", Value::array());
  const Value& lessons = stored_list(stored_lessons);
  if (!lessons.empty()) {
    // Just the first stored lesson is shown. Text is taken as it is, another type goes through its
    // text form.
    const Value& first = lessons.at(0);
    lines.push_back("Pouka: " +
                    py::cut(first.is_string() ? first.get<std::string>() : py::str(first), 120));
  }
  if (get_bool(cfg, {"runtime", "paused"}, false))
    lines.push_back("⏸ Bot je na PAUZI – nove pozicije se ne otvaraju.");
  return join(lines, "\n");
}

// Any exception while the figures are read gives "", so a caller can leave the line out instead of
// losing its whole report.
std::string discipline_line(Journal& journal, const std::optional<std::string>& since) {
  Discipline d;
  try {
    d = journal.discipline(since);
  } catch (...) {
    return "";
  }
  const std::string n = std::to_string(d.manual_closed);
  if (d.manual_closed == 0) return "Disciplina: nijedno ručno zatvaranje – bravo.";
  // The delta is judged only once there are manual closings. A difference below 1 either way
  // counts as equal; above that, a positive delta is money the bot would have made in addition.
  if (std::fabs(d.delta) < 1)
    return "Disciplina: " + n + " ručnih zatvaranja – isti rezultat kao bot.";
  if (d.delta > 0)
    return "Disciplina: " + n + " ručnih zatvaranja te je koštalo " + py::fixed(d.delta, 0) +
           "$ (bot bi bio bolji).";
  // The delta is negative here, so its sign is turned for the text: -12 prints as 12.
  return "Disciplina: " + n + " ručnih zatvaranja ti je donelo " + py::fixed(-d.delta, 0) +
         "$ više od bota.";
}

}  // namespace brontix
