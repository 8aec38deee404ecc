// The scalper's position management: booking closed trades from the deal history, closing at the
// holding time and the Friday cut-off, and stepwise trailing with lock announcements.
#include <chrono>
#include <cmath>
#include <optional>
#include <unordered_set>

#include "broker/mt5_client.h"
#include "core/py.h"
#include "journal/journal.h"
#include "risk/trail.h"
#include "scalper/scalper.h"
#include "scalper/scalper_keys.h"

namespace brontix {

using namespace scalper_keys;

namespace {

// The trades row's `opened_at` as a UTC time; ValueError when it does not read.
UtcTime opened_at(const Row& row) {
  return py::strptime(py::str(row["opened_at"]), "%Y-%m-%d %H:%M:%S").time;
}

// Minutes as microseconds, rounded to the nearest microsecond (ties to even).
std::chrono::microseconds minutes(double m) {
  const double us = m * 60e6;
  if (!std::isfinite(us) || std::fabs(us) > 9e18) {
    throw ValueError("configuration key max_hold_min is out of range");
  }
  return std::chrono::microseconds{py::round(us)};
}

}  // namespace

void Scalper::manage(UtcTime now) {
  // 1: the desk's own positions, in the order listed.
  const std::vector<TerminalPosition> open_now = mt_.positions();
  std::unordered_set<std::int64_t> open_tickets;
  for (const auto& p : open_now) open_tickets.insert(p.ticket);

  // 2: book every open trade whose position has left the terminal and shows its exit deal.
  for (const Row& row : j_.open_trades(profile_.desk)) {
    const std::int64_t ticket = py::to_int(row["ticket"]);
    if (open_tickets.count(ticket)) continue;
    const auto res = mt_.closed_result(ticket);
    if (!res) continue;
    j_.close_trade(ticket, res->net, res->exit_price);
    const std::string symbol = py::str(row["symbol"]);
    const std::string word = py::str(row["side"]) == "buy" ? "KUPI" : "PRODAJ";
    const std::string text = "Zatvoren " + word + " " + symbol + " " +
                             py::repr(py::to_float(row["volume"])) +
                             " lot: " + py::signed_fixed(res->net, 2);
    const bool win = res->net >= 0;
    say(text, symbol, win ? "close_win" : "close_loss");
    send((win ? "\u2705 " : "\u274C ") + profile_.label + ": " + text);
  }

  // 3: time and Friday closes, trailing for the rest.
  std::optional<TrailConfig> trail_cfg;
  for (const auto& p : open_now) {
    const auto row = j_.trade(p.ticket);
    if (!row) continue;
    const UtcTime opened = opened_at(*row);
    const Value s = sc();
    const LocalTime t = break_down(now);
    const bool weekend_risk = t.weekday == 4 && t.hour >= num(rc(), "close_friday_at_utc");
    if (now - opened >= minutes(num(s, "max_hold_min")) || weekend_risk) {
      if (mt_.close_position(p)) {
        const std::string symbol = py::str((*row)["symbol"]);
        status("talking", symbol + ": vreme isteklo – zatvaram poziciju.", symbol);
      }
      continue;
    }
    if (!trail_cfg) {
      const Value* own = risk_keys::get(s, "trail");
      if (own && py::truthy(*own)) {
        trail_cfg = TrailConfig::parse(*own);
      } else {
        const Value r = rc();
        const Value* shared = risk_keys::get(r, "trail");
        trail_cfg = TrailConfig::parse(shared ? *shared : Value());
      }
    }
    const std::string sym = py::str((*row)["symbol"]);
    const AnnounceFn announce = [this, sym](const std::string& text, const std::string& kind) {
      say(text, sym, kind);
      send("\U0001F512 " + profile_.label + ": " + text);
    };
    manage_trail(mt_, j_, p, *row, *trail_cfg, announce);
  }
}

}  // namespace brontix
