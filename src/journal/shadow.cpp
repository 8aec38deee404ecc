// Shadow trades (followed on paper only) and the AI review rows with their totals.
#include <cstdint>

#include "core/py.h"
#include "journal/journal.h"

namespace brontix {
namespace {

double real_of(const Value& v) { return v.is_null() ? 0.0 : py::to_float(v); }

}  // namespace

std::int64_t Journal::add_shadow(const ShadowFields& s) {
  return _exec(
             "INSERT INTO shadow_trades(desk,symbol,side,volume,entry,sl,tp,risk_usd,max_hold_min,"
             "reason,opened_at,kind,src_ticket,manual_pnl) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
             {s.desk, s.symbol, s.side, s.volume, s.entry, s.sl, s.tp, s.risk_usd, s.max_hold_min,
              s.reason, _now(), s.kind, s.src_ticket, s.manual_pnl})
      .lastrowid;
}

std::vector<Row> Journal::open_shadows() {
  return _all("SELECT * FROM shadow_trades WHERE status='open' ORDER BY id");
}

void Journal::close_shadow(std::int64_t sid, double profit, double exit_price) {
  _exec("UPDATE shadow_trades SET status='closed', closed_at=?, profit=?, exit_price=? WHERE id=?",
        {_now(), profit, exit_price, sid});
}

void Journal::add_review(const ReviewFields& r) {
  _exec(
      "INSERT INTO reviews(ts,desk,symbol,side,verdict,confidence,reason,ticket,shadow_id) "
      "VALUES(?,?,?,?,?,?,?,?,?)",
      {_now(), r.desk, r.symbol, r.side, r.verdict, r.confidence, r.reason, r.ticket, r.shadow_id});
}

ReviewStats Journal::review_stats() {
  auto approved = _one("SELECT COUNT(*) FROM reviews WHERE verdict='approve'");
  auto vetoed = _one("SELECT COUNT(*) FROM reviews WHERE verdict='veto'");
  // A shadow trade without a kind predates kinds and counts as "ai".
  // Two index seeks ("ai" and no kind) instead of one pass over every closed shadow trade.
  auto paper = _one(
      "SELECT SUM(n), TOTAL(p) FROM ("
      "SELECT COUNT(*) AS n, TOTAL(profit) AS p FROM shadow_trades "
      "WHERE status='closed' AND kind='ai' UNION ALL "
      "SELECT COUNT(*), TOTAL(profit) FROM shadow_trades WHERE status='closed' AND kind IS NULL)");
  ReviewStats s;
  s.approved = (*approved)[0].get<std::int64_t>();
  s.vetoed = (*vetoed)[0].get<std::int64_t>();
  s.shadow_closed = (*paper)[0].get<std::int64_t>();
  s.shadow_pnl = real_of((*paper)[1]);

  // Closed trades that a veto only scaled down, counted once per such review.
  auto traded = _one(
      "SELECT COUNT(*), TOTAL(t.profit) FROM reviews r JOIN trades t ON t.ticket=r.ticket "
      "WHERE r.verdict='veto' AND r.ticket IS NOT NULL AND t.status='closed'");
  s.shadow_closed += (*traded)[0].get<std::int64_t>();
  s.shadow_pnl += real_of((*traded)[1]);
  return s;
}

}  // namespace brontix
