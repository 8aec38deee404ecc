// Every report text that reaches the user has its English form in the shipped web/i18n.json.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "config/i18n_table.h"
#include "core/json.h"
#include "testing/shipped_i18n.h"

namespace brontix {
namespace {

// Each case is a finished message, with numbers, dates and symbols already filled in, that goes
// whole through translate for "en". The comparison is exact, so blanks, line breaks, emoji and
// punctuation count as much as the words. A report sentence reworded in the code has to be
// reworded in the table and in the cases here, because the three hold the same wording separately.
// Variable parts are expected back unchanged: the date 14.12.2026, the amount 1018.25$ and the
// symbol XAUUSD stay, while KUPI and PRODAJ become BUY and SELL.
TEST(ReportTranslations, EveryReportTextComesOutInEnglish) {
  i18n::Table table;
  // Fills the local table before the first lookup, so the cases run against the loaded wording and
  // not against pairs made up for the test. A sentence that loses its entry there shows up here as
  // a mismatch, since the expected English is written out by hand below.
  testing::load_shipped_i18n(table);
  // First the Serbian text, then the English expected for it. Near-identical entries cover forms
  // that differ in wording: an equity line starting at 0$ has no percentage, a backtest under a
  // year adds a remark on reliability, and the ending after a number changes, as in "poslednjih 12
  // meseci", "poslednja 3 meseca" and "poslednji 21 dan". English needs its own choice there: 21
  // gives "days" but 1 gives "day". The lesson "Strpljenje." is free text and comes back
  // untranslated inside its translated line. "Po timu: " keeps its trailing blank because the team
  // list is attached behind it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"brontix – nedeljni izveštaj (14.12.2026)", "brontix – weekly report (14.12.2026)"},
      {"Kapital: 1000$ → 1050$ (+5.01%)", "Equity: 1000$ → 1050$ (+5.01%)"},
      {"Kapital: 0$ → 1050$", "Equity: 0$ → 1050$"},
      {"još nema podataka o kapitalu", "no equity data yet"},
      {"P&L po instrumentu ($)", "P&L by instrument ($)"},
      {"Trejdova: 3   u plusu: 1   P&L: +18.00$", "Trades: 3   winners: 1   P&L: +18.00$"},
      {"Po timu: ", "By team: "},
      {"AI pregledi: 2 ✓  1 ✗   senka: -4$", "AI reviews: 2 ✓  1 ✗   shadow: -4$"},
      {"Disciplina: nijedno ručno zatvaranje – bravo.",
       "Discipline: no manual closes – well done."},
      {"Disciplina: 2 ručnih zatvaranja – isti rezultat kao bot.",
       "Discipline: 2 manual closes – the same result as the bot."},
      {"Disciplina: 2 ručnih zatvaranja te je koštalo 38$ (bot bi bio bolji).",
       "Discipline: 2 manual closes cost you 38$ (the bot would have done better)."},
      {"Disciplina: 1 ručnih zatvaranja ti je donelo 12$ više od bota.",
       "Discipline: 1 manual closes earned you 12$ more than the bot."},
      {"Pouke:", "Lessons:"},
      {"Prošli rezultati ne garantuju buduće. Trgovanje nosi rizik gubitka.",
       "Past results do not guarantee future ones. Trading carries a risk of loss."},
      {"📈 brontix – nedeljni izveštaj", "📈 brontix – weekly report"},
      {"☀️ Jutarnji brifing 15.12.: balans 1020.50$, kapital 1018.25$ (-2.25$ danas).\n"
       "Preko noći: XAUUSD KUPI +0.00$, EURUSD PRODAJ -3.10$.\n"
       "Otvoreno: XAUUSD KUPI 0.01 lot +4.20$.\n"
       "Važne vesti danas: 10:30 UTC USD CPI; 12:30 UTC EUR ECB.\n"
       "Pouka: Strpljenje.\n"
       "⏸ Bot je na PAUZI – nove pozicije se ne otvaraju.",
       "☀️ Morning briefing 15.12.: balance 1020.50$, equity 1018.25$ (-2.25$ today).\n"
       "Overnight: XAUUSD BUY +0.00$, EURUSD SELL -3.10$.\n"
       "Open: XAUUSD BUY 0.01 lot +4.20$.\n"
       "Important news today: 10:30 UTC USD CPI; 12:30 UTC EUR ECB.\n"
       "Lesson: Strpljenje.\n"
       "⏸ The bot is PAUSED – no new positions are opened."},
      {"☀️ Jutarnji brifing 15.12.: balans 1.00$, kapital 1.00$ (+0.00$ danas).\n"
       "Preko noći: bez zatvorenih trejdova.\nOtvoreno: ništa.\n"
       "Važne vesti danas: nema zakazanih.",
       "☀️ Morning briefing 15.12.: balance 1.00$, equity 1.00$ (+0.00$ today).\n"
       "Overnight: no closed trades.\nOpen: nothing.\nImportant news today: none scheduled."},
      // The briefing's event: the same lines joined by blanks.
      {"☀️ Jutarnji brifing 15.12.: balans 1020.50$, kapital 1018.25$ (-2.25$ danas). "
       "Preko noći: XAUUSD KUPI +0.00$, EURUSD PRODAJ -3.10$. "
       "Otvoreno: XAUUSD KUPI 0.01 lot +4.20$. "
       "Važne vesti danas: 10:30 UTC USD CPI; 12:30 UTC EUR ECB. "
       "Pouka: Strpljenje. "
       "⏸ Bot je na PAUZI – nove pozicije se ne otvaraju.",
       "☀️ Morning briefing 15.12.: balance 1020.50$, equity 1018.25$ (-2.25$ today). "
       "Overnight: XAUUSD BUY +0.00$, EURUSD SELL -3.10$. "
       "Open: XAUUSD BUY 0.01 lot +4.20$. "
       "Important news today: 10:30 UTC USD CPI; 12:30 UTC EUR ECB. "
       "Lesson: Strpljenje. "
       "⏸ The bot is PAUSED – no new positions are opened."},
      {"☀️ Jutarnji brifing 15.12.: balans 1.00$, kapital 1.00$ (+0.00$ danas). "
       "Preko noći: bez zatvorenih trejdova. Otvoreno: ništa. "
       "Važne vesti danas: nema zakazanih.",
       "☀️ Morning briefing 15.12.: balance 1.00$, equity 1.00$ (+0.00$ today). "
       "Overnight: no closed trades. Open: nothing. Important news today: none scheduled."},
      {"🧪 Mesečna provera strategije (bektest 12 meseci kod tvog brokera): Trend faktor 1.5 "
       "(40 trejdova, OK); s faktor None (0 trejdova, nema podataka)\n⚠️ Trend: gube XAUUSD, "
       "EURUSD – razmisli da ih isključiš u podešavanjima\n⚠️ g: faktor 0.94 na "
       "poslednjih "
       "12 "
       "meseci (GUBI)",
       "🧪 Monthly strategy check (12-month backtest at your broker): Trend factor 1.5 (40 "
       "trades, OK); s factor None (0 trades, no data)\n⚠️ Trend: losing on XAUUSD, EURUSD – "
       "consider switching them off in the settings\n⚠️ g: factor 0.94 over the last 12 months "
       "(LOSING)"},
      {"🧪 Mesečna provera strategije (bektest 12 meseci kod tvog brokera): \n✅ Ivica i dalje "
       "postoji.",
       "🧪 Monthly strategy check (12-month backtest at your broker): \n✅ The edge still "
       "exists."},
      {"🧪 Mesečna provera strategije (bektest 80 dana kod tvog brokera – kraće od godinu "
       "dana, "
       "ocena je nepouzdana): Trend faktor 0.64 (21 trejdova, GUBI)\n⚠️ Trend: faktor 0.64 na "
       "poslednjih 80 dana (GUBI)",
       "🧪 Monthly strategy check (80-day backtest at your broker – shorter than a year, the "
       "rating is unreliable): Trend factor 0.64 (21 trades, LOSING)\n⚠️ Trend: factor 0.64 "
       "over "
       "the last 80 days (LOSING)"},
      {"Mesečna provera strategije (bektest 3 meseca kod tvog brokera – kraće od godinu dana, "
       "ocena je nepouzdana): s faktor None (0 trejdova, nema podataka)",
       "Monthly strategy check (3-month backtest at your broker – shorter than a year, the rating "
       "is unreliable): s factor None (0 trades, no data)"},
      {"🧪 Mesečna provera strategije (bektest 0 dana kod tvog brokera – kraće od godinu "
       "dana, "
       "ocena je nepouzdana): \n✅ Ivica i dalje postoji.",
       "🧪 Monthly strategy check (0-day backtest at your broker – shorter than a year, the "
       "rating "
       "is unreliable): \n✅ The edge still exists."},
      {"⚠️ g: faktor 1.0 na poslednja 3 meseca (SLABO)",
       "⚠️ g: factor 1.0 over the last 3 months (WEAK)"},
      {"⚠️ g: faktor 0.9 na poslednji 21 dan (GUBI)",
       "⚠️ g: factor 0.9 over the last 21 days (LOSING)"},
      {"⚠️ g: faktor 0.9 na poslednji 1 dan (GUBI)",
       "⚠️ g: factor 0.9 over the last 1 day (LOSING)"},
      {"XAUUSD PRODAJ 0.01 lot · ulaz 2004.0 · SL 1995.0 · TP 2015.0 · rezultat -1.50$ · M15",
       "XAUUSD SELL 0.01 lot · entry 2004.0 · SL 1995.0 · TP 2015.0 · result -1.50$ · M15"},
      {"Vreme na osi: sat servera brokera (UTC+2)", "Axis time: broker server clock (UTC+2)"},
      {"Vreme na osi: sat servera brokera (UTC-3:30)", "Axis time: broker server clock (UTC-3:30)"},
      {"Vreme na osi: sat servera brokera", "Axis time: broker server clock"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports all the sentences that
  // differ, and the streamed source text tells which case failed. The +5.01% beside 1000$ → 1050$
  // fits how equity_title works: the percentage comes from unrounded amounts, so 1000.00 and
  // 1050.10 lead to 5.01 while the amounts are shown as 1000 and 1050.
  for (const auto& [sr, en] : cases) EXPECT_EQ(table.translate(sr, "en"), en) << sr;
}

}  // namespace
}  // namespace brontix
