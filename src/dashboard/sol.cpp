// The paper-trading panel of the state document.
#include <chrono>

#include "core/clock.h"
#include "core/py.h"
#include "dashboard/state.h"
#include "journal/journal.h"

namespace brontix {
namespace {

Value rows_value(const std::vector<Row>& rows) {
  Value out = Value::array();
  for (const Row& r : rows) out.push_back(r.to_value());
  return out;
}

// Null and other values that are not numbers count as 0.0, so arithmetic on an empty column does
// not throw.
double num(const Value& v) { return v.is_number() ? v.get<double>() : 0.0; }

// a + b keeping integers integral.
Value plus(const Value& a, const Value& b) {
  // Two integers give an integer, 2 + 3 = 5, so the JSON shows no fraction; 2 + 0.5 goes through
  // double and gives 2.5.
  if (a.is_number_integer() && b.is_number_integer()) {
    return a.get<std::int64_t>() + b.get<std::int64_t>();
  }
  return num(a) + num(b);
}

Value minus(const Value& a, const Value& b) {
  if (a.is_number_integer() && b.is_number_integer()) {
    return a.get<std::int64_t>() - b.get<std::int64_t>();
  }
  return num(a) - num(b);
}

}  // namespace

// Returns null when the panel is switched off; otherwise an object built only from reads of the
// journal.
Value build_sol(ReadOnlyJournal& db, const Value& cfg) {
  Value sc = Value::object();
  // A missing or malformed "solana" section leaves `sc` empty, which reads as disabled on the next
  // line.
  if (cfg.is_object() && cfg.contains("solana") && cfg["solana"].is_object()) sc = cfg["solana"];
  if (!py::truthy(sc.value("enabled", Value(false)))) return nullptr;
  // Without the trades table the queries below would fail, so the panel gets empty lists in place
  // of rows.
  if (!db._one("SELECT name FROM sqlite_master WHERE type='table' AND name='sol_trades'")) {
    return {{"enabled", true},          {"teams", Value::object()},  {"positions", Value::array()},
            {"trades", Value::array()}, {"scanner", Value::array()}, {"events", Value::array()}};
  }
  Value teams = Value::object();
  // The current UTC day, such as "2026-12-14", is matched against the first ten characters of
  // closed_at.
  const std::string today =
      py::strftime(std::chrono::floor<std::chrono::seconds>(SystemClock::instance().utc_now()),
                   "%Y-%m-%d");
  // Teams come from sol_cash, so a team with trades but no cash row gets no entry here.
  for (const Row& r : db._all("SELECT team, cash, start FROM sol_cash")) {
    const Value& team = r["team"];
    const SqlArgs args{SqlParam::from_value(team)};
    // An aggregate without GROUP BY returns one row even when no trade matches, so the results can
    // be dereferenced; COALESCE turns the NULL sum of no rows into 0.
    auto o = db._one(
        "SELECT COUNT(*) n, COALESCE(SUM(last_value),0) v FROM sol_trades WHERE team=? AND "
        "status='open'",
        args);
    auto d = db._one(
        "SELECT COALESCE(SUM(pnl),0) FROM sol_trades WHERE team=? AND status='closed' AND "
        "substr(closed_at,1,10)=?",
        {SqlParam::from_value(team), today});
    // A trade with pnl 0 is not a win and adds nothing to `gl`, which sums losses as positive
    // numbers.
    auto c = db._one(
        "SELECT COUNT(*) n, COALESCE(SUM(pnl),0) pnl, COALESCE(SUM(CASE WHEN pnl>0 THEN 1 ELSE 0 "
        "END),0) w, COALESCE(SUM(CASE WHEN pnl>0 THEN pnl ELSE 0 END),0) gw, COALESCE(SUM(CASE "
        "WHEN pnl<=0 THEN -pnl ELSE 0 END),0) gl, COALESCE(MAX(pnl_pct),0) best FROM sol_trades "
        "WHERE team=? AND status='closed'",
        args);
    Value e = Value::object();
    // Cash plus the last value of open positions: cash 800, positions 250 and start 1000 give
    // equity 1050 and pnl 50.
    const Value equity = plus(r["cash"], (*o)["v"]);
    e["cash"] = r["cash"];
    e["start"] = r["start"];
    e["equity"] = equity;
    e["open"] = (*o)["n"];
    e["trades"] = (*c)["n"];
    e["pnl"] = minus(equity, r["start"]);
    e["wins"] = (*c)["w"];
    const double gl = num((*c)["gl"]);
    // Gains of 30 against losses of 20 give 1.5; with no losses the ratio is null, not a division
    // by zero.
    e["pf"] = gl != 0.0 ? Value(num((*c)["gw"]) / gl) : Value(nullptr);
    e["best"] = (*c)["best"];
    e["today"] = (*d)[0];
    teams[team.is_string() ? team.get<std::string>() : py::str(team)] = std::move(e);
  }
  Value out = Value::object();
  out["enabled"] = true;
  // The default applies only when the key is missing; an explicit null in the configuration is
  // passed on.
  out["mode"] = sc.contains("mode") ? sc["mode"] : Value("paper");
  out["balance"] = sc.contains("virtual_balance_usd") ? sc["virtual_balance_usd"] : Value(nullptr);
  out["teams"] = std::move(teams);
  out["positions"] = rows_value(db._all(
      "SELECT id, team, mint, symbol, size_usd, last_value, last_pct, peak_pct, opened_at, url, "
      "reason_in, COALESCE(realized,0) realized, COALESCE(partial_done,0) partial_done, score "
      "FROM sol_trades WHERE status='open' ORDER BY opened_at DESC"));
  out["trades"] = rows_value(
      db._all("SELECT team, symbol, pnl, pnl_pct, reason_out, closed_at, url FROM sol_trades WHERE "
              "status='closed' ORDER BY closed_at DESC LIMIT 40"));
  out["scanner"] = rows_value(db._all(
      "SELECT ts, agent, symbol, kind, text FROM events WHERE kind IN ('scan_ok','scan_no') ORDER "
      "BY id DESC LIMIT 30"));
  // Scan results are left out because "scanner" carries them, so they do not use up these 60 rows.
  // The three placeholders must match the number of agents bound below.
  out["events"] = rows_value(db._all(
      "SELECT * FROM events WHERE agent IN (?,?,?) AND kind NOT IN ('scan_ok','scan_no') ORDER BY "
      "id DESC LIMIT 60",
      {SOL_AGENTS[0], SOL_AGENTS[1], SOL_AGENTS[2]}));
  return out;
}

}  // namespace brontix
