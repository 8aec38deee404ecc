/*
 * Checks the entry gate mostly through a table: each case starts from the same inputs that pass,
 * changes a few of them and compares the whole verdict, reason text and size multiplier included.
 * Because the gate stops at the first refusal, a case must keep the earlier checks quiet to reach
 * the one it is about. Many cases sit exactly on a limit or just beside it, to pin down which side
 * refuses. The separate tests at the end cover what the table cannot: which required keys are
 * read, and which errors bad values raise.
 */
#include "risk/gate.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/errors.h"
#include "core/py.h"

namespace brontix {
namespace {

// Uses the same form the gate expects of a close time; a text in another form throws.
UtcTime at(const char* text) { return py::strptime(text, "%Y-%m-%d %H:%M:%S").time; }

// 2025-03-12 is a Wednesday; 2025-03-14 a Friday; 2025-03-15 a Saturday.
Value risk_section() {
  // Holds only the keys the gate requires. The rest run on built-in defaults: drawdown 10 %, half
  // size from 2 losses, pause from 3 losses for 120 minutes, no cooldown.
  return Value::parse(R"({"daily_loss_limit_pct": 3, "max_open_positions": 3,
                          "max_trades_per_day": 10, "no_new_trades_friday_after_utc": 20})");
}

// Balance equals peak and equity equals day start, so drawdown and day result are both zero. The
// counts keep their zero defaults, and Wednesday noon keeps the calendar out of the way.
GateFigures quiet_day() {
  GateFigures f;
  f.equity = 10000;
  f.day_start_equity = 10000;
  f.balance = 10000;
  f.peak_balance = 10000;
  f.now = at("2025-03-12 12:00:00");
  return f;
}

struct GateCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  // Edits the base inputs in place, just before the gate runs.
  std::function<void(Value& rc, Value& dc, GateFigures& f)> setup;
  GateVerdict want;
};

// googletest finds this by argument lookup. Without it a failing case would be shown as raw bytes,
// since std::function cannot be printed.
void PrintTo(const GateCase& c, std::ostream* os) { *os << c.name; }

class DeskGate : public testing::TestWithParam<GateCase> {};

TEST_P(DeskGate, Verdict) {
  Value rc = risk_section();
  Value dc = Value::object();
  GateFigures f = quiet_day();
  GetParam().setup(rc, dc, f);
  // The comparison covers all three fields, so a wrong multiplier fails a case even when the
  // reason is right.
  EXPECT_EQ(desk_gate(rc, dc, f), GetParam().want);
}

const GateVerdict kPass{true, "ok", 1.0};
// A refusal always carries the multiplier 0.0.
GateVerdict no(const char* reason) { return {false, reason, 0.0}; }

