// The rule desk's position management: booking closes, closes by holding time and before the
// weekend, trailing, and settling paper trades.
#include <exception>
#include <optional>

#include "core/log.h"
#include "desk/desk.h"
#include "desk/desk_detail.h"
#include "risk/trail.h"

namespace brontix {

using namespace desk_detail;

namespace {

// A number column of a journal row; `def` when it is null or empty text.
double number(const Row& row, std::string_view col, double def = 0.0) {
  const Value& v = row[col];
  if (v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty())) return def;
  return py::to_float(v);
}

// A price column that may be absent: null, empty and 0 mean no level.
std::optional<double> level(const Row& row, std::string_view col) {
  // The default of 0 folds null and empty text into the same test as a stored 0.
  const double v = number(row, col, 0.0);
  if (v == 0.0) return std::nullopt;
  return v;
}

}  // namespace

// One management pass. All steps but the last work from the same listing of positions, so a
// position closed here still counts as open during this pass and is booked by the next one.
void RuleDesk::manage(UtcTime now) {
  const View v = view();
  // Read before the listing, so a connection made again during this pass is seen by the next.
  const std::uint64_t connections = MT5Client::connections();
  // The desk's open positions in the terminal's order, one per ticket.
  OpenPositions open;
  for (auto& p : mt_.positions()) {
    if (open.tickets.insert(p.ticket).second) open.list.push_back(std::move(p));
  }
  // The count is stored just when the take-over reports success; otherwise the next pass tries
  // again without waiting for another connection.
  if (reconciled_ != connections && adopt_unbooked(v, now, open)) reconciled_ = connections;
  book_closes(v, open);
  close_or_trail(v, now, open);
  settle_shadows(v, now);
}

// Finds closes by absence: a journal row still open whose ticket the terminal no longer lists. The
// result then comes from the deal history, whoever closed the position.
void RuleDesk::book_closes(const View&, const OpenPositions& open) {
  for (const Row& row : j_.open_trades(key_)) {
    const std::string base = py::str(row["symbol"]);
    try {
      const std::int64_t ticket = py::to_int(row["ticket"]);
      if (open.tickets.count(ticket)) continue;
      const auto result = mt_.closed_result(ticket);
      // Without a result the row stays open and is asked about again on the next pass.
      if (!result) continue;
      j_.close_trade(ticket, result->net, result->exit_price);
      const double risk = number(row, "risk_usd", 0.0);
      // R is the net result over the money risked: +25 on a risk of 50 is +0.50R. A row without a
      // risk shows 0 instead of dividing by zero.
      const double r = risk != 0.0 ? result->net / risk : 0.0;
      const bool win = result->net >= 0.0;
      say(std::string(win ? "✅ " : "❌ ") + "Zatvoren " + side_word(py::str(row["side"])) + " " +
              base + " " + py::str(row["volume"]) + " lot: " + signed2(result->net) + "$ (" +
              signed2(r) + "R)",
          base, win ? "close_win" : "close_loss");
    } catch (const std::exception& e) {
      logger("desk").error("{} greška kod {}: {}", name_, base, e.what());
    }
  }
}

void RuleDesk::close_or_trail(const View& v, UtcTime now, const OpenPositions& open) {
  for (const auto& p : open.list) {
    // The terminal's symbol serves for the error log until the journal row supplies the base name.
    std::string base = p.symbol;
    try {
      const auto row = j_.trade(p.ticket);
      // Positions without a journal row are neither closed nor trailed.
      if (!row) continue;
      base = py::str((*row)["symbol"]);
      const UtcTime opened = read_stamp((*row)["opened_at"]);
      bool weekend = false;
      // Weekdays count from Monday as 0, so 4 is Friday.
      if (py::weekday(now) == 4) {
        const auto day = std::chrono::floor<std::chrono::days>(now);
        // Whole UTC hours since midnight: 19:59 gives 19, which is still before a cut-off of 20.
        const auto hour = std::chrono::floor<std::chrono::hours>(now - day).count();
        weekend =
            static_cast<double>(hour) >= py::to_float(need(v.risk(), "close_friday_at_utc")) &&
            !crypto_.count(py::upper(base)) &&
            py::truthy(get(v.risk(), "close_before_weekend", true));
      }
      const double hold = py::to_float(get(v.desk(), "max_hold_min", 1440));
      const bool due =
          weekend || std::chrono::duration<double>(now - opened).count() >= hold * 60.0;
      if (due) {
        // A refused close announces nothing, and the position is tried again on the next pass.
        // When both reasons apply, the text names the weekend.
        if (mt_.close_position(p)) {
          say(base + ": " + (weekend ? "pred vikend" : "vreme isteklo") + " – zatvaram poziciju.",
              base, "say", false);
        }
        // Reached after a refused close too, so a position that is due is not trailed in the same
        // pass.
        continue;
      }
      const Value* trail = find(v.desk(), "trail");
      // An empty trail object counts as false and leaves the stops alone, like a missing one.
      if (trail && py::truthy(*trail)) {
        const TrailConfig tc = TrailConfig::parse(*trail);
        manage_trail(mt_, j_, p, *row, tc,
                     [this, base](const std::string& text, const std::string& kind) {
                       say(text, base, kind);
                     });
      }
    } catch (const std::exception& e) {
      logger("desk").error("{} greška kod {}: {}", name_, base, e.what());
    }
  }
}

