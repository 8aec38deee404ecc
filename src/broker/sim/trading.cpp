/*
 * Fills, closes and revalues positions against simulated quotes, with `Trading` carrying the
 * markets, the book, the leverage and the second that counts as now. `execute` checks a request
 * and either refuses it with a code or changes the book, and a fill reaches the balance through
 * `book_deal`. `advance` replays the time since `checked_to`, closing positions on their stops and
 * targets and adding swap at midnights. `execute` and `figures` don't call `advance`, so a caller
 * who wants past ticks and swap reflected must run it first. Prices are compared as whole points,
 * and money is rounded to cents at each booking.
 */
#include "broker/sim/trading.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "broker/sim/calendar.h"
#include "core/py.h"

namespace brontix::sim {

namespace {

constexpr const char* kDone = "Request executed";

// The other fields keep their defaults, so a refusal names no order or deal. The callers return it
// before they touch the book.
TerminalOrderResult refuse(int code, const char* comment) {
  TerminalOrderResult r;
  r.retcode = code;
  r.comment = comment;
  return r;
}

double money(double x) { return py::round(x, 2); }
// Clears the residue of subtracting volumes: 0.3 - 0.1 gives 0.19999999999999998 in doubles, which
// becomes 0.2.
double lots(double x) { return py::round(x, 8); }

bool volume_ok(const SimInstrument& s, double v) {
  constexpr double eps = 1e-9;
  // Written as a negated `>=` so that a NaN volume, for which each comparison is false, is refused
  // as well.
  if (!(v >= s.volume_min - eps) || v > s.volume_max + eps) return false;
  const double steps = v / s.volume_step;
  return std::fabs(steps - std::round(steps)) < 1e-6;
}

// A request without a filling type counts as fill-or-kill. FOK and IOC need their bit in the
// instrument's mask, RETURN is accepted on every instrument, and an unknown value is refused.
bool filling_ok(const SimInstrument& s, const TerminalOrderRequest& r) {
  const int f = r.type_filling.value_or(mt5::ORDER_FILLING_FOK);
  if (f == mt5::ORDER_FILLING_FOK) return (s.filling_mode & mt5::SYMBOL_FILLING_FOK) != 0;
  if (f == mt5::ORDER_FILLING_IOC) return (s.filling_mode & mt5::SYMBOL_FILLING_IOC) != 0;
  return f == mt5::ORDER_FILLING_RETURN;
}

// Rounds instead of truncating, since a decimal price times the scale can land just below the
// whole number. With a scale of 100000, 1.10523 becomes 110523.
std::int64_t points(const Market& m, double price) { return std::llround(price * m.scale); }

// Whether a stop and a target keep the broker's minimum distance from the price a position of
// `type` would close at (the bid for a buy, the ask for a sell); 0 means not set.
bool stops_ok(const Market& m, int type, const Quote& q, double sl, double tp) {
  // The distance is at least one point even when the instrument sets none, so a stop can't sit on
  // the closing price itself. With a bid of 110500 and a level of 10, a buy's stop at 110490
  // passes and one at 110491 fails.
  const std::int64_t level = std::max(m.spec.stops_level, 1);
  if (type == mt5::POSITION_TYPE_BUY) {
    if (sl > 0 && q.bid - points(m, sl) < level) return false;
    if (tp > 0 && points(m, tp) - q.bid < level) return false;
  } else {
    if (sl > 0 && points(m, sl) - q.ask < level) return false;
    if (tp > 0 && q.ask - points(m, tp) < level) return false;
  }
  return true;
}

// The quote of now when the market is open and quoting.
std::optional<Quote> live_quote(Trading& t, std::size_t i) {
  // Asks the feed for the current minute before taking the tick, so that orders and stop changes
  // are refused in a minute without quotes. `value_of` takes the tick without this check.
  Market& m = t.markets.at(i);
  MinuteQuotes q;
  const auto minute = static_cast<std::int32_t>(floor_div(t.now, kMinute));
  if (!m.feed.quotes(minute, q)) return std::nullopt;
  return t.markets.tick(i, t.now);
}

// A missing comment becomes an empty string. The comments that `stops_between` builds go to
// `close_part` directly and don't pass through here.
std::string cut_comment(const std::optional<std::string>& c) {
  return c ? py::cut(*c, 31) : std::string();
}

// The one place where the balance changes, so each fill must come through here exactly once. The
// reference returned points into `book.deals`; read it before another deal is booked.
TerminalDeal& book_deal(Trading& t, const std::string& symbol, std::int64_t order, int type,
                        int entry, std::int64_t magic, std::int64_t position, double volume,
                        double price, double commission, double profit, double swap,
                        std::string comment, std::int64_t when) {
  TerminalDeal d;
  d.ticket = t.book.next_deal++;
  d.order = order;
  d.time = server_time_from_epoch(when);
  d.time_msc = when * 1000;
  d.type = type;
  d.entry = entry;
  d.magic = magic;
  d.position_id = position;
  d.volume = volume;
  d.price = price;
  d.commission = commission;
  d.swap = swap;
  d.profit = profit;
  d.fee = 0.0;
  d.symbol = symbol;
  d.comment = std::move(comment);
  // Commission arrives as a negative amount, so all three are added: a profit of 12.30, a
  // commission of -0.35 and a swap of -1.10 raise the balance by 10.85.
  t.book.balance = money(t.book.balance + profit + commission + swap);
  t.book.deals.push_back(std::move(d));
  return t.book.deals.back();
}

// Closes `volume` of position `pi` at `price`; answers the closing deal.
TerminalDeal close_part(Trading& t, std::size_t pi, std::size_t mi, double volume, double price,
                        std::int64_t magic, std::string comment, std::int64_t when, double profit) {
  // A copy, because the entry in the book is erased or reduced below.
  SimPosition p = t.book.positions[pi];
  const Market& m = t.markets.at(mi);
  const std::int64_t order = t.book.next_order++;
  const double commission = -money(m.spec.commission * volume);
  const int deal_type = p.type == mt5::POSITION_TYPE_BUY ? mt5::DEAL_TYPE_SELL : mt5::DEAL_TYPE_BUY;
  // Whatever is left at or under 1e-9 lots counts as nothing, so rounding residue can't keep an
  // empty position in the book.
  const double left = lots(p.volume - volume);
  // The closing deal books the swap of the part it closes.
  const double swap = left <= 1e-9 ? p.swap : money(p.swap * volume / p.volume);
  TerminalDeal d =
      book_deal(t, p.symbol, order, deal_type, mt5::DEAL_ENTRY_OUT, magic, p.identifier, volume,
                price, commission, money(profit), swap, std::move(comment), when);
  if (left <= 1e-9) {
    // Erasing shifts the indices of the positions behind it, so an index found before this call
    // must not be reused after it.
    t.book.positions.erase(t.book.positions.begin() + static_cast<std::ptrdiff_t>(pi));
  } else {
    t.book.positions[pi].volume = left;
    t.book.positions[pi].swap = money(p.swap - swap);
    t.book.positions[pi].time_update = when;
  }
  return d;
}

// `modify` passes zeros for order, deal, volume and price, as it fills nothing; the bid and ask
// are filled in either way.
TerminalOrderResult done(std::int64_t order, std::int64_t deal, double volume, double price,
                         const Market& m, const Quote& q) {
  TerminalOrderResult r;
  r.retcode = mt5::TRADE_RETCODE_DONE;
  r.order = order;
  r.deal = deal;
  r.volume = volume;
  r.price = price;
  r.bid = m.price(q.bid);
  r.ask = m.price(q.ask);
  r.comment = kDone;
  return r;
}

// Runs every check before it takes an order number or writes to the book, so a refusal leaves no
// trace. The order of the checks decides which code is answered when several apply: a disabled
// instrument reports that even while its market is closed.
TerminalOrderResult open(Trading& t, std::size_t mi, const TerminalOrderRequest& r, bool& changed) {
  const Market& m = t.markets.at(mi);
  const SimInstrument& s = m.spec;
  if (!r.type || (*r.type != mt5::ORDER_TYPE_BUY && *r.type != mt5::ORDER_TYPE_SELL)) {
    return refuse(kRetInvalid, "Invalid request");
  }
  const bool buy = *r.type == mt5::ORDER_TYPE_BUY;
  if (s.trade_mode == mt5::SYMBOL_TRADE_MODE_DISABLED)
    return refuse(kRetTradeDisabled, "Trade disabled");
  if (s.trade_mode == mt5::SYMBOL_TRADE_MODE_CLOSEONLY) {
    return refuse(kRetCloseOnly, "Only position closing is allowed");
  }
  if (s.trade_mode == mt5::SYMBOL_TRADE_MODE_LONGONLY && !buy) {
    return refuse(kRetLongOnly, "Only long positions are allowed");
  }
  if (s.trade_mode == mt5::SYMBOL_TRADE_MODE_SHORTONLY && buy) {
    return refuse(kRetShortOnly, "Only short positions are allowed");
  }
  const auto q = live_quote(t, mi);
  if (!q) return refuse(mt5::TRADE_RETCODE_MARKET_CLOSED, "Market closed");
  const double volume = r.volume.value_or(0.0);
  // A missing volume was read as 0 and is refused here, provided the instrument's minimum lies
  // above the tolerance.
  if (!volume_ok(s, volume)) return refuse(kRetInvalidVolume, "Invalid volume");
  if (!filling_ok(s, r)) return refuse(kRetInvalidFill, "Unsupported filling mode");
  // A missing stop or target becomes 0, which means not set. Rounding to the instrument's digits
  // first means the level checked is the level stored.
  const double sl = py::round(r.sl.value_or(0.0), s.digits);
  const double tp = py::round(r.tp.value_or(0.0), s.digits);
  if (sl < 0 || tp < 0) return refuse(mt5::TRADE_RETCODE_INVALID_STOPS, "Invalid stops");
  if (!stops_ok(m, buy ? mt5::POSITION_TYPE_BUY : mt5::POSITION_TYPE_SELL, *q, sl, tp)) {
    return refuse(mt5::TRADE_RETCODE_INVALID_STOPS, "Invalid stops");
  }
  const double price = m.price(buy ? q->ask : q->bid);
  // No margin can mean that an amount could not be worked out at this time; the order is then
  // refused instead of being opened with a margin of zero.
  const auto need = t.markets.margin(mi, volume, price, t.leverage, t.now);
  if (!need) return refuse(kRetInvalid, "Invalid request");
  const double commission = -money(s.commission * volume);
  // Commission is zero or negative for a non-negative rate, so subtracting it adds the cost: a
  // margin of 100.00 with a commission of -0.35 needs 100.35 free. `figures` runs before the new
  // position is in the book, so that margin isn't counted twice.
  if (*need - commission > figures(t).margin_free)
    return refuse(mt5::TRADE_RETCODE_NO_MONEY, "No money");

  const std::int64_t order = t.book.next_order++;
  SimPosition p;
  // The opening order's number doubles as ticket and identifier. Later deals refer to the position
  // by this identifier, while `find_position` looks up the ticket.
  p.ticket = p.identifier = order;
  p.symbol = s.name;
  p.type = buy ? mt5::POSITION_TYPE_BUY : mt5::POSITION_TYPE_SELL;
  p.magic = r.magic;
  p.volume = lots(volume);
  p.price_open = price;
  p.sl = sl;
  p.tp = tp;
  p.time = p.time_update = t.now;
  p.comment = cut_comment(r.comment);
  t.book.positions.push_back(p);
  const TerminalDeal& d = book_deal(
      t, s.name, order, buy ? mt5::DEAL_TYPE_BUY : mt5::DEAL_TYPE_SELL, mt5::DEAL_ENTRY_IN, r.magic,
      order, p.volume, price, commission, 0.0, 0.0, p.comment, t.now);
  changed = true;
  return done(order, d.ticket, p.volume, price, m, *q);
}

std::ptrdiff_t find_position(const Book& b, std::int64_t ticket) {
  for (std::size_t i = 0; i < b.positions.size(); ++i) {
    if (b.positions[i].ticket == ticket) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

// Requires `r.position` to be set, which `execute` ensures before it calls. Apart from a disabled
// instrument, no trade mode blocks a close, so positions can still be left when opening is
// restricted.
TerminalOrderResult close(Trading& t, std::size_t mi, const TerminalOrderRequest& r,
                          bool& changed) {
  const std::ptrdiff_t pi = find_position(t.book, *r.position);
  if (pi < 0) return refuse(kRetPositionClosed, "Position already closed");
  // A reference into the book that `close_part` may invalidate, so the price, volume and profit
  // are worked out before that call and `p` isn't read after it.
  const SimPosition& p = t.book.positions[static_cast<std::size_t>(pi)];
  const Market& m = t.markets.at(mi);
  if (p.symbol != m.spec.name) return refuse(kRetInvalid, "Invalid request");
  const int closing_type =
      p.type == mt5::POSITION_TYPE_BUY ? mt5::ORDER_TYPE_SELL : mt5::ORDER_TYPE_BUY;
  if (!r.type || *r.type != closing_type) return refuse(kRetInvalid, "Invalid request");
  if (m.spec.trade_mode == mt5::SYMBOL_TRADE_MODE_DISABLED) {
    return refuse(kRetTradeDisabled, "Trade disabled");
  }
  const auto q = live_quote(t, mi);
  if (!q) return refuse(mt5::TRADE_RETCODE_MARKET_CLOSED, "Market closed");
  const double volume = r.volume.value_or(0.0);
  // Closing everything skips the step and minimum checks, so a remainder that no longer fits them
  // can still be closed. A partial close must pass `volume_ok`, and more than the open volume is
  // refused.
  const bool whole = std::fabs(volume - p.volume) < 1e-9;
  if (volume > p.volume + 1e-9 || (!whole && !volume_ok(m.spec, volume))) {
    return refuse(kRetInvalidVolume, "Invalid volume");
  }
  if (!filling_ok(m.spec, r)) return refuse(kRetInvalidFill, "Unsupported filling mode");
  const double price = m.price(p.type == mt5::POSITION_TYPE_BUY ? q->bid : q->ask);
  // A whole close uses the stored volume itself, so that `close_part` finds exactly nothing left.
  const double v = whole ? p.volume : lots(volume);
  const auto profit = t.markets.profit(mi, p.type, v, p.price_open, price, t.now);
  if (!profit) return refuse(kRetInvalid, "Invalid request");
  const TerminalDeal d = close_part(t, static_cast<std::size_t>(pi), mi, v, price, r.magic,
                                    cut_comment(r.comment), t.now, *profit);
  changed = true;
  return done(d.order, d.ticket, v, price, m, *q);
}

// Replaces both levels at once: a request that gives only a target clears the stop, because a
// missing value reads as 0. The market comes from the position, so the request's symbol may be
// empty, but if given it must match.
TerminalOrderResult modify(Trading& t, const TerminalOrderRequest& r, bool& changed) {
  if (!r.position) return refuse(kRetInvalid, "Invalid request");
  const std::ptrdiff_t pi = find_position(t.book, *r.position);
  if (pi < 0) return refuse(kRetPositionClosed, "Position already closed");
  SimPosition& p = t.book.positions[static_cast<std::size_t>(pi)];
  const int mi = t.markets.find(p.symbol);
  if (mi < 0 || (!r.symbol.empty() && r.symbol != p.symbol)) {
    return refuse(kRetInvalid, "Invalid request");
  }
  const Market& m = t.markets.at(static_cast<std::size_t>(mi));
  if (m.spec.trade_mode == mt5::SYMBOL_TRADE_MODE_DISABLED) {
    return refuse(kRetTradeDisabled, "Trade disabled");
  }
  const auto q = live_quote(t, static_cast<std::size_t>(mi));
  if (!q) return refuse(mt5::TRADE_RETCODE_MARKET_CLOSED, "Market closed");
  const double sl = py::round(r.sl.value_or(0.0), m.spec.digits);
  const double tp = py::round(r.tp.value_or(0.0), m.spec.digits);
  if (sl < 0 || tp < 0) return refuse(mt5::TRADE_RETCODE_INVALID_STOPS, "Invalid stops");
  // Exact comparison works because the stored levels went through the same rounding. It comes
  // before the distance check, so resending unchanged levels answers "No changes" even if the
  // price has since moved close to them.
  if (sl == p.sl && tp == p.tp) return refuse(kRetNoChanges, "No changes");
  if (!stops_ok(m, p.type, *q, sl, tp)) {
    return refuse(mt5::TRADE_RETCODE_INVALID_STOPS, "Invalid stops");
  }
  p.sl = sl;
  p.tp = tp;
  p.time_update = t.now;
  changed = true;
  return done(0, 0, 0.0, 0.0, m, *q);
}

}  // namespace

TerminalOrderResult execute(Trading& t, const TerminalOrderRequest& request, bool& changed) {
  // Cleared first, so that each refusal below reports unchanged books.
  changed = false;
  // Handled before the symbol lookup, since a stop change may leave the symbol empty.
  if (request.action == mt5::TRADE_ACTION_SLTP) return modify(t, request, changed);
  if (request.action != mt5::TRADE_ACTION_DEAL) return refuse(kRetInvalid, "Invalid request");
  const int mi = t.markets.find(request.symbol);
  if (mi < 0) return refuse(kRetInvalid, "Invalid request");
  if (request.position) return close(t, static_cast<std::size_t>(mi), request, changed);
  return open(t, static_cast<std::size_t>(mi), request, changed);
}

namespace {

// Closes every position whose stop or target a tick in (from, to] reaches, tick by tick in time
// order, at that tick's price. Answers whether a position was closed.
bool stops_between(Trading& t, std::int64_t from, std::int64_t to) {
  if (to <= from) return false;

  struct Armed {
    std::int64_t ticket;
    std::size_t market;
    std::int64_t sl, tp;  // points, 0 when not set
    bool buy;
  };
  // Levels are converted to points once, up front. Nothing opens or modifies positions during the
  // replay, so this list only shrinks, in step with the book.
  std::vector<Armed> armed;
  for (const auto& p : t.book.positions) {
    if (p.sl <= 0 && p.tp <= 0) continue;
    const int mi = t.markets.find(p.symbol);
    if (mi < 0) continue;
    const Market& m = t.markets.at(static_cast<std::size_t>(mi));
    armed.push_back({p.ticket, static_cast<std::size_t>(mi), p.sl > 0 ? points(m, p.sl) : 0,
                     p.tp > 0 ? points(m, p.tp) : 0, p.type == mt5::POSITION_TYPE_BUY});
  }
  if (armed.empty()) return false;

  bool closed = false;
  // Each market is listed once, so its quotes are fetched once a minute however many positions it
  // holds.
  std::vector<std::size_t> markets;
  for (const auto& a : armed) {
    if (std::find(markets.begin(), markets.end(), a.market) == markets.end()) {
      markets.push_back(a.market);
    }
  }
  std::vector<MinuteQuotes> quotes(t.markets.size());
  std::vector<char> quoting(t.markets.size(), 0);
  // `from` itself was covered by the previous call, so the first second to look at is the one
  // after it.
  const auto first_minute = static_cast<std::int32_t>(floor_div(from + 1, kMinute));
  const auto last_minute = static_cast<std::int32_t>(floor_div(to, kMinute));
  for (std::int32_t minute = first_minute; minute <= last_minute && !armed.empty(); ++minute) {
    bool any = false;
    for (std::size_t mi : markets) {
      quoting[mi] = t.markets.at(mi).feed.quotes(minute, quotes[mi]);
      any = any || quoting[mi];
    }
    // Minutes in which none of the markets quotes, such as a weekend, are passed over without
    // walking their ticks.
    if (!any) continue;
    for (int k = 0; k < kTicksPerMinute && !armed.empty(); ++k) {
      const std::int64_t when = minute * kMinute + k * kTickSeconds;
      // The first and last minutes may lie only partly inside the interval; this drops their ticks
      // outside it, so no tick is tested twice.
      if (when <= from || when > to) continue;
      // The index moves on only when an entry stays. After an erase the next entry has slid into
      // the same place and would be missed by an increment.
      for (std::size_t ai = 0; ai < armed.size();) {
        const Armed& a = armed[ai];
        if (!quoting[a.market]) {
          ++ai;
          continue;
        }
        const std::int64_t bid = quotes[a.market].bid[k];
        const std::int64_t ask = bid + quotes[a.market].spread;
        const std::int64_t px = a.buy ? bid : ask;
        // A tick beyond the level counts too, and the fill is at the tick: a buy with its stop at
        // 110000 points that meets a bid of 109950 closes at 109950.
        const bool hit_sl = a.sl > 0 && (a.buy ? px <= a.sl : px >= a.sl);
        const bool hit_tp = a.tp > 0 && (a.buy ? px >= a.tp : px <= a.tp);
        if (!hit_sl && !hit_tp) {
          ++ai;
          continue;
        }
        // Looked up again for each hit, because earlier closes shift the positions.
        const std::ptrdiff_t pi = find_position(t.book, a.ticket);
        const Market& m = t.markets.at(a.market);
        const double price = m.price(static_cast<std::int32_t>(px));
        const SimPosition& p = t.book.positions[static_cast<std::size_t>(pi)];
        // The comment shows the level that was set, not the fill price, for example "[sl 1.10000]"
        // with five digits. If both levels are hit, the stop is named.
        const double level = hit_sl ? p.sl : p.tp;
        const std::string comment =
            fmt::format("[{} {:.{}f}]", hit_sl ? "sl" : "tp", level, m.spec.digits);
        // Valued at the second of the tick, not at `t.now`. If no profit can be worked out the
        // position still closes, with a profit of 0.
        const auto profit = t.markets.profit(a.market, p.type, p.volume, p.price_open, price, when);
        close_part(t, static_cast<std::size_t>(pi), a.market, p.volume, price, p.magic, comment,
                   when, profit.value_or(0.0));
        closed = true;
        armed.erase(armed.begin() + static_cast<std::ptrdiff_t>(ai));
      }
    }
  }
  return closed;
}

// How many days of swap the server day ending at `roll` carries: forex charges Monday to Friday
// nights and three on Wednesday night for the weekend; markets open all week charge every night.
int swap_days(const SimInstrument& s, std::int64_t roll) {
  if (s.all_week) return 1;
  // `roll` is the midnight that ends the day, so one day earlier is the start of the day being
  // charged; 2 is Wednesday, 5 and 6 the weekend.
  switch (weekday_of(roll - kDay)) {
    case 2:
      return 3;
    case 5:
    case 6:
      return 0;
    default:
      return 1;
  }
}

// Charges the swap of the server day that ends at `roll` to every open position. Answers
// whether a position was charged.
bool charge_swap(Trading& t, std::int64_t roll) {
  bool charged = false;
  for (auto& p : t.book.positions) {
    const int mi = t.markets.find(p.symbol);
    // A position opened at or after this midnight wasn't held over it and pays nothing.
    if (mi < 0 || p.time >= roll) continue;
    const SimInstrument& s = t.markets.at(static_cast<std::size_t>(mi)).spec;
    const double points = p.type == mt5::POSITION_TYPE_BUY ? s.swap_long : s.swap_short;
    const int days = swap_days(s, roll);
    if (points == 0.0 || days == 0) continue;
    const auto rate = t.markets.rate(s.currency_profit, roll);
    if (!rate) continue;
    // Turns points into account currency. On a Wednesday, -6 points with a point of 0.00001, a
    // contract of 100000, 0.10 lots and a rate of 1 give 3 * -6 * 0.10 = -1.80. It gathers on the
    // position and reaches the balance only when `close_part` books it.
    p.swap = money(p.swap + days * points * s.point * s.contract_size * p.volume * *rate);
    charged = true;
  }
  return charged;
}

}  // namespace

bool advance(Trading& t, std::int64_t max_look_back) {
  if (t.now <= t.book.checked_to) return false;
  // Limits the replay after a long pause; ticks and midnights before this bound are skipped for
  // good, since `checked_to` moves to now.
  std::int64_t from = std::max(t.book.checked_to, t.now - max_look_back);
  bool changed = false;
  // Starts at the first midnight strictly after `from`. If `from` is itself a midnight, the next
  // one is used, so the same night isn't charged twice.
  for (std::int64_t roll = (floor_div(from, kDay) + 1) * kDay; roll <= t.now; roll += kDay) {
    // Stops run up to the midnight before swap is charged, so a position closed by then pays none.
    // The call stands left of `||`, because on the right it would be skipped once `changed` is
    // true.
    changed = stops_between(t, from, roll) || changed;
    changed = charge_swap(t, roll) || changed;
    from = roll;
  }
  changed = stops_between(t, from, t.now) || changed;
  t.book.checked_to = t.now;
  return changed;
}

// Without a market or a tick it answers the opening price and a profit of 0. Swap is left out;
// `figures` adds it.
Valuation value_of(Trading& t, const SimPosition& p) {
  Valuation v{p.price_open, 0.0};
  const int mi = t.markets.find(p.symbol);
  if (mi < 0) return v;
  const auto q = t.markets.tick(static_cast<std::size_t>(mi), t.now);
  if (!q) return v;
  const Market& m = t.markets.at(static_cast<std::size_t>(mi));
  v.price_current = m.price(p.type == mt5::POSITION_TYPE_BUY ? q->bid : q->ask);
  const auto profit = t.markets.profit(static_cast<std::size_t>(mi), p.type, p.volume, p.price_open,
                                       v.price_current, t.now);
  v.profit = profit ? money(*profit) : 0.0;
  return v;
}

Figures figures(Trading& t) {
  Figures f;
  double margin = 0.0;
  for (const auto& p : t.book.positions) {
    f.profit += value_of(t, p).profit + p.swap;
    const int mi = t.markets.find(p.symbol);
    if (mi < 0) continue;
    // Margin is taken at the opening price, so it doesn't follow the floating price. A position
    // whose margin can't be worked out counts as 0.
    margin +=
        t.markets.margin(static_cast<std::size_t>(mi), p.volume, p.price_open, t.leverage, t.now)
            .value_or(0.0);
  }
  f.profit = money(f.profit);
  f.equity = money(t.book.balance + f.profit);
  f.margin = money(margin);
  f.margin_free = money(f.equity - f.margin);
  // A percentage: equity of 10050 on a margin of 500 gives 2010. It is 0 when no margin is in use,
  // which avoids dividing by zero.
  f.margin_level = f.margin > 0 ? money(f.equity / f.margin * 100.0) : 0.0;
  return f;
}

}  // namespace brontix::sim