INSTANTIATE_TEST_SUITE_P(
    Steps, DeskGate,
    testing::Values(
        GateCase{"Pass", [](Value&, Value&, GateFigures&) {}, kPass},
        // 1. Drawdown: at the limit refuses, a cent above passes, a zero peak skips.
        GateCase{"DrawdownAtLimit", [](Value&, Value&, GateFigures& f) { f.balance = 9000; },
                 no("nalog je 10.0% ispod vrha – STOP (max_drawdown_pct 10%)")},
        GateCase{"DrawdownCentAbove", [](Value&, Value&, GateFigures& f) { f.balance = 9000.01; },
                 kPass},
        GateCase{"DrawdownConfiguredFloat",
                 [](Value& rc, Value&, GateFigures& f) {
                   // The reason prints the limit as configured, so the float appears as 5.0, while
                   // the default appears as 10.
                   rc["max_drawdown_pct"] = 5.0;
                   // The floor is 10000 * (1 - 5 / 100) = 9500, and 9400 is 6.0 % below the peak.
                   f.balance = 9400;
                 },
                 no("nalog je 6.0% ispod vrha – STOP (max_drawdown_pct 5.0%)")},
        GateCase{"DrawdownNoPeak",
                 [](Value&, Value&, GateFigures& f) {
                   f.balance = 1;
                   // A zero peak would otherwise end up as a divisor; the check is skipped, even
                   // with a balance of 1.
                   f.peak_balance = 0.0;
                 },
                 kPass},
        // 2.1 Account daily loss at exactly the limit.
        GateCase{"DailyLossAtLimit", [](Value&, Value&, GateFigures& f) { f.equity = 9700; },
                 no("dnevni limit gubitka naloga (-3.00%)")},
        GateCase{"DailyLossJustAbove", [](Value&, Value&, GateFigures& f) { f.equity = 9700.01; },
                 kPass},
        // A day-start equity of 0 or none skips all three day checks, the target included.
        GateCase{"NoDayStartSkipsDayChecks",
                 [](Value& rc, Value& dc, GateFigures& f) {
                   f.day_start_equity = 0.0;
                   // With a start of 0 the gain would be 1 and meet the target of 1 below, so the
                   // target check has to be skipped together with the percentages.
                   f.equity = 1;
                   dc["daily_loss_pct"] = 1;
                   f.desk_pnl_today = -5000;
                   rc["daily_profit_target_usd"] = 1;
                   rc["daily_target_action"] = "pause";
                   rc.erase("daily_loss_limit_pct");  // not even read
                 },
                 kPass},
        // 2.2 Desk daily stop: a percentage of the account's day-start equity.
        GateCase{"DeskStopAtLimit",
                 [](Value&, Value& dc, GateFigures& f) {
                   dc["daily_loss_pct"] = 1.5;
                   // -150 / 10000 * 100 = -1.5, exactly the limit. Equity stays at 10000, so the
                   // account's own daily loss check does not answer first.
                   f.desk_pnl_today = -150;
                 },
                 no("dnevni stop tima (-150.00$)")},
        GateCase{"DeskStopAbsentNeverStops",
                 [](Value&, Value&, GateFigures& f) { f.desk_pnl_today = -2000; }, kPass},
        GateCase{"DeskStopZeroIsOff",
                 [](Value&, Value& dc, GateFigures& f) {
                   // Zero switches the stop off. Taken as a limit, it would refuse even a desk
                   // with a flat day.
                   dc["daily_loss_pct"] = 0;
                   f.desk_pnl_today = -2000;
                 },
                 kPass},
        // 2.3 Profit target: only "pause" refuses; equality fires; sign and no decimals.
        GateCase{"TargetPauseAtTarget",
                 [](Value& rc, Value&, GateFigures& f) {
                   rc["daily_profit_target_usd"] = 200;
                   rc["daily_target_action"] = "pause";
                   // The gain is 10200 - 10000 = 200, equal to the target.
                   f.equity = 10200;
                 },
                 no("dnevni cilj dostignut (+200$) – dosta za danas")},
        GateCase{"TargetPauseRoundsHalfEven",
                 [](Value& rc, Value&, GateFigures& f) {
                   // Unlike the loss limits and caps, the target is converted from text.
                   rc["daily_profit_target_usd"] = "100";  // taken as a number
                   rc["daily_target_action"] = "pause";
                   // The gain of 250.5 is a tie, printed as the even 250.
                   f.equity = 10250.5;
                 },
                 no("dnevni cilj dostignut (+250$) – dosta za danas")},
        GateCase{"TargetNotifyNeverRefuses",
                 [](Value& rc, Value&, GateFigures& f) {
                   rc["daily_profit_target_usd"] = 200;
                   // No action is configured, which counts as not pausing, so even a gain of 10000
                   // passes.
                   f.equity = 20000;
                 },
                 kPass},
        GateCase{"TargetEmptyIsOff",
                 [](Value& rc, Value&, GateFigures& f) {
                   rc["daily_profit_target_usd"] = "";
                   rc["daily_target_action"] = "pause";
                   f.equity = 20000;
                 },
                 kPass},
        // 3. Open positions: equality refuses; the desk's cap wins.
        GateCase{"OpenAtCap", [](Value&, Value&, GateFigures& f) { f.open_positions = 3; },
                 no("već je otvoreno 3 pozicija")},
        GateCase{"OpenDeskCapWins",
                 [](Value&, Value& dc, GateFigures& f) {
                   dc["max_open"] = 1;
                   f.open_positions = 1;
                 },
                 no("već je otvoreno 1 pozicija")},
        GateCase{"OpenDeskCapAbove",
                 [](Value&, Value& dc, GateFigures& f) {
                   dc["max_open"] = 5;
                   // Four open positions exceed the risk section's 3 but not the desk's 5: the
                   // desk cap replaces the other, it does not merely tighten it.
                   f.open_positions = 4;
                 },
                 kPass},
        // 4. Trades of the day: the cap printed as configured.
        GateCase{"TradesAtCap", [](Value&, Value&, GateFigures& f) { f.trades_today = 10; },
                 no("dostignut max 10 trejdova danas")},
        GateCase{"TradesDeskFloatCap",
                 [](Value&, Value& dc, GateFigures& f) {
                   dc["max_trades_per_day"] = 4.0;
                   f.trades_today = 4;
                 },
                 no("dostignut max 4.0 trejdova danas")},
        // 5. Calendar.
        GateCase{"FridayAtCutoff",
                 [](Value&, Value&, GateFigures& f) { f.now = at("2025-03-14 20:00:00"); },
                 no("petak uveče – bez novih pozicija pred vikend")},
        GateCase{"FridayHourBefore",
                 [](Value&, Value&, GateFigures& f) { f.now = at("2025-03-14 19:59:59"); }, kPass},
        GateCase{"FridayDeskCutoff",
                 [](Value&, Value& dc, GateFigures& f) {
                   dc["friday_stop_utc"] = 18;
                   // Only the hour counts, so the refusal begins at 18:00:00 sharp, two hours
                   // before the risk section's cutoff.
                   f.now = at("2025-03-14 18:00:00");
                 },
                 no("petak uveče – bez novih pozicija pred vikend")},
        GateCase{"FridayCrypto",
                 [](Value&, Value&, GateFigures& f) {
                   f.now = at("2025-03-14 23:00:00");
                   // Past the cutoff of 20, but the whole calendar step is skipped for crypto.
                   f.is_crypto = true;
                 },
                 kPass},
        GateCase{"Saturday",
                 [](Value&, Value&, GateFigures& f) { f.now = at("2025-03-15 10:00:00"); },
                 no("vikend")},
        GateCase{"Sunday",
                 [](Value&, Value&, GateFigures& f) { f.now = at("2025-03-16 23:59:59"); },
                 no("vikend")},
        GateCase{"WeekendCrypto",
                 [](Value&, Value&, GateFigures& f) {
                   f.now = at("2025-03-16 10:00:00");
                   f.is_crypto = true;
                 },
                 kPass},
        // Order: the open-position cap wins over the weekend, drawdown over everything.
        GateCase{"OrderOpenBeforeWeekend",
                 [](Value&, Value&, GateFigures& f) {
                   f.now = at("2025-03-15 10:00:00");
                   // Both the cap and the Saturday would refuse; the reason shows which check ran
                   // first.
                   f.open_positions = 3;
                 },
                 no("već je otvoreno 3 pozicija")},
        GateCase{"OrderDrawdownFirst",
                 [](Value&, Value&, GateFigures& f) {
                   // These figures would also fail the daily loss, the cap and the calendar, yet
                   // only the drawdown of 20 % is reported.
                   f.balance = 8000;
                   f.equity = 8000;
                   f.open_positions = 9;
                   f.now = at("2025-03-15 10:00:00");
                 },
                 no("nalog je 20.0% ispod vrha – STOP (max_drawdown_pct 10%)")},
        GateCase{"OrderDailyLossBeforeOpen",
                 [](Value&, Value&, GateFigures& f) {
                   // Only equity falls. The balance stays at its peak, so the drawdown check
                   // passes and the daily loss of 10 % answers.
                   f.equity = 9000;
                   f.open_positions = 9;
                 },
                 no("dnevni limit gubitka naloga (-10.00%)")},
        // 6-8. Losing streak: half size, pause, cooldown.
        GateCase{"StreakTwoHalfSize",
                 [](Value&, Value&, GateFigures& f) {
                   f.loss_streak = 2;
                   // A close one minute ago causes no pause, because two losses are below the
                   // default of three and no cooldown is set.
                   f.last_close_at = "2025-03-12 11:59:00";
                 },
                 GateVerdict{true, "ok", 0.5}},
        GateCase{"StreakThreePaused",
                 [](Value&, Value&, GateFigures& f) {
                   f.loss_streak = 3;
                   // The pause runs until 11:30 + 120 minutes = 13:30, which is 90 minutes from
                   // noon.
                   f.last_close_at = "2025-03-12 11:30:00";
                 },
                 no("3 gubitka zaredom – pauza još 90 min")},
        GateCase{"StreakPauseRoundsDown",
                 [](Value&, Value&, GateFigures& f) {
                   f.loss_streak = 4;
                   f.last_close_at = "2025-03-12 11:29:30";
                   f.now = at("2025-03-12 12:00:00");  // 89.5 minutes left
                 },
                 no("4 gubitka zaredom – pauza još 89 min")},
        GateCase{"StreakPauseUnderAMinute",
                 [](Value&, Value&, GateFigures& f) {
                   f.loss_streak = 3;
                   // The pause ends at 12:00:01. One second is left, so the gate still refuses
                   // although the text says 0 minutes.
                   f.last_close_at = "2025-03-12 10:00:01";
                 },
                 no("3 gubitka zaredom – pauza još 0 min")},
        GateCase{"StreakPauseEndsAtItsInstant",
                 [](Value&, Value&, GateFigures& f) {
                   f.loss_streak = 3;
                   // The end falls exactly on the current time, and the pause needs a time
                   // strictly before it. The half size of the streak still applies.
                   f.last_close_at = "2025-03-12 10:00:00";
                 },
                 GateVerdict{true, "ok", 0.5}},
        GateCase{"StreakPausePassedAfter121Min",
                 [](Value&, Value&, GateFigures& f) {
                   f.loss_streak = 3;
                   f.last_close_at = "2025-03-12 09:59:00";
                 },
                 GateVerdict{true, "ok", 0.5}},
        GateCase{"StreakPauseConfigured",
                 [](Value& rc, Value&, GateFigures& f) {
                   rc["consecutive_losses_half_size"] = 3;
                   rc["consecutive_losses_pause"] = 5;
                   // A fraction of a minute counts: 11:50 plus 30.5 minutes is 12:20:30, so 20.5
                   // minutes are left, printed as 20.
                   rc["pause_after_streak_min"] = 30.5;
                   f.loss_streak = 5;
                   f.last_close_at = "2025-03-12 11:50:00";
                 },
                 no("5 gubitka zaredom – pauza još 20 min")},
        GateCase{"StreakOtherFormSkipsPause",
                 [](Value&, Value&, GateFigures& f) {
                   f.loss_streak = 3;
                   // The letter between date and time does not fit the expected form, so the close
                   // time is treated as unknown. The pause is skipped, but the half size needs
                   // only the streak.
                   f.last_close_at = "2025-03-12T11:59:00";
                 },
                 GateVerdict{true, "ok", 0.5}},
        GateCase{"CooldownAfterLoss",
                 [](Value& rc, Value&, GateFigures& f) {
                   rc["cooldown_after_loss_min"] = 30;
                   // One loss is enough for the cooldown, though too few for half size or pause.
                   // It runs until 12:20.
                   f.loss_streak = 1;
                   f.last_close_at = "2025-03-12 11:50:00";
                 },
                 no("kratka pauza posle gubitka")},
        GateCase{"CooldownEnds",
                 [](Value& rc, Value&, GateFigures& f) {
                   rc["cooldown_after_loss_min"] = 30;
                   f.loss_streak = 1;
                   // 11:30 plus 30 minutes is exactly now, so the cooldown is over and the full
                   // size returns.
                   f.last_close_at = "2025-03-12 11:30:00";
                 },
                 kPass},
        GateCase{"CooldownNotAfterWin",
                 [](Value& rc, Value&, GateFigures& f) {
                   rc["cooldown_after_loss_min"] = 30;
                   // A streak of 0 means the newest close was not a loss, so its time, one minute
                   // ago, does not matter.
                   f.loss_streak = 0;
                   f.last_close_at = "2025-03-12 11:59:00";
                 },
                 kPass},
        GateCase{"CooldownOtherFormSkipped",
                 [](Value& rc, Value&, GateFigures& f) {
                   rc["cooldown_after_loss_min"] = 30;
                   f.loss_streak = 1;
                   f.last_close_at = "12.03.2025 11:59";
                 },
                 kPass}),
    [](const testing::TestParamInfo<GateCase>& info) { return std::string(info.param.name); });