void RuleDesk::settle_shadows(const View&, UtcTime now) {
  for (const Row& row : j_.open_shadows()) {
    // The journal lists the open paper trades of other desks as well; those are left to them.
    if (py::str(row["desk"]) != key_) continue;
    try {
      settle_shadow(row, now);
    } catch (const std::exception& e) {
      logger("desk").error("{} greška kod {}: {}", name_, py::str(row["symbol"]), e.what());
    }
  }
}

// Replays a paper trade against the current quote. Without a symbol or a tick it stays open for a
// later pass.
void RuleDesk::settle_shadow(const Row& row, UtcTime now) {
  const std::string base = py::str(row["symbol"]);
  const auto sym = mt_.resolve_symbol(base);
  if (!sym) return;
  const auto tk = mt_.tick(*sym);
  if (!tk) return;
  const UtcTime opened = read_stamp(row["opened_at"]);
  double limit = number(row, "max_hold_min", 0.0);
  // A null, empty or zero holding time means a day.
  if (limit == 0.0) limit = 1440.0;
  const std::string side = py::str(row["side"]);
  const bool buy = side == "buy";
  const auto sl = level(row, "sl");
  const auto tp = level(row, "tp");
  const bool expired = std::chrono::duration<double>(now - opened).count() >= limit * 60.0;
  double exit_price = 0.0;
  std::string reason;
  // The side a real close would trade at: a buy is sold at the bid, a sell is bought back at the
  // ask.
  const double px = buy ? tk->bid : tk->ask;
  // The stop is tested before the target, so it wins when both are touched. The exit is booked at
  // the level, not the quote: a buy with its stop at 100 and a bid of 99 exits at 100.
  if (sl && (buy ? px <= *sl : px >= *sl)) {
    exit_price = *sl;
    reason = "sl";
  } else if (tp && (buy ? px >= *tp : px <= *tp)) {
    exit_price = *tp;
    reason = "tp";
  } else if (expired) {
    exit_price = px;
    reason = "time";
  } else {
    return;
  }
  const double volume = number(row, "volume");
  const double entry = number(row, "entry");
  // The amount is used as a magnitude and the sign comes from the direction: a buy from 100 to 98
  // with an amount of 20 books -20. If no amount can be computed, the result is 0.
  const double m = mt_.loss_at(*sym, side, volume, entry, exit_price).value_or(0.0);
  const bool gained = buy ? exit_price > entry : exit_price < entry;
  const double result = (gained ? 1.0 : -1.0) * m;
  j_.close_shadow(py::to_int(row["id"]), result, exit_price);
  std::string kind = "ai";
  // A missing or empty kind is treated as "ai".
  if (const Value* k = row.find("kind"); k && py::truthy(*k)) kind = py::str(*k);
  if (kind == "manual") {
    // The difference is manual − bot, as the dashboard's discipline card shows it: a plus says
    // closing by hand did better.
    const double manual = number(row, "manual_pnl", 0.0);
    j_.add_event("mentor", "mentor",
                 "Disciplina " + base + ": ručno si uzeo " + signed2(manual) +
                     "$, bot bi završio " + signed2(result) + "$ (" + reason + ") – razlika " +
                     signed2(manual - result) + "$.",
                 base);
  } else if (kind == "watch") {
    j_.add_event(agent_, "shadow",
                 "Samo gledam " + base + " (" + side_word(side) + "): " + signed2(result) + "$ (" +
                     reason + ").",
                 base);
  } else {
    j_.add_event(agent_, "shadow",
                 "Senka " + base + " (" + side_word(side) + ", AI odbio): " + signed2(result) +
                     "$ (" + reason + ").",
                 base);
  }
}

}  // namespace brontix
