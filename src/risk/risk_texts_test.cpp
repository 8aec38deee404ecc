// The shipped web/i18n.json turns every refusal and holiday text of the risk rules into English.
// The Serbian texts are produced by the functions themselves, so a changed text shows up here.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "config/i18n_table.h"
#include "core/json.h"
#include "core/py.h"
#include "risk/blackout.h"
#include "risk/gate.h"
#include "risk/holidays.h"
#include "risk/plan.h"
#include "risk/plan_builder.h"
#include "testing/shipped_i18n.h"

namespace brontix {
namespace {

using namespace std::chrono;

// Each test gets its own table filled from the shipped translations, so the expected English
// strings below are tied to the real file. Editing a wording there means editing it here too.
class RiskTexts : public ::testing::Test {
 protected:
  RiskTexts() {
    testing::load_shipped_i18n(table);
  }
  std::string en(const std::string& text) const { return table.translate(text, "en"); }
  i18n::Table table;
};

// Parses a literal UTC moment, so the tests run on fixed dates instead of the machine's clock.
UtcTime at(const char* text) { return py::strptime(text, "%Y-%m-%d %H:%M:%S").time; }

TEST_F(RiskTexts, GateReasons) {
  // The drawdown limit is not set here, so the 10% in the first expected text comes from the gate
  // itself.
  const Value rc = Value::parse(R"({"daily_loss_limit_pct": 3, "max_open_positions": 3,
      "max_trades_per_day": 10, "no_new_trades_friday_after_utc": 20,
      "daily_profit_target_usd": 100, "daily_target_action": "pause",
      "cooldown_after_loss_min": 30})");
  // Starts each case from a quiet account at Wednesday noon with no loss and no drawdown. The
  // setup then changes only what its own rule looks at, so no other rule can answer first with a
  // different text.
  auto reason = [&](auto setup) {
    GateFigures f;
    f.equity = f.balance = 10000;
    f.day_start_equity = f.peak_balance = 10000;
    f.now = at("2025-03-12 12:00:00");
    // A desk limit of 1% on 10000 is 100, which the desk result of -120 passes while the account
    // limit of 3% stays untouched.
    Value dc = Value::parse(R"({"daily_loss_pct": 1})");
    setup(f);
    return desk_gate(rc, dc, f).reason;
  };
  // The figures follow from the base of 10000: a balance of 8500 is 15% under the peak, equity of
  // 9600 is -4%, and 10150 is 150 above the start against a target of 100. March 14 is a Friday
  // and 21:00 lies past the cutoff at 20, while March 15 is a Saturday.
  const std::pair<std::string, std::string> cases[] = {
      {reason([](GateFigures& f) { f.balance = 8500; }),
       "account is 15.0% below its peak – STOP (max_drawdown_pct 10%)"},
      {reason([](GateFigures& f) { f.equity = 9600; }), "account daily loss limit (-4.00%)"},
      {reason([](GateFigures& f) { f.desk_pnl_today = -120; }), "team daily stop (-120.00$)"},
      {reason([](GateFigures& f) { f.equity = 10150; }),
       "daily target reached (+150$) – enough for today"},
      {reason([](GateFigures& f) { f.open_positions = 3; }), "3 positions already open"},
      {reason([](GateFigures& f) { f.trades_today = 10; }), "reached the max of 10 trades today"},
      {reason([](GateFigures& f) { f.now = at("2025-03-14 21:00:00"); }),
       "Friday evening – no new positions before the weekend"},
      {reason([](GateFigures& f) { f.now = at("2025-03-15 21:00:00"); }), "weekend"},
      {reason([](GateFigures& f) {
         // The last loss is 60 minutes old and 60 more are announced, so this streak pauses for
         // 120 minutes in total, longer than the configured 30.
         f.loss_streak = 3;
         f.last_close_at = "2025-03-12 11:00:00";
       }),
       "3 losses in a row – pause for 60 more min"},
      {reason([](GateFigures& f) {
         // One minute after a single loss still falls inside the 30 minute cooldown.
         f.loss_streak = 1;
         f.last_close_at = "2025-03-12 11:59:00";
       }),
       "short pause after a loss"},
  };
  for (const auto& [sr, want] : cases) EXPECT_EQ(en(sr), want) << sr;
}

TEST_F(RiskTexts, PlanAndBlackoutTexts) {
  // The Serbian side is written out here, so these pairs check that the table matches each
  // sentence and carries its numbers over. A text reworded in the rules has to be changed in this
  // list by hand.
  const char* sr_texts[][2] = {
      {"signal bez validnog SL/TP", "signal without a valid SL/TP"},
      {"spread prevelik (0.00030 = 15% ATR)", "spread too wide (0.00030 = 15% ATR)"},
      {"SL/TP bliži od minimuma brokera", "SL/TP closer than the broker's minimum"},
      {"ne mogu da izračunam vrednost rizika", "cannot compute the value at risk"},
      {"i najmanji lot (0.01) rizikuje $20.01 = 2.0% kapitala (max 2.0%) – premali nalog za "
       "ovaj stop",
       "even the smallest lot (0.01) risks $20.01 = 2.0% of capital (max 2.0%) – account too small "
       "for this stop"},
      {"potrebna margina $5000.01 je prevelika za slobodnu $10000.00",
       "required margin $5000.01 is too large for the free $10000.00"},
      {"trader je rekao skip", "the trader said skip"},
      {"trader nije dao ispravne SL/TP brojeve", "the trader did not give valid SL/TP numbers"},
      {"premala sigurnost 0.50 < 0.55", "confidence too low 0.50 < 0.55"},
      {"ATR nije validan", "ATR is not valid"},
      {"spread prevelik (0.75000 vs ATR 2.00000)", "spread too wide (0.75000 vs ATR 2.00000)"},
      {"BUY mora imati SL < cena < TP (sl=1e-05, cena=100.25, tp=102.25)",
       "BUY must have SL < price < TP (sl=1e-05, price=100.25, tp=102.25)"},
      {"SELL mora imati TP < cena < SL (tp=100.5, cena=100.0, sl=101.0)",
       "SELL must have TP < price < SL (tp=100.5, price=100.0, sl=101.0)"},
      {"SL preblizu (0.38 ATR)", "SL too close (0.38 ATR)"},
      {"SL predaleko (3.12 ATR)", "SL too far (3.12 ATR)"},
      {"odnos dobitak/rizik 1.25 < 1.5", "reward/risk ratio 1.25 < 1.5"},
      {"i minimalni lot (0.01) rizikuje $20.01 – više od max $20.00 (2%)",
       "even the minimum lot (0.01) risks $20.01 – more than the max $20.00 (2%)"},
      {"dnevni limit gubitka dostignut (-3.00%)", "daily loss limit reached (-3.00%)"},
      {"već ima 3 otvorenih pozicija (max 3)", "already 3 open positions (max 3)"},
      {"dostignut max broj trejdova danas (12)", "reached the max number of trades today (12)"},
  };
  for (const auto& [sr, want] : sr_texts) EXPECT_EQ(en(sr), want) << sr;

  // The event's name and time stay as they are.
  Value news = py::loads(R"({"high_impact_events": [{"name": "FOMC odluka o kamatama, SAD",
      "time_utc": "2025-03-19 18:00", "currency": "USD", "impact": "high"}]})");
  // The clock stands exactly on the event's minute, and the USD in the symbol ties it to the
  // event's currency.
  const auto reason = event_blackout(news, "XAUUSD", at("2025-03-19 18:00:00"));
  // Stops the test when there is no blackout, because the next check dereferences the reason.
  ASSERT_TRUE(reason);
  EXPECT_EQ(en(*reason),
            "important news for USD: FOMC odluka o kamatama, SAD at 2025-03-19 18:00 UTC");
}

TEST_F(RiskTexts, EveryHolidayName) {
  // Walks all 366 days of a leap year, both ends included, so movable feasts are met on their 2024
  // dates.
  for (sys_days d{year{2024} / 1 / 1}; d <= sys_days{year{2024} / 12 / 31}; d += days{1}) {
    if (auto name = holiday_name(year_month_day{d})) {
      // A name that comes back unchanged counts as untranslated.
      EXPECT_NE(en(*name), *name) << *name;
    }
  }
  // The loop only proves that the names differ, so one exact translation is pinned as well.
  EXPECT_EQ(en("Veliki petak"), "Good Friday");
}

}  // namespace
}  // namespace brontix