TEST(DeskGateKeys, RequiredRiskKeysNamedWhenReached) {
  GateFigures f = quiet_day();
  Value dc = Value::object();
  auto missing = [&](const char* key, const Value& desk) {
    Value rc = risk_section();
    rc.erase(key);
    try {
      desk_gate(rc, desk, f);
    } catch (const KeyError& e) {
      return e.key();
    }
    return std::string("<none>");
  };
  EXPECT_EQ(missing("daily_loss_limit_pct", dc), "daily_loss_limit_pct");
  // Looked up even when the desk sets its own cap.
  EXPECT_EQ(missing("max_open_positions", Value::parse(R"({"max_open": 2})")),
            "max_open_positions");
  EXPECT_EQ(missing("max_trades_per_day", Value::parse(R"({"max_trades_per_day": 2})")),
            "max_trades_per_day");
  // The Friday key only on a Friday for a non-crypto symbol.
  EXPECT_EQ(missing("no_new_trades_friday_after_utc", dc), "<none>");
  f.now = at("2025-03-14 09:00:00");
  EXPECT_EQ(missing("no_new_trades_friday_after_utc", dc), "no_new_trades_friday_after_utc");
  f.is_crypto = true;
  EXPECT_EQ(missing("no_new_trades_friday_after_utc", dc), "<none>");
}

