// The shipped web/i18n.json turns the trailing, guardian and mentor texts that reach the user
// into English.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "config/i18n_table.h"
#include "core/json.h"
#include "risk/mentor.h"
#include "testing/shipped_i18n.h"

namespace brontix {
namespace {

// Each test gets a fresh table filled from the shipped translations, so a failure here points at
// the shipped data or at a text that no longer matches it, not at a made-up sample.
class GuardianTexts : public ::testing::Test {
 protected:
  GuardianTexts() {
    testing::load_shipped_i18n(table);
  }
  std::string en(const std::string& text) const { return table.translate(text, "en"); }
  i18n::Table table;
};

TEST_F(GuardianTexts, NoticesAndAnswers) {
  // Each pair holds a Serbian text and its exact English. The guardian and trailing texts are
  // written out as literals, so a change of wording in the code must be repeated here and in the
  // translations. The mentor texts are filled from the live templates, so editing one of those
  // shows up here by itself. The first daily case appends DAILY_PAUSED and the second does not, so
  // the daily texts are covered with and without that ending.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"🤖 Trend: XAUUSD: SL na ulaznoj ceni – trejd više ne može da izgubi.",
       "🤖 Trend: XAUUSD: SL at the entry price – the trade can no longer lose."},
      {"🤖 Trend: XAUUSD: zaključan profit od ~$12.34 (SL 2345.6).",
       "🤖 Trend: XAUUSD: profit of ~$12.34 locked (SL 2345.6)."},
      {"stop je već bolji", "the stop is already better"},
      {"pozicija je na +12.00$, a tražiš zaključavanje +12.01$ – sačekaj da pređe",
       "the position is at +12.00$ and you ask to lock +12.01$ – wait until it gets there"},
      {"plan postavljen: izađi na +150$, od +20$ čuvaj bar +20$ (korak 10$)",
       "plan set: exit at +150$, from +20$ keep at least +20$ (step 10$)"},
      {"✅ XAUUSD: IZAĐI – cilj +50$ dostignut, zatvaram (+51.23$).",
       "✅ XAUUSD: EXIT – target +50$ reached, closing (+51.23$)."},
      {"🔒 XAUUSD: IZAĐI – zaključano +20$ (SL 2351.45); cilj nema.",
       "🔒 XAUUSD: EXIT – locked +20$ (SL 2351.45); target none."},
      {"🔒 XAUUSD: IZAĐI – zaključano +20$ (SL 2351.45); cilj +100$.",
       "🔒 XAUUSD: EXIT – locked +20$ (SL 2351.45); target +100$."},
      {"🧠 MENTOR: " +
           mentor_fill(TAKE_MSGS[3], {{"sym", "XAUUSD"}, {"usd", "70"}, {"r", "2.0"}}),
       "🧠 MENTOR: +70$ on XAUUSD (2.0R). Discipline: take a part, protect the rest."},
      {"🧠 MENTOR: " +
           mentor_fill(TAKE_MSGS[1], {{"sym", "XAUUSD"}, {"usd", "70"}, {"r", "2.0"}}),
       "🧠 MENTOR: XAUUSD: +70$ (2.0R) is a nice gain. Lock it or take it – the market owes "
       "you "
       "nothing."},
      {"🧠 MENTOR: " + mentor_fill(DAILY_MSGS[0], {{"pnl", "+150"}}) + DAILY_PAUSED,
       "🧠 MENTOR: Daily target reached: +150$. Enough for today – don't gamble, tomorrow is a "
       "new "
       "day. The bot is paused until tomorrow (daily target → pause)."},
      {"🧠 MENTOR: " + mentor_fill(DAILY_MSGS[1], {{"pnl", "+12.50"}}),
       "🧠 MENTOR: Today you are at +12.50$ – the target is met. The best traders know when to "
       "stop."},
      {"🧠 MENTOR: " +
           mentor_fill(NEWS_MSGS[0],
                       {{"min", "9"}, {"cur", "USD"}, {"name", "NFP"}, {"sym", "XAUUSD"}}),
       "🧠 MENTOR: In 9 min important news for USD (NFP). Position XAUUSD is exposed – "
       "protect, "
       "take or leave."},
      {"🧠 MENTOR: " + STREAK_MSGS[0],
       "🧠 MENTOR: Two losses in a row. Don't chase the loss – the bot has a plan, the stop is "
       "part of the plan."},
  };
  // Expectations do not stop the loop, and the streamed Serbian source tells which pair failed.
  for (const auto& [sr, english] : cases) EXPECT_EQ(en(sr), english) << sr;
  // Covers every take template, including those without an exact pair above. Only a change from
  // the source is required, so no English wording is fixed here, and a template added later is
  // checked without touching the test.
  for (const auto& t : TAKE_MSGS) {
    const auto s = mentor_fill(t, {{"sym", "EURUSD"}, {"usd", "80"}, {"r", "1.5"}});
    EXPECT_NE(en(s), s);
  }
  // Leak templates take the peak in "max" beside the current "usd", so they need their own set of
  // values.
  for (const auto& t : LEAK_MSGS) {
    const auto s = mentor_fill(t, {{"sym", "EURUSD"}, {"max", "120"}, {"usd", "60"}});
    EXPECT_NE(en(s), s);
  }
  // The amount is negative with decimals, so the translation has to accept a minus sign and cents,
  // not just whole gains.
  const auto loss = mentor_fill(LOSS_CLOSE_MSGS[0], {{"sym", "EURUSD"}, {"usd", "-12.50"}});
  EXPECT_NE(en(loss), loss);
}

}  // namespace
}  // namespace brontix
