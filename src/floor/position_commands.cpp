// The commands on one own position: "close" (all or a share), "protect", "lock" and "exit".
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "core/json.h"
#include "core/log.h"
#include "core/py.h"
#include "floor/floor.h"
#include "floor/floor_detail.h"
#include "journal/journal.h"
#include "risk/guardian.h"

namespace brontix {

using namespace floor_detail;

namespace {

// An amount of a payload: none when missing, null or zero; a JSON number or a text holding a
// number otherwise. Anything else, and an amount that is not finite, throws.
std::optional<double> amount(const Value& p, const char* key) {
  if (!p.contains(key)) return std::nullopt;
  const Value& v = p[key];
  if (!py::truthy(v)) return std::nullopt;
  if (!v.is_number() && !v.is_string()) throw TypeError(std::string(key) + ": nije broj");
  const double x = py::to_float(v);
  if (!std::isfinite(x)) throw ValueError(std::string(key) + ": nije konačan broj");
  return x;
}

// Ends the process at once, as a kill would, when BRONTIX_FAULT names `step`: lets a test of the
// real program stop the worker inside a window too narrow to hit by timing. Off unless set.
void fault_point(const char* step) {
  const char* armed = std::getenv("BRONTIX_FAULT");
  if (armed && std::strcmp(armed, step) == 0) std::raise(SIGKILL);
}

// Answers for a row that an earlier run took and did not finish.
constexpr const char* kNotSent = "nije izvršeno: radnik je stao pre zatvaranja – pošalji ponovo";
constexpr const char* kClosedMeanwhile = "pozicija je zatvorena (radnik je stao pre odgovora)";

// The guardian's view of position `pos` (base symbol `base`, `volume` lots) for the discipline
// record, where the last snapshot does not hold it.
PositionView manual_record(const TerminalPosition& pos, const std::string& base, double volume) {
  PositionView record;
  record.ticket = pos.ticket;
  record.symbol = base;
  record.side = MT5Client::is_buy(pos) ? "buy" : "sell";
  record.volume = volume;
  record.entry = pos.price_open;
  record.sl = pos.sl;
  record.tp = pos.tp;
  return record;
}

// The same view from the journal's row of a position that is gone.
PositionView journal_record(const Row& row, std::int64_t ticket) {
  auto number = [&](const char* key) {
    const Value* v = row.find(key);
    return v && v->is_number() ? v->get<double>() : 0.0;
  };
  PositionView record;
  record.ticket = ticket;
  record.symbol = py::str(row["symbol"]);
  record.side = py::str(row["side"]);
  record.volume = number("volume");
  record.entry = number("entry");
  record.sl = number("sl");
  record.tp = number("tp");
  return record;
}

// The answer for a row of `kind` cut off while it was carried out: what the user should check.
std::string stopped_answer(const std::string& kind) {
  const std::string head = "radnik je stao dok je izvršavao komandu – ";
  if (kind == "close" || kind == "protect" || kind == "lock" || kind == "exit" || kind == "alert") {
    return head + "proveri poziciju";
  }
  if (kind == "closeall" || kind == "panic") return head + "proveri pozicije";
  if (kind == "settings") return head + "proveri podešavanja";
  return head + "pošalji je ponovo";
}

// The payload as JSON; a text that is not JSON counts as an empty object.
Value loose_payload(const Row& c) {
  const Value* r = c.find("result");
  if (!r || r->is_null()) return Value::object();
  const std::string text = text_of(*r);
  if (text.empty()) return Value::object();
  try {
    return py::loads(text);
  } catch (const ValueError&) {
    return Value::object();
  }
}

// The row's taken note as an object; an empty object when it is not a JSON object.
Value taken_note(const Row& c) {
  const Value* t = c.find("taken");
  if (!t || !t->is_string()) return Value::object();
  try {
    Value v = py::loads(t->get<std::string>());
    return v.is_object() ? v : Value::object();
  } catch (const ValueError&) {
    return Value::object();
  }
}

}  // namespace

void Floor::position_command(const Row& c, const MagicSet& magics, const std::string& kind) {
  const std::int64_t id = py::to_int(c["id"]);
  const auto pos = mt_.position_by_ticket(py::to_int(c["ticket"]), magics);
  if (!pos) {
    finish(id, "error", "pozicija više ne postoji (već zatvorena?)");
    return;
  }
  if (kind == "close") {
    close_command(c, *pos);
    return;
  }
  const auto snap = last_snap();
  const PositionView* entry = snap->position(pos->ticket);
  if (!entry) {
    finish(id, "error", "sačekaj sekund – snimak pozicije još nije spreman");
    return;
  }
  GuardResult res;
  try {
    const Value p = loose_payload(c);
    if (!p.is_object()) throw TypeError("očekivan JSON objekat");
    if (kind == "protect") {
      res = guardian_->protect(*entry);
    } else if (kind == "lock") {
      res = guardian_->lock(*entry, amount(p, "usd").value_or(0.0));
    } else {
      res = guardian_->set_plan_full(*entry, amount(p, "target"), amount(p, "min"),
                                     amount(p, "step"), amount(p, "on"));
    }
  } catch (const std::exception& e) {
    res = GuardResult{false, failure_answer(e)};
  }
  finish(id, res.ok ? "done" : "error", res.message);
}

void Floor::close_command(const Row& c, const TerminalPosition& pos) {
  const std::int64_t id = py::to_int(c["id"]);
  const SymbolSpec spec = mt_.spec(pos.symbol);
  const Value* fv = c.find("fraction");
  double share = fv && !fv->is_null() ? py::to_float(*fv) : 0.0;
  if (!std::isfinite(share) || share < 0.0) throw ValueError("udeo za zatvaranje nije ispravan");
  if (share == 0.0) share = 1.0;
  double volume = pos.volume;
  if (share < 1.0) {
    const double step = spec.volume_step;
    if (!(step > 0.0)) throw ValueError("korak volumena nije ispravan");
    // A whole number of steps, written at the step's decimals (35 × 0.01 is 0.35, not
    // 0.35000000000000003).
    volume = std::max(spec.volume_min,
                      py::round(static_cast<double>(py::round(pos.volume * share / step)) * step,
                                volume_step_decimals(step)));
  }
  if (volume >= pos.volume - 1e-9) {
    volume = pos.volume;
    share = 1.0;
  }
  const double before = pos.profit + pos.swap.value_or(0.0);
  const double total = pos.volume;
  const auto snap = last_snap();
  const PositionView* entry = snap->position(pos.ticket);
  const auto row = j_.trade(pos.ticket);
  // The position's deals as the broker books them; none when they cannot be read. Read before
  // the close too, so that the deal of this close can be told from an earlier one.
  auto settlement = [&]() -> std::optional<ClosedResult> {
    try {
      return mt_.closed_result(pos.ticket);
    } catch (const std::exception& e) {
      log().debug("obračun zatvaranja: {}", e.what());
      return std::nullopt;
    }
  };
  const auto prior = settlement();
  // What is about to be sent is marked first: a restart settles the row from it.
  Value note = Value::object();
  note["at"] = j_._now();
  note["before"] = total;
  note["volume"] = volume;
  j_.take_command(id, py::dumps(note));
  const bool ok = mt_.close_position(pos, volume);
  if (ok) fault_point("command_after_broker");
  const std::string base = base_name(pos.symbol);
  if (!ok) {
    finish(id, "error", "broker je odbio zatvaranje");
    j_.add_event("exec", "reject", base + ": ručno zatvaranje nije uspelo – broker odbio.", base);
    return;
  }
  const bool full = share >= 1.0;
  // The one figure of this close for the answer, the event, the notice and the mentor: what the
  // broker booked for it (for the whole position its net over all deals, the figure the journal
  // books for the trade; for a part that part's exit deal), else, while that deal is not in the
  // history yet, the position's floating result for the volume closed.
  double result = full ? before : before * volume / total;
  if (const auto booked = settlement();
      booked && (!prior || booked->exit_deal != prior->exit_deal)) {
    result = full ? booked->net : booked->exit_net;
  }
  const std::string money = py::signed_fixed(result, 2);
  if (!full) {
    const double left = py::round(total - volume, volume_step_decimals(spec.volume_step));
    j_.set_trade_volume(pos.ticket, left);
    const std::string what = "zatvoreno " + py::repr(volume) + " lot (~" + money + "$), ostaje " +
                             py::repr(left) + " lot";
    finish(id, "done", what);
    book_user_close(base, what, false);
  } else {
    finish(id, "done", "zatvorena cela pozicija (~" + money + "$)");
    book_user_close(base, "zatvaram celu poziciju (~" + money + "$)", true);
  }
  try {
    const PositionView record = entry ? *entry : manual_record(pos, base, total);
    guardian_->on_manual_close(record, result, row, full);
  } catch (const std::exception& e) {
    log().debug("disciplina: {}", e.what());
  }
}

void Floor::book_user_close(const std::string& base, const std::string& what, bool full) {
  j_.add_event("exec", full ? "say" : "partial", base + ": ručno " + what + ".", base);
  if (!full) send("✋ " + base + ": ručno " + what + ".");
}

void Floor::settle_interrupted(const Row& c, const MagicSet& magics) {
  const std::int64_t id = py::to_int(c["id"]);
  const Value* kind_v = c.find("kind");
  const std::string kind = kind_v && kind_v->is_string() ? kind_v->get<std::string>() : "";
  // A close's answer from the broker: what its note says was sent, against the position now.
  // None when that cannot be told.
  auto close_outcome = [&]() -> std::optional<std::pair<std::string, std::string>> {
    const Value note = taken_note(c);
    // The note is written right before the close is sent: without it nothing reached the broker.
    if (!note.contains("before") || !note.contains("volume")) {
      return std::make_pair("error", kNotSent);
    }
    const double before = py::to_float(note["before"]);
    const double volume = py::to_float(note["volume"]);
    const std::int64_t ticket = py::to_int(c["ticket"]);
    const auto row = j_.trade(ticket);
    const auto pos = mt_.position_by_ticket(ticket, magics);
    if (!pos) {
      // Gone, and its history holds a closing deal: closed, whoever closed it. Where the whole
      // position was asked for, it is booked as the user's close, as the uninterrupted path does.
      const auto closed = mt_.closed_result(ticket);
      if (!closed) return std::nullopt;
      if (volume >= before - 1e-9 && row) {
        const std::string base = py::str((*row)["symbol"]);
        book_user_close(base, "zatvaram celu poziciju (~" + py::signed_fixed(closed->net, 2) + "$)",
                        true);
        try {
          guardian_->on_manual_close(journal_record(*row, ticket), closed->net, row, true);
        } catch (const std::exception& e) {
          log().debug("disciplina: {}", e.what());
        }
      }
      return std::make_pair("done", kClosedMeanwhile);
    }
    if (std::abs(pos->volume - before) < 1e-9) return std::make_pair("error", kNotSent);
    if (volume < before - 1e-9 && std::abs(pos->volume - (before - volume)) < 1e-9) {
      const double left =
          py::round(pos->volume, volume_step_decimals(mt_.spec(pos->symbol).volume_step));
      j_.set_trade_volume(ticket, left);
      // The part closed, at the position's present result per lot.
      const double net_left = pos->profit + pos->swap.value_or(0.0);
      const double part = left > 0.0 ? net_left * volume / left : 0.0;
      const std::string base = base_name(pos->symbol);
      book_user_close(base,
                      "zatvoreno " + py::repr(volume) + " lot (~" + py::signed_fixed(part, 2) +
                          "$), ostaje " + py::repr(left) + " lot",
                      false);
      try {
        guardian_->on_manual_close(manual_record(*pos, base, before), part, row, false);
      } catch (const std::exception& e) {
        log().debug("disciplina: {}", e.what());
      }
      return std::make_pair("done", "zatvoreno " + py::repr(volume) + " lot, ostaje " +
                                        py::repr(left) + " lot (radnik je stao pre odgovora)");
    }
    return std::nullopt;
  };
  std::optional<std::pair<std::string, std::string>> outcome;
  if (kind == "close") {
    try {
      outcome = close_outcome();
    } catch (const std::exception& e) {
      log().debug("komande: {}", e.what());
    }
  }
  if (!outcome) outcome = std::make_pair("error", stopped_answer(kind));
  finish(id, outcome->first, outcome->second);
}

}  // namespace brontix
