// The command queue: producers queue rows, the floor's one consumer finishes them.
#include "core/errors.h"
#include "core/py.h"
#include "journal/detail.h"
#include "journal/journal.h"

namespace brontix {
namespace {
// Longer answers are cut to this limit: 350 letters are stored as 300.
constexpr std::size_t kResultMax = 300;
}  // namespace

std::int64_t Journal::add_command(const std::string& kind, std::int64_t ticket, double fraction,
                                  const std::optional<std::string>& payload,
                                  const CommandOrigin& origin) {
  auto text_or_null = [](const std::string& s) {
    return s.empty() ? std::optional<std::string>() : std::optional<std::string>(s);
  };
  // The payload goes into the result column, where finish_command later overwrites it with the
  // answer. The status isn't named here and starts as 'pending' by the table's default.
  return _exec(
             "INSERT INTO commands(ts,kind,ticket,fraction,result,origin,sent_at) "
             "VALUES(?,?,?,?,?,?,?)",
             {_now(), kind, ticket, fraction, payload, text_or_null(origin.from),
              text_or_null(origin.sent_at)})
      .lastrowid;
}

std::vector<Row> Journal::pending_commands() {
  return _all("SELECT * FROM commands WHERE status='pending' ORDER BY id");
}

// Only the note changes; the row stays pending, so pending_commands returns it until
// finish_command runs.
void Journal::take_command(std::int64_t cid, std::string_view note) {
  _exec("UPDATE commands SET taken=? WHERE id=?", {std::string(note), cid});
}

void Journal::finish_command(std::int64_t cid, const std::string& status, std::string_view result) {
  _exec("UPDATE commands SET status=?, result=?, done_at=? WHERE id=?",
        {status, journal_detail::clip(result, kResultMax), _now(), cid});
}

std::optional<std::chrono::seconds> Journal::command_wait(const Row& c) const {
  const Value* sent = c.find("sent_at");
  // The user's sending time wins over the queuing time when there is one.
  const Value* ts = sent && sent->is_string() ? sent : c.find("ts");
  if (!ts || !ts->is_string()) return std::nullopt;
  try {
    const py::DateTime queued = py::strptime(ts->get<std::string>(), "%Y-%m-%d %H:%M:%S").time;
    // Rounds down, so half a second before the queuing time counts as -1 s, and a clock set back
    // gives a negative wait.
    return std::chrono::floor<std::chrono::seconds>(clock_.utc_now() - queued);
  } catch (const ValueError&) {
    return std::nullopt;
  }
}

}  // namespace brontix
