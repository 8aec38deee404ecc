// The command queue: producers queue rows, the floor's one consumer finishes them.
#include "journal/detail.h"
#include "journal/journal.h"

namespace brontix {
namespace {
constexpr std::size_t kResultMax = 300;
}  // namespace

std::int64_t Journal::add_command(const std::string& kind, std::int64_t ticket, double fraction,
                                  const std::optional<std::string>& payload) {
  return _exec("INSERT INTO commands(ts,kind,ticket,fraction,result) VALUES(?,?,?,?,?)",
               {_now(), kind, ticket, fraction, payload})
      .lastrowid;
}

std::vector<Row> Journal::pending_commands() {
  return _all("SELECT * FROM commands WHERE status='pending' ORDER BY id");
}

void Journal::finish_command(std::int64_t cid, const std::string& status, std::string_view result) {
  _exec("UPDATE commands SET status=?, result=?, done_at=? WHERE id=?",
        {status, journal_detail::clip(result, kResultMax), _now(), cid});
}

}  // namespace brontix
