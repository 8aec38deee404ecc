// MT5Client: orders, positions and the deal history of a position.
#include <algorithm>
#include <string>

#include "broker/client_internal.h"
#include "broker/mt5_client.h"
#include "core/log.h"
#include "core/py.h"

namespace brontix {

using detail::order_type_of;
using detail::require_backend;
using detail::TerminalGuard;

// The terminal narrows the list by symbol and the magic is filtered here. An absent answer gives
// an empty list, so callers cannot tell it from having no positions.
std::vector<TerminalPosition> MT5Client::positions(const std::string& symbol,
                                                   const std::optional<MagicSet>& magics) {
  TerminalGuard lock(terminal_lock());
  auto listed = require_backend()->positions_get(
      symbol.empty() ? PositionsQuery::all() : PositionsQuery::of_symbol(symbol));
  std::vector<TerminalPosition> out;
  if (!listed) return out;
  for (auto& p : *listed) {
    // A given but empty set accepts nothing; only an absent one falls back to the client's own
    // magic.
    const bool accepted = magics ? magics->count(p.magic) > 0 : p.magic == magic_;
    if (accepted) out.push_back(std::move(p));
  }
  return out;
}

std::optional<TerminalPosition> MT5Client::position_by_ticket(
    std::int64_t ticket, const std::optional<MagicSet>& magics) {
  TerminalGuard lock(terminal_lock());
  auto listed = require_backend()->positions_get(PositionsQuery::of_ticket(ticket));
  if (!listed) return std::nullopt;
  for (auto& p : *listed) {
    // Without `magics` a position of any magic is accepted, unlike in positions(), which then
    // keeps to the client's own.
    if (p.ticket == ticket && (!magics || magics->count(p.magic))) return std::move(p);
  }
  return std::nullopt;
}

int MT5Client::filling(const SymbolSpec& spec) {
  // filling_mode is a bit mask tested in order of preference: 3 has both bits set and gives
  // fill-or-kill, 2 gives immediate-or-cancel, 0 falls through to return.
  if (spec.filling_mode & 1) return mt5::ORDER_FILLING_FOK;
  if (spec.filling_mode & 2) return mt5::ORDER_FILLING_IOC;
  return mt5::ORDER_FILLING_RETURN;
}

OpenResult MT5Client::open_market(const std::string& symbol, std::string_view side, double volume,
                                  double sl, double tp, std::string_view comment) {
  // Held from the quote to the position lookup, so no other thread's terminal call comes between
  // pricing, sending and finding the result.
  TerminalGuard lock(terminal_lock());
  const SymbolSpec s = spec(symbol);
  auto t = tick(symbol);
  // A missing quote throws, while a refusal by the broker comes back as a result with ok false.
  if (!t) throw std::runtime_error("no tick for " + symbol);
  const bool buy = side == "buy";
  // A buy fills at the ask and a sell at the bid.
  const double price = buy ? t->ask : t->bid;

  TerminalOrderRequest req;
  req.action = mt5::TRADE_ACTION_DEAL;
  req.symbol = symbol;
  req.volume = volume;
  req.type = order_type_of(side);
  req.price = price;
  // Levels are brought to the instrument's precision: with 5 digits, 1.084567 is sent as 1.08457.
  req.sl = py::round(sl, s.digits);
  req.tp = py::round(tp, s.digits);
  req.deviation = 20;
  req.magic = magic_;
  req.comment = py::cut(comment, 31);
  req.type_time = mt5::ORDER_TIME_GTC;
  req.type_filling = filling(s);

  auto api = require_backend();
  auto result = api->order_send(req);
  if (!result) return {false, "order_send vratio None: " + api->last_error().text(), {}, {}};
  // A placed order counts as success here, whereas send_position_request accepts only a completed
  // one.
  if (result->retcode != mt5::TRADE_RETCODE_DONE && result->retcode != mt5::TRADE_RETCODE_PLACED) {
    return {false, "retcode " + std::to_string(result->retcode) + ": " + result->comment, {}, {}};
  }
  const std::int64_t order = result->order;
  // Looks for the position the order created, to report its own ticket and real open price. The
  // lookup filters on this client's magic, which the request carried.
  for (const auto& p : positions(symbol)) {
    if (p.ticket == order || p.identifier == order) return {true, "ok", p.ticket, p.price_open};
  }
  // When the position is not listed, the order number stands in for the ticket, and a result price
  // of 0 is replaced by the quote used in the request.
  return {true, "ok", order, result->price != 0.0 ? result->price : price};
}

bool MT5Client::modify_sl(const TerminalPosition& p, double new_sl) {
  TerminalGuard lock(terminal_lock());
  const SymbolSpec s = spec(p.symbol);
  TerminalOrderRequest req;
  req.action = mt5::TRADE_ACTION_SLTP;
  req.symbol = p.symbol;
  req.position = p.ticket;
  req.sl = py::round(new_sl, s.digits);
  // The request carries both levels, so the target is sent again from `p`, which must therefore
  // hold the current one.
  req.tp = p.tp;
  req.magic = magic_;
  // The key contains the ticket, so repeated failures on one position do not merge with those of
  // another.
  return send_position_request(req, "sl " + std::to_string(p.ticket),
                               "Pomeranje SL za " + std::to_string(p.ticket));
}

bool MT5Client::close_position(const TerminalPosition& p, std::optional<double> volume) {
  TerminalGuard lock(terminal_lock());
  const SymbolSpec s = spec(p.symbol);
  auto t = tick(p.symbol);
  if (!t) throw std::runtime_error("no tick for " + p.symbol);
  const bool buy = is_buy(p);

  TerminalOrderRequest req;
  req.action = mt5::TRADE_ACTION_DEAL;
  req.symbol = p.symbol;
  // With 0.30 open, asking for 0.50 closes 0.30, and asking for 0.10 leaves 0.20 open.
  req.volume = volume ? std::min(p.volume, *volume) : p.volume;
  // A close is a deal in the opposite direction; the position ticket below ties it to the open
  // position. The price side flips too, so a buy closes at the bid.
  req.type = buy ? mt5::ORDER_TYPE_SELL : mt5::ORDER_TYPE_BUY;
  req.position = p.ticket;
  req.price = buy ? t->bid : t->ask;
  req.deviation = 30;
  req.magic = magic_;
  req.comment = "brx-close";
  req.type_time = mt5::ORDER_TIME_GTC;
  req.type_filling = filling(s);

  return send_position_request(req, "close " + std::to_string(p.ticket),
                               "Zatvaranje " + std::to_string(p.ticket));
}

bool MT5Client::send_position_request(const TerminalOrderRequest& req, const std::string& key,
                                      const std::string& failure) {
  auto api = require_backend();
  auto result = api->order_send(req);
  if (result && result->retcode == mt5::TRADE_RETCODE_DONE) {
    repeats_->end(key);
    return true;
  }
  // With no result at all, the reason comes from the terminal's last error, read before any other
  // terminal call can replace it.
  repeats_->write(
      spdlog::level::warn, key,
      failure + " nije uspelo: " + (result ? result->comment : api->last_error().text()));
  return false;
}

std::optional<ClosedResult> MT5Client::closed_result(std::int64_t position_ticket) {
  TerminalGuard lock(terminal_lock());
  auto deals = require_backend()->history_deals_get(position_ticket);
  if (!deals || deals->empty()) return std::nullopt;
  const TerminalDeal* last_exit = nullptr;
  double net = 0.0;
  const auto money = [](const TerminalDeal& d) {
    return d.profit + d.commission + d.swap + d.fee.value_or(0.0);
  };
  for (const auto& d : *deals) {
    // The last match wins, so "newest" relies on the terminal listing deals oldest first. The
    // pointer stays valid because `deals` lives until the return.
    if (d.entry == mt5::DEAL_ENTRY_OUT || d.entry == mt5::DEAL_ENTRY_OUT_BY) last_exit = &d;
    // Entry deals count too: an entry with commission -3 and an exit with profit 50, commission -3
    // and swap -1 give net 43, while exit_net is 46.
    net += money(d);
  }
  if (!last_exit) return std::nullopt;
  return ClosedResult{net, last_exit->price, last_exit->ticket, money(*last_exit)};
}

PositionCosts MT5Client::position_costs(std::int64_t ticket) {
  TerminalGuard lock(terminal_lock());
  auto deals = require_backend()->history_deals_get(ticket);
  PositionCosts costs;
  // Absent history yields zero costs, the same answer as for a position without any charges.
  if (!deals) return costs;
  for (const auto& d : *deals) {
    costs.commission += d.commission;
    costs.swap += d.swap;
  }
  return costs;
}

}  // namespace brontix
