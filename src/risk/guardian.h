#pragma once
// Guardian: the one object that watches the account's open positions for the trading floor. It
// measures each position's net money, moves stops on the user's protect and lock commands,
// keeps and runs exit plans and the automatic profit guard, and raises mentor alerts.
//
// It touches only positions carrying one of the system's magic numbers, reads money figures
// from the floor's latest snapshot and goes to the terminal only to move a stop or close a
// position at its plan's target.
//
// Thread safety: the floor's "snapshot" thread (apply_plans, mentor) and "commands" thread
// (protect, lock, set_plan_full, on_manual_close, net_now) use it at once. One re-entrant
// guardian lock is held by every operation for its whole run (a whole apply_plans pass
// included) and guards the in-memory maps. Lock order: guardian, settings, terminal, journal.
// Telegram notices are sent after the guardian lock is released, on the calling thread.
// Every stop move re-reads the live stop under the terminal lock right before the change and
// never loosens it, so movers on other threads (desk trailing) cannot be undone.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "broker/mt5_client.h"
#include "broker/snapshot.h"
#include "core/clock.h"
#include "core/live_config.h"
#include "core/value.h"
#include "journal/row.h"

namespace brontix {

class Journal;
class Settings;

// A refusable guardian operation's answer: success and the Serbian message.
struct GuardResult {
  bool ok = false;
  std::string message;
  bool operator==(const GuardResult&) const = default;
};

// The automatic profit guard's settings (guard_cfg): amounts in account money.
struct GuardCfg {
  std::optional<double> target;
  double on = 100.0;
  double keep = 20.0;
  std::optional<double> step;
  bool operator==(const GuardCfg&) const = default;
};

// Money with its sign: no decimals when |v| >= 100 ("+150", "-230"), else two ("+12.50").
std::string _fmt(double v);

class Guardian {
 public:
  // Sends one Telegram notice (notify::send by default).
  using NotifyFn = std::function<void(const std::string&)>;
  // A uniformly random index in [0, n), n >= 1 (a seeded generator by default).
  using PickFn = std::function<std::size_t(std::size_t)>;

  // Keeps references to everything given (all must outlive the guardian). `clock` gives both
  // the UTC time of the rules and the wall-clock seconds of the throttles. Throws KeyError
  // "risk" when the configuration has no `risk` section.
  Guardian(LiveConfig& cfg, MT5Client& mt, Journal& journal, const Clock& clock, MagicSet magics,
           Settings* settings = nullptr, NotifyFn notify = {}, PickFn pick = {});

  Guardian(const Guardian&) = delete;
  Guardian& operator=(const Guardian&) = delete;

  // ---- net figures and stop moves ----
  // Net money if the position were closed now: raw_profit + swap + commission +
  // commission_close_est.
  static double net_now(const PositionView& p);
  // swap + commission + commission_close_est.
  static double _costs(const PositionView& p);
  // The stop price at which closing nets `net_usd` after the costs, rounded in the position's
  // favour; none when the terminal cannot price it.
  std::optional<double> _sl_for_net(const PositionView& p, double net_usd);
  // The guarded stop move (`why` only labels it). Refusals: "pozicija više ne postoji",
  // "nema cene", "stop je već bolji", "preblizu ceni – sačekaj da cena ode malo dalje",
  // "broker je odbio pomeranje stopa". Success: (true, "SL " + stop).
  GuardResult _move_sl(const PositionView& p, double new_sl, std::string_view why);
  // Stop to the level where the position nets zero.
  GuardResult protect(const PositionView& p);
  // Stop to the level where the position nets `usd`; refused while the net is below it, and
  // for an amount that is not a finite number.
  GuardResult lock(const PositionView& p, double usd);