TEST(DeskGateKeys, DeskFridayHourNeedsNoRiskKey) {
  Value rc = risk_section();
  rc.erase("no_new_trades_friday_after_utc");
  GateFigures f = quiet_day();
  f.now = at("2025-03-14 18:30:00");
  // Unlike the two caps, the Friday hour of the risk section is looked up only when the desk has
  // none, so a missing key does no harm here.
  const GateVerdict v = desk_gate(rc, Value::parse(R"({"friday_stop_utc": 18})"), f);
  EXPECT_FALSE(v.allowed);
  EXPECT_EQ(v.reason, "petak uveče – bez novih pozicija pred vikend");
  // One second before the hour of 18 the entry still passes.
  f.now = at("2025-03-14 17:59:59");
  EXPECT_TRUE(desk_gate(rc, Value::parse(R"({"friday_stop_utc": 18})"), f).allowed);
}

TEST(DeskGateKeys, NonNumericValuesRaiseWithoutQuotingThem) {
  Value rc = risk_section();
  // A limit or cap that is text raises TypeError and is never converted.
  rc["max_open_positions"] = "three";
  EXPECT_THROW(desk_gate(rc, Value::object(), quiet_day()), TypeError);
  rc = risk_section();
  // The target does go through a conversion, so its failure is a ValueError. It is raised even
  // though no target action is set, because the value is converted before the action is looked at.
  rc["daily_profit_target_usd"] = "sto dolara";
  try {
    desk_gate(rc, Value::object(), quiet_day());
    // Reached only if the gate did not throw.
    ADD_FAILURE();
  } catch (const ValueError& e) {
    // The message must not repeat the configured text.
    EXPECT_EQ(std::string(e.what()).find("sto"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace brontix
