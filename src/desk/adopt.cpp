// The rule desk's reconciliation with the terminal: a position of the desk's magic number that
// has no open journal row (the order was filled and the worker ended before it wrote the row) is
// taken over into the journal, so the desk manages and books it like any other.
#include <chrono>
#include <exception>

#include "core/log.h"
#include "desk/desk.h"
#include "desk/desk_detail.h"

namespace brontix {

using namespace desk_detail;

namespace {

// The reason written on a taken-over row.
constexpr const char* kAdoptedReason = "Preuzeta iz terminala posle prekida rada.";

}  // namespace

bool RuleDesk::adopt_unbooked(const View& v, UtcTime now, const OpenPositions& open) {
  // Resolving the desk's symbols lets the broker names be read back as base symbols and gives
  // the server clock's offset its ticks.
  if (const Value* symbols = find(v.desk(), "symbols"); symbols && symbols->is_array()) {
    for (const auto& base_v : *symbols) mt_.resolve_symbol(py::str(base_v));
  }
  bool complete = true;
  for (const auto& p : open.list) {
    std::string base = p.symbol;
    try {
      if (const auto row = j_.trade(p.ticket); row && py::str((*row)["status"]) == "open") {
        continue;
      }
      base = mt_.base_for(p.symbol).value_or(p.symbol);
      const std::string side = MT5Client::is_buy(p) ? "buy" : "sell";
      // The opening time on the UTC clock; the moment of the take-over when the server
      // clock's offset is unknown or the result lies ahead.
      UtcTime opened = now;
      if (p.time) {
        if (const auto offset = mt_.server_offset()) {
          const UtcTime t{std::chrono::duration_cast<std::chrono::microseconds>(
              p.time->time_since_epoch() - *offset)};
          if (t < now) opened = t;
        }
      }
      opened = std::chrono::floor<std::chrono::seconds>(opened);
      // Money lost at the stop; none when there is no stop or it already locks a gain.
      double risk = 0.0;
      const bool losing_stop = side == "buy" ? p.sl < p.price_open : p.sl > p.price_open;
      if (p.sl != 0.0 && losing_stop) {
        risk =
            py::round(mt_.loss_at(p.symbol, side, p.volume, p.price_open, p.sl).value_or(0.0), 2);
      }
      TradeFields t;
      t.ticket = p.ticket;
      t.symbol = base;
      t.side = side;
      t.volume = p.volume;
      t.entry = p.price_open;
      t.sl = p.sl;
      t.tp = p.tp;
      t.risk_usd = risk;
      t.reason = kAdoptedReason;
      t.desk = key_;
      const std::string text = "Pozicija #" + std::to_string(p.ticket) + " (" + side_word(side) +
                               " " + base + " " + num(p.volume) + " lot @ " + num(p.price_open) +
                               ", otvorena " + stamp(opened) +
                               " UTC) nije bila u dnevniku – preuzimam je i vodim od sada.";
      // The row and its event together: a stop between them would leave a row that the next
      // pass skips, and its event would never come.
      j_.adopt_trade_with_event(t, stamp(opened), agent_, "warn", text, base);
      logger("desk").warn("{} {}", py::upper(name_), text);
      j_.set_agent(agent_, "talking", text, base);
      spoke(text, true);
    } catch (const std::exception& e) {
      complete = false;
      logger("desk").error("{} greška kod {}: {}", name_, base, e.what());
    }
  }
  return complete;
}

}  // namespace brontix
