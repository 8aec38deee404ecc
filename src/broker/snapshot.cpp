// The account snapshot document and MT5Client::snapshot.
#include "broker/snapshot.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "broker/client_internal.h"
#include "broker/mt5_client.h"
#include "core/py.h"

namespace brontix {

using detail::require_backend;
using detail::TerminalGuard;

Value AccountView::to_value() const {
  Value v = Value::object();
  v["balance"] = balance;
  v["equity"] = equity;
  v["margin_free"] = margin_free;
  v["currency"] = currency;
  v["login"] = login;
  v["server"] = server;
  return v;
}

Value PriceView::to_value() const {
  Value v = Value::object();
  v["sym"] = sym;
  v["bid"] = bid;
  v["ask"] = ask;
  v["digits"] = digits;
  // Null tells the reader that no daily bar was available, which a price of 0 would blur.
  v["day_open"] = day_open ? Value(*day_open) : Value(nullptr);
  v["open"] = open;
  v["spark"] = spark;
  return v;
}

Value PositionView::to_value() const {
  Value v = Value::object();
  v["ticket"] = ticket;
  v["symbol"] = symbol;
  v["side"] = side;
  v["volume"] = volume;
  v["entry"] = entry;
  v["sl"] = sl;
  v["tp"] = tp;
  v["price"] = price;
  v["close_price"] = close_price;
  v["profit"] = profit;
  v["raw_profit"] = raw_profit;
  v["swap"] = swap;
  v["commission"] = commission;
  v["commission_close_est"] = commission_close_est;
  v["spread"] = spread;
  v["volume_min"] = volume_min;
  v["volume_step"] = volume_step;
  v["digits"] = digits;
  v["time"] = time;
  v["desk"] = desk;
  return v;
}

// Searches in order, so the first entry wins if a base was listed twice. The pointer refers into
// `prices` and lasts only as long as the snapshot and that list stay unchanged.
const PriceView* TerminalSnapshot::price(const std::string& base) const {
  for (const auto& [b, view] : prices) {
    if (b == base) return &view;
  }
  return nullptr;
}

const PositionView* TerminalSnapshot::position(std::int64_t ticket) const {
  for (const auto& p : positions) {
    if (p.ticket == ticket) return &p;
  }
  return nullptr;
}

Value TerminalSnapshot::to_value() const {
  Value v = Value::object();
  // Without an account the document is an empty object, not one with zeros.
  if (!has_account) return v;
  v["ts"] = py::isoformat(ts, std::chrono::seconds{0});
  v["demo"] = demo;
  v["account"] = account.to_value();
  Value p = Value::object();
  // Keyed by base, so the list order isn't what identifies an entry, and a repeated base leaves
  // only its last view.
  for (const auto& [base, view] : prices) p[base] = view.to_value();
  v["prices"] = std::move(p);
  Value list = Value::array();
  for (const auto& pos : positions) list.push_back(pos.to_value());
  v["positions"] = std::move(list);
  return v;
}

// Gathers account, prices and positions under one hold of the terminal lock. Without account data
// it returns an empty snapshot; a missing quote or bar only leaves out or defaults its own part.
TerminalSnapshot MT5Client::snapshot(
    const std::vector<std::string>& bases,
    const std::vector<std::pair<std::int64_t, std::string>>& extra_magics) {
  TerminalGuard lock(terminal_lock());
  auto api = require_backend();
  TerminalSnapshot snap;
  auto acc = api->account_info();
  if (!acc) return snap;

  // Price lines of the bases this client has resolved, in the order of `bases`.
  for (const auto& base : bases) {
    auto broker = resolved_locked(base);
    // A base that hasn't been resolved is left out; nothing is resolved here.
    if (!broker) continue;
    auto t = api->symbol_info_tick(*broker);
    auto info = api->symbol_info(*broker);
    if (!t || !info) continue;
    PriceView view;
    view.sym = *broker;
    view.bid = t->bid;
    view.ask = t->ask;
    view.digits = info->digits;
    auto day = api->copy_rates_from_pos(*broker, mt5::TIMEFRAME_D1, 0, 1);
    if (day && !day->empty()) view.day_open = day->front().open;
    const double now = clock_.wall();
    auto cached = spark_cache_.find(*broker);
    // The hourly closes are reused for up to 60 seconds per broker symbol, while bid and ask are
    // read every time. A failed read stores an empty list, so it too is retried only after that
    // time.
    if (cached == spark_cache_.end() || now - cached->second.first > 60) {
      std::vector<double> closes;
      if (auto bars = api->copy_rates_from_pos(*broker, mt5::TIMEFRAME_H1, 0, 36)) {
        closes.reserve(bars->size());
        for (const auto& b : *bars) closes.push_back(py::round(b.close, info->digits));
      }
      cached = spark_cache_.insert_or_assign(*broker, std::pair{now, std::move(closes)}).first;
    }
    view.open = market_open(*broker);
    view.spark = cached->second.second;
    snap.prices.emplace_back(base, std::move(view));
  }

  // Desk labels: this client's magic is "ai" unless a desk claims it.
  std::vector<std::pair<std::int64_t, std::string>> labels{{magic_, "ai"}};
  // A later entry for the same magic replaces the earlier label, so each magic keeps one label.
  for (const auto& [magic, key] : extra_magics) {
    auto it = std::find_if(labels.begin(), labels.end(),
                           [m = magic](const auto& l) { return l.first == m; });
    if (it != labels.end()) {
      it->second = key;
    } else {
      labels.emplace_back(magic, key);
    }
  }

  auto listed = api->positions_get(PositionsQuery::all());
  if (listed) {
    for (const auto& p : *listed) {
      auto label = std::find_if(labels.begin(), labels.end(),
                                [&](const auto& l) { return l.first == p.magic; });
      // Positions whose magic has no label are left out of the snapshot.
      if (label == labels.end()) continue;
      PositionView view;
      view.ticket = p.ticket;
      // Falls back to the broker's symbol when no base is known for it.
      view.symbol = base_for_locked(p.symbol).value_or(p.symbol);
      auto info = api->symbol_info(p.symbol);

      const double now = clock_.wall();
      auto cost = cost_cache_.find(p.ticket);
      // Costs are looked up per ticket at most about every 120 seconds. A failed lookup is cached
      // as default costs, so one failing position neither breaks the snapshot nor repeats its
      // lookup on each call.
      if (cost == cost_cache_.end() || now - cost->second.first > 120) {
        PositionCosts costs;
        try {
          costs = position_costs(p.ticket);
        } catch (const std::exception&) {
          costs = PositionCosts{};
        }
        cost = cost_cache_.insert_or_assign(p.ticket, std::pair{now, costs}).first;
      }
      const PositionCosts& costs = cost->second.second;
      // The terminal's own swap wins when it is set and not zero; otherwise the looked-up costs
      // supply it.
      const double swap = p.swap && *p.swap != 0.0 ? *p.swap : costs.swap;
      const bool buy = is_buy(p);

      auto t = api->symbol_info_tick(p.symbol);
      // A buy closes at the bid and a sell at the ask. Without a tick the position's current price
      // stands in.
      const double close_price = t ? (buy ? t->bid : t->ask) : p.price_current;
      // Takes the side of the position, not of the closing order, so that a rise in price counts
      // as profit for a buy.
      auto raw = api->order_calc_profit(buy ? mt5::ORDER_TYPE_BUY : mt5::ORDER_TYPE_SELL, p.symbol,
                                        p.volume, p.price_open, close_price);
      const int digits = info ? info->digits : 5;

      view.side = buy ? "buy" : "sell";
      view.volume = p.volume;
      view.entry = p.price_open;
      view.sl = p.sl;
      view.tp = p.tp;
      view.price = p.price_current;
      view.close_price = close_price;
      // Includes swap, whereas `raw_profit` leaves it out: a profit of 12.50 with a swap of -1.20
      // shows as 11.30. Commission is in neither sum and has its own field.
      view.profit = py::round(p.profit + swap, 2);
      view.raw_profit = py::round(raw ? *raw : p.profit, 2);
      view.swap = py::round(swap, 2);
      view.commission = py::round(costs.commission, 2);
      view.commission_close_est = py::round(costs.commission, 2);
      view.spread = t ? py::round(t->ask - t->bid, digits) : 0.0;
      // The defaults for volume limits and digits apply only when the symbol's information can't
      // be read.
      view.volume_min = info ? info->volume_min : 0.01;
      view.volume_step = info ? info->volume_step : 0.01;
      view.digits = digits;
      view.time = p.time ? epoch_seconds(*p.time) : 0;
      view.desk = label->second;
      snap.positions.push_back(std::move(view));
    }
  }

  // Set only once everything is gathered, as `to_value` uses it to decide whether there is a
  // document. If the position list couldn't be read, the snapshot still counts as valid, with no
  // positions.
  snap.has_account = true;
  snap.ts = clock_.utc_now();
  snap.demo = acc->trade_mode == mt5::ACCOUNT_TRADE_MODE_DEMO;
  snap.account = AccountView{acc->balance,  acc->equity, acc->margin_free,
                             acc->currency, acc->login,  acc->server};
  return snap;
}

}  // namespace brontix