  // ---- exit plans ----
  // Sets (or, with neither target nor keep, removes) the position's exit plan and runs one
  // pass of the plans for this position at once. Zero counts as not given; an amount that is
  // not a finite number is refused.
  GuardResult set_plan_full(const PositionView& p, std::optional<double> target,
                            std::optional<double> keep, std::optional<double> step,
                            std::optional<double> on, const std::string& note = "");
  GuardResult set_plan(const PositionView& p, std::optional<double> target,
                       std::optional<double> min_usd, std::optional<double> step);
  // "izađi na +150$, od +20$ čuvaj bar +20$ (korak 10$)"; empty without target and keep.
  static std::string plan_text(std::optional<double> target, std::optional<double> on,
                               std::optional<double> keep, std::optional<double> step);
  // The automatic guard's settings from the live `risk` section; none while it is off.
  std::optional<GuardCfg> guard_cfg() const;
  // One pass of the automatic guard and the active exit plans over `positions`. With `only`
  // given, just that ticket's plan is run (the pass of set_plan_full).
  void apply_plans(const std::vector<PositionView>& positions,
                   std::optional<std::int64_t> only = std::nullopt);
  // Creates, rewrites or withdraws the automatic plans.
  void sync_auto_plans(const std::vector<PositionView>& positions);

  // ---- mentor ----
  // One mentor pass (at most one per 5 s): take, leak and news per position, then the daily
  // target and the losing streak. Also lifts a pause the daily rule set on an earlier UTC day.
  void mentor(const std::vector<PositionView>& positions, const AccountView& account);
  // Records a close the user made, whose result `net` is what the broker booked for it where
  // that is known: closed_by and the manual shadow trade (manual_pnl `net`) for a full close of
  // a known trade, and a "loss_close" alert, quoting `net`, when `net` is below zero.
  void on_manual_close(const PositionView& p, double net, const std::optional<Row>& row, bool full);
  // Raises one alert (row, event, notice) unless the rule fired for the ticket within the
  // window.
  void _alert(const std::string& rule, const std::string& text, std::int64_t ticket = 0,
              const std::string& symbol = "", const std::vector<std::string>& actions = {},
              const std::string& severity = "info", double within_hours = 24.0, bool tg = true);
  // A mentor setting: the `risk` section's value when present, else MENTOR_DEFAULTS'. Throws
  // KeyError for a key outside MENTOR_DEFAULTS.
  Value _rc(const std::string& k) const;
  // Minutes the manual shadow of a closed trade may live: at least 30; 1440 on bad data.
  std::int64_t _hold_left(const Row& row) const;

  // The journal key under which the daily rule records the UTC day of the pause it set. Any
  // other write of "paused" through the settings object (dashboard, chat, tray, settings file)
  // removes the record, so the next-day lift only ever ends the rule's own pause.
  static constexpr const char* kDailyPauseKey = "mentor_daily_pause";

 private:
  class Scope;
  Value risk() const;
  void send_later(std::string text);
  std::string pick(const std::vector<std::string>& texts);
  void run_plan(const Row& plan, const std::map<std::int64_t, const PositionView*>& by_ticket);
  void set_paused(bool on);
  void lift_daily_pause();
  void daily_rule(double equity);
  void streak_rule(UtcTime now);
  // `events` holds the news digest's events once a check has read them (a digest that is not a
  // mapping, or whose events are not a list, has none); only mapping events are looked at.
  void news_rule(const PositionView& p, std::int64_t ticket, std::optional<Value>& events,
                 UtcTime now);

  LiveConfig& cfg_;
  MT5Client& mt_;
  Journal& j_;
  const Clock& clock_;
  MagicSet magics_;
  Settings* settings_;
  NotifyFn notify_;
  PickFn pick_;

  std::recursive_mutex m_;
  int depth_ = 0;                    // nesting of guardian operations on the holding thread
  std::vector<std::string> outbox_;  // notices to send once the outermost operation ends
  std::map<std::int64_t, double> _max;
  double _last_mentor = 0.0;
  std::map<std::int64_t, double> _sl_fail;
  // The thread writing the daily pause through the settings object while it does so; writes of
  // "paused" from anywhere else forget the daily pause record.
  std::atomic<std::thread::id> pause_writer_{};
  std::shared_ptr<const std::function<void()>> paused_watch_;
};

}  // namespace brontix
