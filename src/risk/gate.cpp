#include "risk/gate.h"

#include <chrono>
#include <cmath>

#include "core/errors.h"
#include "core/py.h"
#include "risk/risk_keys.h"

namespace brontix {

namespace {

using namespace risk_keys;
using std::chrono::microseconds;

GateVerdict refuse(std::string reason) { return GateVerdict{false, std::move(reason), 0.0}; }

// A configured number of minutes as a time span (microseconds, half to even).
microseconds minutes_span(double minutes) {
  const double us = minutes * 60e6;
  if (!std::isfinite(us) || std::fabs(us) > 9e18) throw ValueError("minutes out of range");
  return microseconds{py::round(us)};
}

// The journal close time read as UTC; none when it is not "%Y-%m-%d %H:%M:%S".
std::optional<UtcTime> close_time(const std::string& text) {
  try {
    return py::strptime(text, "%Y-%m-%d %H:%M:%S").time;
  } catch (const ValueError&) {
    return std::nullopt;
  }
}

int hour_of(UtcTime t) {
  const auto day = std::chrono::floor<std::chrono::days>(t);
  return static_cast<int>(std::chrono::duration_cast<std::chrono::hours>(t - day).count());
}

}  // namespace

GateVerdict desk_gate(const Value& rc, const Value& dc, const GateFigures& f) {
  // 1. Drawdown from the peak balance.
  if (f.peak_balance && *f.peak_balance != 0.0) {
    const Value* configured = get(rc, "max_drawdown_pct");
    const double limit = configured ? number(*configured, "max_drawdown_pct") : 10.0;
    const double peak = *f.peak_balance;
    if (f.balance <= peak * (1 - limit / 100)) {
      return refuse("nalog je " + py::fixed((1 - f.balance / peak) * 100, 1) +
                    "% ispod vrha – STOP (max_drawdown_pct " +
                    (configured ? as_configured(*configured) : "10") + "%)");
    }
  }

  // 2. Day checks, only with a known day-start equity.
  if (f.day_start_equity && *f.day_start_equity != 0.0) {
    const double start = *f.day_start_equity;
    const double pnl_pct = (f.equity - start) / start * 100;
    if (pnl_pct <= -number(required(rc, "daily_loss_limit_pct"), "daily_loss_limit_pct")) {
      return refuse("dnevni limit gubitka naloga (" + py::fixed(pnl_pct, 2) + "%)");
    }
    const Value* desk_limit = get(dc, "daily_loss_pct");
    if (desk_limit && py::truthy(*desk_limit)) {
      if (f.desk_pnl_today / start * 100 <= -number(*desk_limit, "daily_loss_pct")) {
        return refuse("dnevni stop tima (" + py::signed_fixed(f.desk_pnl_today, 2) + "$)");
      }
    }
    const Value* target_value = path(rc, {"daily_profit_target_usd"});
    const double target = target_value && py::truthy(*target_value)
                              ? to_float(*target_value, "daily_profit_target_usd")
                              : 0.0;
    const Value* action = path(rc, {"daily_target_action"});
    const bool pause = action ? *action == "pause" : false;
    if (target > 0 && pause && f.equity - start >= target) {
      return refuse("dnevni cilj dostignut (" + py::signed_fixed(f.equity - start, 0) +
                    "$) – dosta za danas");
    }
  }

  // 3. Open positions.
  const Value& max_open = desk_then_risk(dc, "max_open", rc, "max_open_positions");
  if (static_cast<double>(f.open_positions) >= number(max_open, "max_open")) {
    return refuse("već je otvoreno " + std::to_string(f.open_positions) + " pozicija");
  }

  // 4. Trades of the day.
  const Value& max_trades = desk_then_risk(dc, "max_trades_per_day", rc, "max_trades_per_day");
  if (static_cast<double>(f.trades_today) >= number(max_trades, "max_trades_per_day")) {
    return refuse("dostignut max " + as_configured(max_trades) + " trejdova danas");
  }

  // 5. Calendar; crypto trades through Friday evening and the weekend.
  if (!f.is_crypto) {
    const int wd = py::weekday(f.now);
    if (wd == 4) {
      const Value& cutoff =
          desk_else_risk(dc, "friday_stop_utc", rc, "no_new_trades_friday_after_utc");
      if (hour_of(f.now) >= number(cutoff, "friday_stop_utc")) {
        return refuse("petak uveče – bez novih pozicija pred vikend");
      }
    }
    if (wd == 5 || wd == 6) return refuse("vikend");
  }

  // 6. Half size after a losing streak.
  double mult = 1.0;
  if (static_cast<double>(f.loss_streak) >= number_or(rc, "consecutive_losses_half_size", 2)) {
    mult = 0.5;
  }

  // The newest close time, read once when a step needs it; none when absent or in another form.
  bool close_read = false;
  std::optional<UtcTime> close_at;
  auto newest_close = [&]() -> const std::optional<UtcTime>& {
    if (!close_read && f.last_close_at && !f.last_close_at->empty()) {
      close_at = close_time(*f.last_close_at);
    }
    close_read = true;
    return close_at;
  };

  // 7. Pause after a longer streak, counted from the newest close.
  if (static_cast<double>(f.loss_streak) >= number_or(rc, "consecutive_losses_pause", 3)) {
    if (const auto& t = newest_close()) {
      const UtcTime until = *t + minutes_span(number_or(rc, "pause_after_streak_min", 120));
      if (f.now < until) {
        const auto left_us = (until - f.now).count();
        const long long minutes_left = left_us / 60'000'000;  // positive: division rounds down
        return refuse(std::to_string(f.loss_streak) + " gubitka zaredom – pauza još " +
                      std::to_string(minutes_left) + " min");
      }
    }
  }

  // 8. Short cooldown after a loss.
  const Value* cooldown = get(rc, "cooldown_after_loss_min");
  if (cooldown && py::truthy(*cooldown)) {
    if (const auto& t = newest_close()) {
      const UtcTime until = *t + minutes_span(number(*cooldown, "cooldown_after_loss_min"));
      if (f.loss_streak >= 1 && f.now < until) return refuse("kratka pauza posle gubitka");
    }
  }

  return GateVerdict{true, "ok", mult};
}

}  // namespace brontix
